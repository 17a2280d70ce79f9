#include "mcp/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <istream>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <utility>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "mcp/calls.hpp"
#include "mcp/revisions.hpp"

namespace discovery {
namespace {

using json = nlohmann::json;

// Where the reader stood when it judged the whole value: the end of the text. Lines are
// counted from 1 and columns in bytes, as the JSON reader counts them.
std::string position_of_end(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

json initialize_result() {
  return json{{"protocolVersion", kMcpProtocolVersion},
              {"capabilities", json{{"tools", json::object()}}},
              {"serverInfo", json{{"name", kMcpServerName}, {"version", kPluginVersion}}}};
}

// Standard input read with read(2). The standard library's own buffer for std::cin turns a
// failed read into end of input, which would end the server as if the host had closed it;
// this one throws, so the stream is marked bad and the failure is reported. While it waits
// for input it also watches standard output: a host that stops reading answers (the pipe's
// reading end closed) ends the server even when no line is due, and so does a write that
// failed on another thread (wake()).
class StdinBuffer : public std::streambuf {
 public:
  StdinBuffer() : wake_(above_standard_streams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {}
  ~StdinBuffer() override {
    if (wake_ >= 0) ::close(wake_);
  }
  StdinBuffer(const StdinBuffer&) = delete;
  StdinBuffer& operator=(const StdinBuffer&) = delete;

  // Ends the wait for input; takes no lock, so it may be called from under any.
  void wake() {
    if (wake_ >= 0) (void)::eventfd_write(wake_, 1);
  }
  // Whether the reading end of standard output went away while input was awaited.
  [[nodiscard]] bool output_gone() const { return output_gone_; }

 protected:
  int_type underflow() override {
    for (;;) {
      if (!await_input()) return traits_type::eof();
      const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n > 0) {
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
      }
      if (n == 0) return traits_type::eof();
      if (errno != EINTR && errno != EAGAIN) throw std::system_error(errno, std::generic_category());
    }
  }

 private:
  // False when the server is to stop reading: woken, or standard output has no reader.
  bool await_input() {
    for (;;) {
      std::array<pollfd, 3> fds{{{STDIN_FILENO, POLLIN, 0}, {wake_, POLLIN, 0}, {watch_output_, 0, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return true;  // the read says what is wrong
      }
      if (fds[1].revents != 0) return false;
      // A pipe whose reader left reports an error, a socket a hang-up; output that is not
      // a descriptor to poll is left to fail at its write.
      if ((fds[2].revents & POLLNVAL) != 0) watch_output_ = -1;
      if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) {
        output_gone_ = true;
        return false;
      }
      if (fds[0].revents != 0) return true;
    }
  }

  // With standard input or output closed, a new descriptor would take its number and be
  // read or watched in its place.
  static int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
  }

  int wake_;
  int watch_output_ = STDOUT_FILENO;
  bool output_gone_ = false;
  // Left uninitialised: zeroing it would touch all sixteen of its pages of stack at
  // start-up, where a request line touches one.
  std::array<char, 64 * 1024> buffer_;
};

enum class LineRead : std::uint8_t { line, overlong, end };

// The next line without its line feed, at most `limit` bytes of it kept: a longer line is
// read on to its line feed into the same few kilobytes, so no input can make the server
// hold more than one bounded line.
LineRead read_line(std::istream& in, std::string& line, std::size_t limit) {
  constexpr std::size_t kChunk = 64 * 1024;
  line.clear();
  bool overlong = false;
  bool any = false;
  for (;;) {
    const std::size_t at = overlong ? 0 : line.size();
    line.resize(at + kChunk + 1);
    in.getline(line.data() + at, static_cast<std::streamsize>(kChunk + 1));
    const auto got = static_cast<std::size_t>(in.gcount());
    const bool ended = in.good();  // its line feed was read (and counted)
    const std::size_t kept = ended ? got - 1 : got;
    line.resize(at + kept);
    any = any || got > 0;
    if (!overlong && line.size() > limit) {
      overlong = true;
      line.clear();
    }
    if (ended) break;
    if (in.eof() || in.bad()) {
      if (!any) return LineRead::end;
      break;
    }
    in.clear();  // the chunk filled up before the line feed: read on
  }
  if (overlong) {
    line.clear();
    line.shrink_to_fit();
    return LineRead::overlong;
  }
  return LineRead::line;
}

// The name and arguments of a tools/call: a missing or non-text name is the empty name,
// missing arguments an empty object.
std::pair<std::string, json> tool_call_of(const json& params) {
  std::string name;
  json args = json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params.find("arguments"); it != params.end()) args = *it;
  }
  return {std::move(name), std::move(args)};
}

JsonRpcResponse parse_error_response(const Error& error) {
  return JsonRpcResponse{nullptr, std::nullopt,
                         JsonRpcError{kJsonRpcParseError, "Parse error: " + error.message}};
}

}  // namespace

std::string JsonRpcResponse::to_line() const {
  // The envelope keeps its fixed member order, so it is written by hand; the values in it
  // are sorted objects already.
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += compact_json(id);
  if (result_text) {
    line += R"(,"result":)";
    line += *result_text;
  } else if (result) {
    line += R"(,"result":)";
    line += compact_json(*result);
  }
  if (error) {
    line += R"(,"error":{"code":)";
    line += std::to_string(error->code);
    line += R"(,"message":)";
    line += compact_json(json(error->message));
    if (error->data) {
      line += R"(,"data":)";
      line += compact_json(*error->data);
    }
    line += '}';
  }
  line += '}';
  return line;
}

Result<JsonRpcRequest> parse_jsonrpc_request(std::string_view text) {
  json value;
  try {
    value = parse_json(text);
  } catch (const json::exception& e) {
    return fail(describe_json_error(e));
  }
  if (!value.is_object()) {
    return fail(std::string("invalid type: ") + value.type_name() + ", expected a JSON-RPC request object" +
                position_of_end(text));
  }
  for (const char* key : {"jsonrpc", "method"}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`" + position_of_end(text));
    if (!it->is_string()) {
      return fail(std::string("invalid type: ") + it->type_name() + ", expected a string for `" + key + "`" +
                  position_of_end(text));
    }
  }
  JsonRpcRequest request;
  request.method = value["method"].get<std::string>();
  if (auto it = value.find("id"); it != value.end()) {
    request.id = std::move(*it);
    request.has_id = true;
  }
  if (auto it = value.find("params"); it != value.end()) request.params = std::move(*it);
  return request;
}

JsonRpcResponse handle_mcp_request(const StateSource& state, const JsonRpcRequest& request,
                                   const ToolOperations& ops) {
  const std::string& method = request.method;
  if (method == "initialize") return JsonRpcResponse{request.id, initialize_result(), std::nullopt};
  if (method == "tools/list") {
    return JsonRpcResponse{.id = request.id, .result_text = tool_list_text()};
  }
  if (method == "tools/call") {
    const auto [name, args] = tool_call_of(request.params);
    auto outcome = handle_tool_call(state(), name, args, ops, {}, ToolDialect::host);
    return JsonRpcResponse{request.id, tool_result_json(outcome, false, ToolDialect::host), std::nullopt};
  }
  // A notification gets a bare acknowledgement so that every line is answered by one line.
  if (method == "notifications/initialized") return JsonRpcResponse{nullptr, std::nullopt, std::nullopt};
  return JsonRpcResponse{request.id, std::nullopt,
                         JsonRpcError{kJsonRpcMethodNotFound, "Method not found: " + method}};
}

namespace {

JsonRpcResponse error_response(const json& id, int code, std::string message, std::optional<json> data = {}) {
  return JsonRpcResponse{id, std::nullopt, JsonRpcError{code, std::move(message), std::move(data)}};
}

JsonRpcResponse method_not_found(const JsonRpcRequest& request) {
  return error_response(request.id, kJsonRpcMethodNotFound, "Method not found: " + request.method);
}

// One stream of requests: which dialect it speaks, and the calls that run side by side.
class Session {
 public:
  Session(const StateSource& state, std::ostream& out, const ToolOperations& ops)
      : state_(state), ops_(ops), writer_(std::make_shared<mcp::LineWriter>(out)) {}
  // The server returns, also on an error with calls still running: nothing more goes out.
  ~Session() { writer_->close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void serve(const JsonRpcRequest& request) {
    if (mcp::is_modern_request(request.method, request.params)) return serve_modern(request);
    if (later_) return serve_later(request, *later_);
    if (request.method == "initialize" && !opened_) {
      opened_ = true;
      if (auto revision = mcp::later_legacy_revision(asked_version(request.params))) {
        later_ = revision;
        return answer(JsonRpcResponse{request.id, mcp::initialize_result(*revision), std::nullopt});
      }
    }
    // A modern call running beside the host's requests can still be cancelled.
    if (request.method == "notifications/cancelled" && !request.has_id) {
      if (auto id = mcp::cancelled_request(request.params); id && calls_ && calls_->cancel(*id)) return;
    }
    answer(handle_mcp_request(state_, request, ops_));
  }

  void answer(const JsonRpcResponse& response) { writer_->write(response.to_line()); }
  void wait_for_calls() {
    if (calls_) calls_->wait_idle();
  }
  // Whether requests run side by side: in a later session, or while any call runs.
  [[nodiscard]] bool runs_side_by_side() const { return later_.has_value() || (calls_ && calls_->busy()); }
  void on_write_failure(std::function<void()> notify) { writer_->on_failure(std::move(notify)); }
  [[nodiscard]] std::optional<std::string> write_failure() const { return writer_->failure(); }

 private:
  static std::string asked_version(const json& params) {
    if (!params.is_object()) return {};
    auto it = params.find("protocolVersion");
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // A later legacy revision: notifications are never answered, ping is, and tool calls
  // run side by side.
  void serve_later(const JsonRpcRequest& request, mcp::Revision revision) {
    if (!request.has_id) return notified(request);
    const std::string& method = request.method;
    if (method == "initialize") {
      return answer(JsonRpcResponse{request.id, mcp::initialize_result(revision), std::nullopt});
    }
    if (method == "ping") return answer(JsonRpcResponse{request.id, json::object(), std::nullopt});
    if (method == "tools/list") {
      return answer(JsonRpcResponse{.id = request.id, .result_text = mcp::tool_list_result_text(revision)});
    }
    if (method == "tools/call") return start_call(request, revision);
    answer(method_not_found(request));
  }

  // The modern revision: every request stands alone and names its revision.
  void serve_modern(const JsonRpcRequest& request) {
    auto problem = mcp::modern_meta_problem(request.method, request.params);
    if (!request.has_id) {
      if (!problem) notified(request);
      return;
    }
    if (problem) return answer(error_response(request.id, problem->code, problem->message, problem->data));
    const std::string& method = request.method;
    if (method == "server/discover") {
      return answer(JsonRpcResponse{.id = request.id, .result_text = mcp::discover_result_text()});
    }
    if (method == "tools/list") {
      return answer(JsonRpcResponse{.id = request.id,
                                    .result_text = mcp::tool_list_result_text(mcp::Revision::r2026_07_28)});
    }
    if (method == "tools/call") return start_call(request, mcp::Revision::r2026_07_28);
    answer(method_not_found(request));
  }

  void notified(const JsonRpcRequest& notification) {
    if (notification.method != "notifications/cancelled") return;  // others need nothing
    if (auto id = mcp::cancelled_request(notification.params); id && calls_) calls_->cancel(*id);
  }

  void start_call(const JsonRpcRequest& request, mcp::Revision revision) {
    auto [name, args] = tool_call_of(request.params);
    if (!is_known_tool(name)) return answer(error_response(request.id, mcp::kInvalidParams, "Unknown tool: " + name));
    // Made by the first call that runs beside others: the host's own dialect never needs it.
    if (!calls_) calls_.emplace(writer_, ops_);
    calls_->start(state_(), mcp::CallRequest{.id = request.id,
                                            .name = std::move(name),
                                            .arguments = std::move(args),
                                            .progress_token = mcp::progress_token(request.params),
                                            .structured = mcp::has_structured_results(revision),
                                            .modern = revision == mcp::Revision::r2026_07_28});
  }

  const StateSource& state_;
  const ToolOperations& ops_;
  std::shared_ptr<mcp::LineWriter> writer_;
  std::optional<mcp::CallRunner> calls_;
  bool opened_ = false;                   // an "initialize" decided the dialect
  std::optional<mcp::Revision> later_;    // the later legacy revision it chose
};

}  // namespace

namespace {

constexpr std::string_view kOverlongLine = "request line longer than 16 MiB";

Result<void> serve_lines(const StateSource& state, std::istream& in, std::ostream& out, const ToolOperations& ops,
                         StdinBuffer* stdin_buffer) {
  Session session(state, out, ops);
  if (stdin_buffer != nullptr) session.on_write_failure([stdin_buffer] { stdin_buffer->wake(); });
  auto write_failed = [&]() -> std::optional<Error> {
    if (auto failure = session.write_failure()) return Error("failed to write response: " + *failure);
    if (stdin_buffer != nullptr && stdin_buffer->output_gone()) {
      return Error("failed to write response: " + std::string(std::strerror(EPIPE)));
    }
    return std::nullopt;
  };
  std::string raw;
  for (;;) {
    const LineRead read = read_line(in, raw, kMaxRequestLine);
    if (read == LineRead::end) break;
    if (read == LineRead::overlong) {
      session.answer(parse_error_response(Error(std::string(kOverlongLine))));
    } else {
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      // Where requests run side by side, one bad line must not cost the answers of the
      // others: it is a parse error like any other. The host's own strict dialect ends.
      if (!session.runs_side_by_side() && !is_valid_utf8(raw)) return fail("stream did not contain valid UTF-8");
      const std::string_view text = trim(raw);
      if (text.empty()) continue;

      try {
        auto request = parse_jsonrpc_request(text);
        if (request) {
          session.serve(*request);
        } else {
          session.answer(parse_error_response(request.error()));
        }
      } catch (const std::exception& e) {
        return fail(std::string("failed to handle request: ") + e.what());
      }
    }
    if (auto failure = write_failed()) return std::unexpected(*failure);
  }
  if (auto failure = write_failed()) return std::unexpected(*failure);
  if (in.bad()) {
    std::string reason = errno != 0 ? std::strerror(errno) : "stream error";
    return fail("failed to read request: " + reason);
  }
  session.wait_for_calls();
  if (auto failure = write_failed()) return std::unexpected(*failure);
  return {};
}

}  // namespace

Result<void> run_mcp_server(const StateSource& state, std::istream& in, std::ostream& out,
                            const ToolOperations& ops) {
  return serve_lines(state, in, out, ops, nullptr);
}

Result<void> run_mcp_server(const DiscoveryState& state, std::istream& in, std::ostream& out,
                            const ToolOperations& ops) {
  return run_mcp_server([&state]() -> const DiscoveryState& { return state; }, in, out, ops);
}

Result<void> run_mcp_server_stdio(const StateSource& state, const ToolOperations& ops) {
  StdinBuffer buffer;
  std::istream in(&buffer);
  in.exceptions(std::ios::badbit);  // the read error itself comes through, with its cause
  try {
    return serve_lines(state, in, std::cout, ops, &buffer);
  } catch (const std::system_error& e) {
    return fail("failed to read request: " + e.code().message());
  }
}

}  // namespace discovery
