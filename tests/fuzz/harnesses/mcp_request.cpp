// The tool server's input: a stream of request lines served as the server serves them, in
// whatever dialect the lines choose (the host's own, a later session, modern requests),
// with operations that fail at once, so no call leaves the process. Whatever the lines,
// the server never throws, and everything it writes is whole lines of JSON-RPC 2.0 in
// valid UTF-8: a response with an id, or a notification.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "state.hpp"

namespace {

using namespace discovery;

Error offline() { return Error("offline"); }

const ToolOperations& failing_operations() {
  static const ToolOperations ops = [] {
    ToolOperations o;
    o.web_search = [](const DiscoveryState&, std::string_view, std::size_t, const std::optional<std::string>&,
                      const std::optional<std::vector<std::string>>&, bool,
                      const net::CallControl& control) -> Result<std::vector<SearchResult>> {
      if (control.progress) control.progress({1, 2, "offline"});
      return std::unexpected(offline());
    };
    o.fetch_page = [](const TransportLayer&, std::string_view, const PageReading&,
                      const net::CallControl&) -> Result<FetchedPage> { return std::unexpected(offline()); };
    o.torrent_search = [](const DiscoveryState&, const std::optional<std::string>&, std::string_view, std::size_t,
                          const std::vector<std::string>&, bool, bool,
                          const net::CallControl&) -> Result<std::vector<TorrentSearchResult>> {
      return std::unexpected(offline());
    };
    o.extract_magnets = [](std::string_view, std::size_t,
                           const net::CallControl&) -> Result<std::vector<std::string>> {
      return std::unexpected(offline());
    };
    o.status = [](const DiscoveryState&) { return SearchStatusSnapshot{}; };
    return o;
  }();
  return ops;
}

// A state with no Tor, no magnet cache and DoH at a closed loopback port; the operations
// above never use it, but tool calls hand it on.
const DiscoveryState& offline_state() {
  static const std::unique_ptr<DiscoveryState> state = [] {
    auto client = net::HttpClient::create(net::ClientConfig{.user_agent = "fuzz"});
    auto doh = DohResolver::create("fuzz", "http://127.0.0.1:9/dns-query", "http://127.0.0.1:9/dns-query");
    if (!client || !doh) fuzz::fail("the offline state can be built");
    return std::make_unique<DiscoveryState>(
        DiscoveryState{Settings{}, TransportLayer{std::move(*client), std::nullopt, std::nullopt, false},
                       std::move(*doh), nullptr, {}});
  }();
  return *state;
}

void check_line(std::string_view line) {
  fuzz::check_utf8(line, "written line");
  const auto json = nlohmann::json::parse(line, nullptr, false);
  fuzz::check(json.is_object() && json.value("jsonrpc", "") == "2.0" && (json.contains("id") || json.contains("method")),
              "every line written is a JSON-RPC 2.0 response or notification", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  // A line that is not UTF-8 ends the server with an error, after what came before it.
  (void)run_mcp_server([]() -> const DiscoveryState& { return offline_state(); }, in, out, failing_operations());
  const std::string written = out.str();
  fuzz::check(written.empty() || written.back() == '\n', "only whole lines are written", written);
  std::string_view rest = written;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    check_line(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return 0;
}
