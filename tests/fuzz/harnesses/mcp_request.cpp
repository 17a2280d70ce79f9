// The tool server's request lines: read and answered as the server loop does, with
// operations that fail at once, so no call leaves the process. Every line gets exactly one
// answer: a single line of JSON-RPC 2.0 in valid UTF-8; nothing a client sends throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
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
                      const std::optional<std::vector<std::string>>&, bool) -> Result<std::vector<SearchResult>> {
      return std::unexpected(offline());
    };
    o.fetch_page = [](const TransportLayer&, std::string_view, const PageReading&) -> Result<std::string> {
      return std::unexpected(offline());
    };
    o.torrent_search = [](const DiscoveryState&, const std::optional<std::string>&, std::string_view, std::size_t,
                          const std::vector<std::string>&, bool, bool) -> Result<std::vector<TorrentSearchResult>> {
      return std::unexpected(offline());
    };
    o.extract_magnets = [](std::string_view, std::size_t) -> Result<std::vector<std::string>> {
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

void answer(std::string_view line) {
  const auto request = parse_jsonrpc_request(line);
  JsonRpcResponse response;
  if (request) {
    response = handle_mcp_request([]() -> const DiscoveryState& { return offline_state(); }, *request,
                                  failing_operations());
  } else {
    fuzz::check_utf8(request.error().message, "parse error");
    response = JsonRpcResponse{nullptr, std::nullopt, JsonRpcError{kJsonRpcParseError, request.error().message}};
  }
  const std::string text = response.to_line();
  fuzz::check_utf8(text, "answer");
  fuzz::check(text.find('\n') == std::string::npos, "an answer is one line", text);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  fuzz::check(json.is_object() && json.value("jsonrpc", "") == "2.0" && json.contains("id"),
              "an answer is a JSON-RPC 2.0 object", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines as the server reads them: split at line feeds, a carriage return dropped,
  // trimmed, blank lines skipped. A line that is not UTF-8 ends the server before parsing.
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) return 0;
    line = trim(line);
    if (!line.empty()) answer(line);
  }
  return 0;
}
