#include "mcp/server.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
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
// this one throws, so the stream is marked bad and the failure is reported.
class StdinBuffer : public std::streambuf {
 protected:
  int_type underflow() override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n > 0) {
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
      }
      if (n == 0) return traits_type::eof();
      if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
  }

 private:
  // Left uninitialised: zeroing it would touch all sixteen of its pages of stack at
  // start-up, where a request line touches one.
  std::array<char, 64 * 1024> buffer_;
};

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
  if (auto it = value.find("id"); it != value.end()) request.id = std::move(*it);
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
    std::string name;
    json args = json::object();
    if (request.params.is_object()) {
      if (auto it = request.params.find("name"); it != request.params.end() && it->is_string()) {
        name = it->get<std::string>();
      }
      if (auto it = request.params.find("arguments"); it != request.params.end()) args = *it;
    }
    return JsonRpcResponse{request.id, tool_result_json(handle_tool_call(state(), name, args, ops)), std::nullopt};
  }
  // A notification gets a bare acknowledgement so that every line is answered by one line.
  if (method == "notifications/initialized") return JsonRpcResponse{nullptr, std::nullopt, std::nullopt};
  return JsonRpcResponse{request.id, std::nullopt,
                         JsonRpcError{kJsonRpcMethodNotFound, "Method not found: " + method}};
}

Result<void> run_mcp_server(const StateSource& state, std::istream& in, std::ostream& out,
                            const ToolOperations& ops) {
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (!is_valid_utf8(raw)) return fail("stream did not contain valid UTF-8");
    const std::string_view text = trim(raw);
    if (text.empty()) continue;

    std::string line;
    try {
      auto request = parse_jsonrpc_request(text);
      line = request ? handle_mcp_request(state, *request, ops).to_line()
                     : parse_error_response(request.error()).to_line();
    } catch (const std::exception& e) {
      return fail(std::string("failed to handle request: ") + e.what());
    }
    line += '\n';
    errno = 0;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out) {
      std::string reason = errno != 0 ? std::strerror(errno) : "stream error";
      return fail("failed to write response: " + reason);
    }
  }
  if (in.bad()) {
    std::string reason = errno != 0 ? std::strerror(errno) : "stream error";
    return fail("failed to read request: " + reason);
  }
  return {};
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
    return run_mcp_server(state, in, std::cout, ops);
  } catch (const std::system_error& e) {
    return fail("failed to read request: " + e.code().message());
  }
}

}  // namespace discovery
