// The tool server: the JSON-RPC loop byte for byte, and what each tool call passes on to
// its operation (the operations are replaced by recorders, so nothing leaves the process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/render.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "providers/registry.hpp"
#include "state.hpp"
#include "../support/test_state.hpp"

namespace discovery {
namespace {

using json = nlohmann::json;

using testing::make_test_state;

// What the last operation call received.
struct Calls {
  // Stays empty until an operation runs. Tests that expect a refusal reset calls_ first and then
  // compare this with "", which proves that no recorder was reached. tor_search has no name of its
  // own here, because it runs the web_search operation.
  std::string operation;
  std::string text;  // query or url
  std::size_t limit = 0;
  std::optional<std::string> endpoint;
  // nullopt means no engine filter at all. The tests keep it distinct from a list: an "engines"
  // argument that holds no usable name has to arrive as nullopt, not as an empty vector.
  std::optional<std::vector<std::string>> engines;
  std::vector<std::string> providers;
  bool with_magnets = false;
  bool use_tor = false;
  // Not owned. Only the address matters: it is compared with the address of the state's own
  // transport, to show that the fetch gets that very object and not a copy.
  const TransportLayer* transport = nullptr;
  PageReading reading;
};

// Fixed content, so that the recorder and the expectations can each call it and render the same
// text. A test compares a tool's answer with render_status_json(fake_snapshot()) and needs no
// literal of the status JSON.
SearchStatusSnapshot fake_snapshot() {
  SearchStatusSnapshot s;
  s.plugin_version = "0.3.0";
  s.doh = {"dns.test", "dns2.test"};
  s.torrent_providers.push_back({"nyaa", "Nyaa", true, false, false});
  return s;
}

// Fixture that drives the real server loop over string streams, with each operation replaced by a
// lambda that writes its arguments to calls_. A test sends a request through serve, call or
// later_call, then checks both the answer and calls_. The lambdas capture this, so ops_ must not
// be used after the fixture is gone.
class McpTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with a new state, a full set of recorders and an
  // empty calls_. A test may still replace a single operation in ops_ before it calls serve.
  void SetUp() override {
    state_ = make_test_state();
    ops_.web_search = [this](const DiscoveryState&, std::string_view query, std::size_t limit,
                             const std::optional<std::string>& endpoint,
                             const std::optional<std::vector<std::string>>& engines, bool use_tor,
                             const net::CallControl&) -> Result<std::vector<SearchResult>> {
      // Assigns a whole new Calls: members not named here fall back to their defaults, so nothing
      // is left over from an earlier call. The views are copied into strings because calls_ is
      // read after the request they point into may be gone.
      calls_ = Calls{.operation = "web_search", .text = std::string(query), .limit = limit, .endpoint = endpoint,
                     .engines = engines, .use_tor = use_tor};
      // The query "fail" is the switch for a failing operation. The error carries a message and
      // one cause, so a test can check that the client sees the message and not the cause.
      if (query == "fail") return std::unexpected(Error("all providers failed", {"duckduckgo: timed out"}));
      return std::vector<SearchResult>{};
    };
    ops_.fetch_page = [this](const TransportLayer& transport, std::string_view url, const PageReading& reading,
                             const net::CallControl&) -> Result<FetchedPage> {
      // Keeps the address of the transport and a copy of the reading options. The options are thus
      // recorded as the tool layer passed them on, after its defaults were filled in and its
      // checks were done.
      calls_ = Calls{.operation = "web_fetch", .text = std::string(url), .transport = &transport, .reading = reading};
      return FetchedPage{"T", std::string(url), PagePiece{"body", 0, 4}};
    };
    ops_.torrent_search = [this](const DiscoveryState&, const std::optional<std::string>& endpoint,
                                 std::string_view query, std::size_t limit, const std::vector<std::string>& providers,
                                 bool with_magnets, bool use_tor,
                                 const net::CallControl&) -> Result<std::vector<TorrentSearchResult>> {
      // Note the parameter order of this operation: the endpoint comes before the query, the
      // reverse of web_search. Both are recorded under the same members, so the tests can read
      // them alike.
      calls_ = Calls{.operation = "torrent_search", .text = std::string(query), .limit = limit,
                     .endpoint = endpoint, .providers = providers, .with_magnets = with_magnets, .use_tor = use_tor};
      return std::vector<TorrentSearchResult>{};
    };
    ops_.extract_magnets = [this](std::string_view url, std::size_t limit,
                                  const net::CallControl&) -> Result<std::vector<std::string>> {
      // This operation is handed neither the state nor a Tor flag, so the only things to record
      // are the url and the limit.
      calls_ = Calls{.operation = "torrent_extract", .text = std::string(url), .limit = limit};
      return std::vector<std::string>{"magnet:?xt=urn:btih:ab"};
    };
    ops_.status = [this](const DiscoveryState&) {
      calls_ = Calls{.operation = "search_status"};
      return fake_snapshot();
    };
  }

  // Runs the loop over `input`; returns what it wrote and its outcome.
  std::string serve(const std::string& input, Result<void>* outcome = nullptr) {
    // The end of this string is the end of input, which is what lets the loop return. Each serve
    // call is therefore a complete session of its own, and nothing negotiated in one carries over
    // to the next.
    std::istringstream in(input);
    std::ostringstream out;
    auto result = run_mcp_server(*state_, in, out, ops_);
    // Without an outcome pointer a loop that ends in an error fails the test at once, so most
    // callers need not check. A test that expects the loop to fail passes the pointer and judges
    // the result itself.
    if (outcome != nullptr) *outcome = result;
    else EXPECT_TRUE(result.has_value()) << result.error().message;
    return out.str();
  }

  // The result object of one tools/call.
  json call(const std::string& name, const json& args) {
    // No initialize comes before this request, so it gets the behaviour kept for the host: limits
    // are clamped, bad values fall back to defaults, and error results carry both "isError" and
    // "is_error". Compare later_call.
    json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", name}, {"arguments", args}}}};
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // request stays on one line whatever the arguments hold. The loop takes one request per line.
    auto line = serve(request.dump() + "\n");
    // An answer that is a JSON-RPC error has no "result" member and would come back as null, so
    // this helper suits only requests that end in a tool result, error results included.
    return json::parse(line)["result"];
  }

  // The result object of one tools/call in a session of a later revision.
  json later_call(const std::string& name, const json& args) {
    // The protocolVersion given here is what selects the stricter behaviour. It holds only within
    // one run of the loop, so the initialize line and the tool call have to go through the same
    // serve call.
    json open{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-11-25"}}}};
    json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", name}, {"arguments", args}}}};
    std::istringstream lines(serve(open.dump() + "\n" + request.dump() + "\n"));
    std::string line;
    std::getline(lines, line);  // the initialize answer
    // Overwrites the initialize answer read just before, so the line parsed below is the answer to
    // the tool call. This relies on the server writing one line per request, in order.
    std::getline(lines, line);
    return json::parse(line)["result"];
  }

  // Held by the fixture for the whole test, which keeps the address of state_->transport valid for
  // the comparison with calls_.transport.
  std::shared_ptr<DiscoveryState> state_;
  // Passed to the loop on each serve call, so a test that swaps an operation here sees the change
  // from its next request on.
  ToolOperations ops_;
  Calls calls_;
};

// getline drops the line feed and yields nothing after a final one, so "a\nb\n" gives two lines. A
// blank line in the middle does count as a line, so the size checks on the result also catch stray
// blank output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(McpTest, AnswersEachNonBlankLineInOrder) {
  // Nine lines go in. The first three hold only spaces, a tab or line ends and get no answer at
  // all, which leaves six answers. The others cover a CRLF ending, spaces around a request, an id
  // that is an object, and a last line without a line feed.
  const std::string input =
      "\n   \n\t\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"x\":1}}\r\n"
      "  {\"jsonrpc\":\"2.0\",\"id\":\"n\",\"method\":\"notifications/initialized\"}  \n"
      "{\"jsonrpc\":\"2.0\",\"id\":{\"b\":1,\"a\":[2]},\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"1.0\",\"id\":null,\"method\":\"Initialize\"}\n"
      "{\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"search_status\"}}";  // no final LF
  const auto lines = lines_of(serve(input));
  ASSERT_EQ(lines.size(), 6u);
  // The params name no protocolVersion, and the answer falls back to 2024-11-05. Members inside
  // the result are sorted by key, but the envelope is not: "jsonrpc" comes before "id", so its
  // order has to be written deliberately.
  EXPECT_EQ(lines[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"kovra-discovery","version":"0.3.0"}}})");
  // The notification is answered too, with neither a result nor an error. Its id "n" is not
  // echoed: the answer carries null.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":null})");
  // The id may be any JSON value and is echoed as a value, not as the text received:
  // {"b":1,"a":[2]} comes back with its keys sorted.
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":{"a":[2],"b":1},"error":{"code":-32601,"message":"Method not found: ping"}})");
  // Two rules in one line: the value of "jsonrpc" is not held to "2.0", since "1.0" gets as far as
  // the method lookup, and method names are case-sensitive, so "Initialize" is unknown.
  EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: Initialize"}})");
  EXPECT_EQ(lines[4],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, )"
            R"(column 2: syntax error while parsing object key - unexpected end of input; expected string literal"}})");
  // Only the start is compared. The text is itself JSON inside a JSON string, hence the escaped
  // quotes and line breaks.
  EXPECT_TRUE(lines[5].starts_with(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"{\n  \"plugin_version\")"))
      << lines[5];
}

TEST_F(McpTest, RequestsThatAreNotRequestObjectsAreParseErrors) {
  // Each entry breaks one rule: the top level must be an object, "jsonrpc" and "method" must both
  // be present and be strings, and neither extra text after the object nor a trailing comma is
  // accepted. All of them answer with id null, even where the line holds a readable id of 1.
  const std::string cases[] = {
      R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])",
      R"("tools/list")",
      R"({"id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":1})",
      R"({"jsonrpc":2,"id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":1,"method":["tools/list"]})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"} {})",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list",})",
  };
  for (const auto& input : cases) {
    const auto out = serve(input + "\n");
    const json response = json::parse(out);
    EXPECT_EQ(out.find(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"), 0u) << input;
    EXPECT_NE(response["error"]["message"].get<std::string>().find("line 1"), std::string::npos) << out;
  }
  // The column of a missing field is that of the closing brace: {"jsonrpc":"2.0"} is 17 characters
  // long. Calling the parser directly shows the message without the "Parse error: " prefix that
  // the loop adds.
  EXPECT_EQ(parse_jsonrpc_request(R"({"jsonrpc":"2.0"})").error().message,
            "missing field `method` at line 1 column 17");
}

// A hostile host: each line is answered on its own line, nothing ends the server, and a
// plain request afterwards still gets its answer.
TEST_F(McpTest, HostileLinesGetTheirOwnAnswersAndTheServerGoesOn) {
  // 22 characters long, a number the expected columns rest on. The request object is level 1, so
  // the bracket at column 22 + k opens level 1 + k. Level 513 is reached at k = 512, which is
  // column 534.
  const std::string head = R"({"jsonrpc":"2.0","id":)";
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep_at_534 =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 534: )"
      R"(syntax error while parsing value - nesting deeper than 512 levels"}})";
  // The longest line kept is 16 MiB; anything longer is refused whatever it holds.
  const std::string fifteen_mb(15u << 20, 'x');
  const std::string overlong_answer =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: request line longer than 16 MiB"}})";
  // prefix_only is for answers whose tail is not pinned here: the full tool catalogue, or the
  // detail of a parse message. All other answers are compared to the last byte.
  struct Case {
    std::string line;
    std::string answer;  // exact, or the start of it when `prefix_only`
    bool prefix_only = false;
  };
  // Without an enclosing object the 513th bracket is at column 513. In the escaped backslash case
  // head and ["\\", take 28 characters and two levels, so the 511th nested bracket opens level 513
  // at column 28 + 511 = 539. The NUL case passes its length of 3, since a string built from the
  // bare literal would end at the NUL.
  const std::vector<Case> cases = {
      // 100,000 levels in the id: refused at the 513th level (the request object is one).
      {head + nested(100'000) + R"(,"method":"tools/list"})", too_deep_at_534},
      // 512 levels in all is the most accepted; one more is refused at the same bracket.
      {head + nested(511) + R"(,"method":"ping"})",
       head + nested(511) + R"(,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {head + nested(512) + R"(,"method":"ping"})", too_deep_at_534},
      // Deep objects in the params, and a line that is nothing but 16 MiB of brackets.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)" + [] {
         std::string text;
         // Each {"a": adds five characters and one level. The text before params is 55 characters
         // and one level, so level 513 opens with the 512th repeat, at column 55 + 511 * 5 + 1 =
         // 2611.
         for (int i = 0; i < 100'000; ++i) text += R"({"a":)";
         // The 1 is the innermost value and the last brace closes the request itself, so the line
         // is well-formed JSON and can only be refused for its depth.
         return text + "1" + std::string(100'000, '}') + "}";
       }(),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 2611: )"
       R"(syntax error while parsing value - nesting deeper than 512 levels"}})"},
      {std::string(kMaxRequestLine, '['),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 513: )"
       R"(syntax error while parsing value - nesting deeper than 512 levels"}})"},
      // Brackets inside strings are text, also after an escaped quote; after an escaped
      // backslash the string has ended and the brackets count again.
      {head + R"("\"[[[[[[[[[[{{{{{{{{","method":"ping"})",
       head + R"("\"[[[[[[[[[[{{{{{{{{","error":{"code":-32601,"message":"Method not found: ping"}})"},
      {head + "\"\\\"" + std::string(100'000, '[') + R"(","method":"ping"})",
       head + "\"\\\"" + std::string(100'000, '[') + R"(","error":{"code":-32601,"message":"Method not found: ping"}})"},
      {head + R"(["\\",)" + nested(600) + R"(],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 539: )"
       R"(syntax error while parsing value - nesting deeper than 512 levels"}})"},
      // Long lines: a valid request carrying 15 MiB of text is served, 15 MiB of garbage is
      // not JSON, and one byte past 16 MiB is too long, valid or not (20 MB, a request).
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":")" + fifteen_mb + R"("})",
       R"({"jsonrpc":"2.0","id":4,"result":{"tools":[)", true},
      {fifteen_mb,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 1: )"
       R"(syntax error while parsing value - invalid literal; last read: 'x'"}})"},
      {std::string(kMaxRequestLine + 1, ' '), overlong_answer},
      {std::string(20u << 20, 'x'), overlong_answer},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":")" + std::string(kMaxRequestLine, 'x') + R"("})",
       overlong_answer},
      // Garbage that is valid UTF-8: a lone surrogate escape, a NUL byte, control bytes, closers.
      {head + R"("\udc00","method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 29: )",
       true},
      {std::string("{\0}", 3),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 2: )",
       true},
      {"\x01\x02\x7f", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )", true},
      {"}}}]]]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )", true},
  };
  // All cases go through one session. If any of them ended the loop or upset its state, the lines
  // after it and the plain request with id 99 would lose their answers.
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  input += R"({"jsonrpc":"2.0","id":99,"method":"tools/list"})";
  input += "\n";

  const auto lines = lines_of(serve(input));
  // One answer per line, no more and no fewer. It has to be an ASSERT, because the loop below
  // indexes lines by case number, and a missing or extra answer would pair every later case with
  // the wrong one.
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Answers that echo an id can be over 100,000 characters long, so a failure shows only the
    // first 300.
    const std::string shown = lines[i].substr(0, 300);
    if (cases[i].prefix_only) {
      EXPECT_TRUE(lines[i].starts_with(cases[i].answer)) << "case " << i << ": " << shown;
    } else {
      // Compares inside EXPECT_TRUE and not with EXPECT_EQ, which would print both strings in full
      // on a failure.
      EXPECT_TRUE(lines[i] == cases[i].answer) << "case " << i << ": " << shown;
    }
  }
  EXPECT_TRUE(lines.back().starts_with(R"({"jsonrpc":"2.0","id":99,"result":{"tools":[{)")) << lines.back();
}

TEST_F(McpTest, InvalidUtf8EndsTheLoopWithAnError) {
  Result<void> outcome;
  // The first line is valid and is answered. In the second, \xc3 announces a two-byte character
  // but \x28 is no continuation byte. The third is a plain request that must get no answer,
  // because the loop has ended by then.
  const auto out = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\u00e9\"}\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"\xc3\x28\"}\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n",
                         &outcome);
  ASSERT_FALSE(outcome.has_value());
  // Exact equality shows two things: the answer given before the bad line is kept, and neither the
  // bad line nor the one after it produced any output. The accented letter passes through
  // unescaped.
  EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method not found: x\u00e9\"}}\n");
  // An overlong encoding and a surrogate are not UTF-8 either.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    // serve overwrites outcome each time, so the error of an earlier round cannot stand in for
    // this one. The third sequence would decode to U+110000, one past the last code point.
    serve(bad + "\n", &outcome);
    EXPECT_FALSE(outcome.has_value());
  }
}

TEST_F(McpTest, ToolsListWithoutIdCarriesTheCatalogue) {
  // A request without an id is still answered, with id null. The session has not been initialized,
  // so this is the form of the catalogue that carries the schema under both key spellings.
  const auto out = serve("{\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n");
  ASSERT_TRUE(out.starts_with(R"({"jsonrpc":"2.0","id":null,"result":{"tools":[)")) << out;
  const json tools = json::parse(out)["result"]["tools"];
  struct Expected {
    const char* name;
    const char* description;
    std::vector<std::string> properties;  // sorted
  } expected[] = {
      {"web_search", "Search the web using autonomous multi-engine broker (SearXNG + direct sources).",
       {"max_results", "query", "use_tor"}},
      {"tor_search", "Search using anti-censorship transport preferences. Falls back to clearnet if Tor is unavailable.",
       {"engines", "max_results", "query"}},
      {"web_fetch",
       "Fetch and extract text content from a web page. Returns at most max_length bytes of the page text (15000 "
       "by default), followed by \"... [truncated]\" when more remains: to read on, call again with start_index = "
       "the previous start_index + max_length. With format \"markdown\" the main block comes as Markdown that keeps "
       "headings, lists, code, tables and links (as absolute URLs).",
       {"format", "max_length", "start_index", "url"}},
      {"torrent_search", "Search torrent metadata pages (lawful use only), with optional magnet extraction",
       {"max_results", "providers", "query", "use_tor", "with_magnets"}},
      {"torrent_extract", "Extract magnet links from a page URL", {"max_links", "url"}},
      {"search_status", "Return Discovery transport, SearX health, and torrent provider capability status", {}},
  };
  // The tools are compared by position, so their order is part of the contract as well. It is an
  // ASSERT because a longer list would make expected[i] run past the array.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    EXPECT_EQ(tool["name"], expected[i].name);
    EXPECT_EQ(tool["description"], expected[i].description);
    EXPECT_EQ(tool["inputSchema"], tool["input_schema"]) << expected[i].name;
    std::vector<std::string> names;
    // items() walks an object in key order, so the names arrive sorted, which is why the expected
    // lists are sorted too.
    for (const auto& [key, _] : tool["input_schema"]["properties"].items()) names.push_back(key);
    EXPECT_EQ(names, expected[i].properties) << expected[i].name;
  }
  // Two definitions byte for byte: member order, defaults, "items" and the missing "required".
  const std::string text = out;
  // The page fetch's reading options come after the url property, which is as it was.
  const std::string fetch_properties =
      R"({"properties":{"format":{"default":"text","description":"\"text\" (default): the main text on one line; )"
      R"(\"markdown\": the same block as Markdown, with headings, lists, code, tables and links as absolute URLs. )"
      R"(start_index and max_length count bytes of the text in this format","enum":["text","markdown"],)"
      R"("type":"string"},"max_length":{"default":15000,"description":"Maximum bytes of page text to return )"
      R"x((default: 15000, max: 100000)","maximum":100000,"minimum":1,"type":"integer"},"start_index":)x"
      R"({"default":0,"description":"Byte offset in the page text to start from (default: 0). After a piece that )"
      R"(ends with \"... [truncated]\", call again with start_index = the previous start_index + max_length to )"
      R"(read on","minimum":0,"type":"integer"},"url":{"description":"URL to fetch","type":"string"}},)"
      R"("required":["url"],"type":"object"})";
  EXPECT_NE(text.find(R"({"description":"Fetch and extract text content from a web page. Returns at most )"),
            std::string::npos);
  // Both spellings must carry the same bytes. Keys are sorted by character code, and the capital S
  // comes before the underscore, so "inputSchema" stands ahead of "input_schema".
  EXPECT_NE(text.find(R"(,"inputSchema":)" + fetch_properties + R"(,"input_schema":)" + fetch_properties +
                      R"(,"name":"web_fetch"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("input_schema":{"properties":{},"type":"object"},"name":"search_status"})"), std::string::npos);
  // The delimiter j is needed because the text contains a parenthesis followed by a quote, which
  // would end a plain raw string. In this form the limit of 20 is stated only in the description:
  // there is no "minimum" or "maximum" member.
  EXPECT_NE(text.find(R"j("max_links":{"default":5,"description":"Maximum links to return (default: 5, max: 20)","type":"integer"})j"),
            std::string::npos);
  // The engine filter's list as clients have always read it; an engine registered since
  // follows these, in report order.
  const std::set<std::string_view> listed = {"ahmia", "searxng", "brave", "duckduckgo", "bing", "wikipedia", "news"};
  std::string engine_names = "'ahmia', 'searxng', 'brave', 'duckduckgo', 'bing', 'wikipedia', 'news'";
  // Builds the expected tail from the registry, so adding an engine needs no edit here. The seven
  // listed names keep their fixed order, and a new one must follow them in the order of
  // web_providers().
  for (const providers::WebProvider* engine : providers::web_providers()) {
    if (!listed.contains(engine->filter_name)) engine_names.append(", '").append(engine->filter_name).append("'");
  }
  EXPECT_NE(text.find(R"("engines":{"description":"Optional engine filter: [)" + engine_names +
                      R"(]. Omit to use all engines.","items":{"type":"string"},"type":"array"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("use_tor":{"default":false,"description":"Prefer Tor-capable routes when available; degrades )"
                      R"(to clearnet when Tor is unavailable","type":"boolean"})"),
            std::string::npos);
}

TEST_F(McpTest, ToolResultsAndErrorResults) {
  // Success: no error flag at all; the rendered JSON as it is.
  EXPECT_EQ(serve(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search","arguments":{"query":"q"}}})"
                  "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":\"[]\",\"type\":\"text\"}]}}\n");
  // Missing query: an error result, and the search never runs.
  calls_ = {};
  EXPECT_EQ(serve(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_search","arguments":{"max_results":3}}})"
                  "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"text\":\"Error: Missing 'query' parameter\","
            "\"type\":\"text\"}],\"isError\":true,\"is_error\":true}}\n");
  // The request had a valid max_results but no query, so this shows that the required text is
  // checked before the operation is called.
  EXPECT_EQ(calls_.operation, "");

  // Tool names are case-sensitive and an empty name is just another unknown tool. A required text
  // that is a number or null, or arguments that are an array, count as missing, not as a wrong
  // type.
  struct Case {
    std::string name;
    json args;
    std::string text;
  } errors[] = {
      {"Web_Search", json{{"query", "q"}}, "Error: Unknown tool: Web_Search"},
      {"", json::object(), "Error: Unknown tool: "},
      {"web_search", json{{"query", 5}}, "Error: Missing 'query' parameter"},
      {"tor_search", json::array({"q"}), "Error: Missing 'query' parameter"},
      {"web_fetch", json{{"query", "http://x/"}}, "Error: Missing 'url' parameter"},
      {"torrent_extract", json{{"url", nullptr}}, "Error: Missing 'url' parameter"},
      {"torrent_search", json::object(), "Error: Missing 'query' parameter"},
      // The operation's own message only, without its causes.
      {"web_search", json{{"query", "fail"}}, "Error: all providers failed"},
  };
  for (const auto& c : errors) {
    const json result = call(c.name, c.args);
    EXPECT_EQ(result["content"], json::array({json{{"type", "text"}, {"text", c.text}}})) << c.name;
    // In a session without initialize an error result carries the flag under both names.
    // later_call sessions get only "isError".
    EXPECT_EQ(result["is_error"], true);
    EXPECT_EQ(result["isError"], true);
  }

  // tools/call with params that are not an object, or without arguments.
  const auto out = serve(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":[1]})"
                         "\n"
                         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"search_status"}})"
                         "\n");
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u);
  // Params that are an array are read as if they had no members: the tool name is empty, and the
  // answer is an error result, not a JSON-RPC error.
  EXPECT_EQ(json::parse(lines[0])["result"]["content"][0]["text"], "Error: Unknown tool: ");
  // Leaving out "arguments" is fine for a tool that needs none, and the status text arrives
  // exactly as the renderer wrote it.
  EXPECT_EQ(json::parse(lines[1])["result"]["content"][0]["text"], render_status_json(fake_snapshot()));
}

TEST_F(McpTest, SearchArgumentsReachTheOperations) {
  // Limits that are whole numbers of 0 or more are clamped to 1 through 20, so 0 gives 1 and 50
  // gives 20. Anything else gives the default of 5, including -4, the string "7" and 3.0, which
  // JSON parsing keeps as a floating value. Flags count only when they are real booleans: "true"
  // and 1 both read as false.
  struct Case {
    const char* tool;
    json args;
    std::size_t limit;
    std::optional<std::vector<std::string>> engines;
    bool use_tor;
  } cases[] = {
      {"web_search", json{{"query", "q"}}, 5, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 0}}, 1, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 50}}, 20, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 20}}, 20, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 7}}, 7, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", -4}}, 5, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 2.5}}, 5, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", 3.0}}, 5, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"max_results", "7"}}, 5, std::nullopt, false},
      {"web_search", json{{"query", ""}, {"use_tor", true}, {"engines", {"bing"}}}, 5, std::nullopt, true},
      {"web_search", json{{"query", "q"}, {"use_tor", "true"}}, 5, std::nullopt, false},
      {"web_search", json{{"query", "q"}, {"use_tor", 1}}, 5, std::nullopt, false},
      // tor_search always prefers Tor and alone reads the engine filter.
      {"tor_search", json{{"query", "q"}, {"use_tor", false}}, 5, std::nullopt, true},
      {"tor_search", json{{"query", "q"}, {"engines", json::array({"Bing", 7, "NEWS"})}}, 5,
       std::vector<std::string>{"bing", "news"}, true},
      {"tor_search", json{{"query", "q"}, {"engines", json::array({"\u00c4HMIA"})}}, 5,
       std::vector<std::string>{"\u00e4hmia"}, true},
      {"tor_search", json{{"query", "q"}, {"engines", json::array()}}, 5, std::nullopt, true},
      {"tor_search", json{{"query", "q"}, {"engines", json::array({1, nullptr})}}, 5, std::nullopt, true},
      {"tor_search", json{{"query", "q"}, {"engines", "bing"}}, 5, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that what the previous one recorded cannot satisfy the checks
    // below.
    calls_ = {};
    const json result = call(c.tool, c.args);
    EXPECT_FALSE(result.contains("is_error")) << c.args;
    // Holds for both tools: tor_search is the same operation with use_tor set and, if given, an
    // engine filter.
    EXPECT_EQ(calls_.operation, "web_search");
    EXPECT_EQ(calls_.text, c.args["query"].get<std::string>());
    EXPECT_EQ(calls_.limit, c.limit) << c.args;
    // Engine names arrive in lower case, letters beyond ASCII included, and entries that are not
    // strings are dropped. When none is left, as with [1, null], the filter is nullopt and the
    // search is unfiltered.
    EXPECT_EQ(calls_.engines, c.engines) << c.args;
    EXPECT_EQ(calls_.use_tor, c.use_tor) << c.args;
    EXPECT_EQ(calls_.endpoint, std::nullopt);
  }
}

TEST_F(McpTest, TorrentFetchAndStatusArguments) {
  call("torrent_search", json{{"query", "ubuntu"},
                              {"max_results", 0},
                              {"providers", json::array({"Nyaa", 3, "archive"})},
                              {"with_magnets", true},
                              {"use_tor", true}});
  EXPECT_EQ(calls_.operation, "torrent_search");
  EXPECT_EQ(calls_.limit, 1u);
  // In the host's sessions provider names keep the case they were sent in, unlike engine names,
  // while the number 3 is dropped from the list. A later session passes them on in lower case.
  EXPECT_EQ(calls_.providers, (std::vector<std::string>{"Nyaa", "archive"}));
  EXPECT_TRUE(calls_.with_magnets);
  EXPECT_TRUE(calls_.use_tor);
  EXPECT_EQ(calls_.endpoint, std::nullopt);

  call("torrent_search", json{{"query", "x"}, {"providers", "nyaa"}, {"with_magnets", "yes"}});
  EXPECT_EQ(calls_.limit, 5u);
  // A plain string in place of the array is not taken as a single provider. It reads as no
  // providers given, just as "yes" for with_magnets reads as false.
  EXPECT_TRUE(calls_.providers.empty());
  EXPECT_FALSE(calls_.with_magnets);
  EXPECT_FALSE(calls_.use_tor);

  json result = call("torrent_extract", json{{"url", "http://a/"}, {"max_links", 99}});
  EXPECT_EQ(calls_.limit, 20u);
  EXPECT_EQ(result["content"][0]["text"], "[\n  \"magnet:?xt=urn:btih:ab\"\n]");

  result = call("web_fetch", json{{"url", "http://a/"}});
  EXPECT_EQ(calls_.text, "http://a/");
  // Compares addresses, not contents: the page fetch must run over the transport of the state the
  // server was started with.
  EXPECT_EQ(calls_.transport, &state_->transport);
  EXPECT_EQ(result["content"][0]["text"], "Title: T\nURL: http://a/\n\nbody");

  // Takes no arguments, and so accepts whatever it is sent: an empty object, members meant for
  // other tools, a string or null.
  for (const json& args : {json::object(), json{{"query", 1}, {"max_results", 0}}, json("junk"), json(nullptr)}) {
    result = call("search_status", args);
    EXPECT_EQ(calls_.operation, "search_status");
    // Compares the whole result object, which also shows that a success carries no error flag
    // under either spelling.
    EXPECT_EQ(result, json({{"content", json::array({json{{"type", "text"}, {"text", render_status_json(fake_snapshot())}}})}}));
  }
}

// A fetched page's text is shown as the command line shows it, without terminal controls,
// and the line written holds no control a terminal would obey.
TEST_F(McpTest, AFetchedPageReachesTheClientAsTextOnly) {
  ops_.fetch_page = [](const TransportLayer&, std::string_view url, const PageReading&,
                       const net::CallControl&) -> Result<FetchedPage> {
    // The literal is split before the b because a hex escape takes every hex digit that follows,
    // and \x9bb would be one number. \xc2\x9b is U+009B, a single character that terminals can
    // take for the start of a control sequence, like ESC followed by a bracket.
    return FetchedPage{"T\x1b]0;x\x07\nY", std::string(url), PagePiece{"a\x1b[2J\x7f\xc2\x9b" "b\nc", 0, 9}};
  };
  const std::string line = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"https://a.example/"}}})"
      "\n");
  EXPECT_EQ(line.find_first_of("\x1b\x07\x7f"), std::string::npos) << line;
  const json result = json::parse(line)["result"];
  // Only the control characters go, not the printable rest of their sequences, so "]0;x" and "[2J"
  // stay as plain text. The line feed in the title becomes a space, which keeps the title on its
  // line, while the one in the body is kept.
  EXPECT_EQ(result["content"][0]["text"], "Title: T]0;x Y\nURL: https://a.example/\n\na[2Jb\nc");
}

// The page fetch's reading options: what reaches the fetch, and which values are refused
// with an error naming the argument (the fetch then never runs).
TEST_F(McpTest, FetchReadingOptions) {
  // Null counts as left out and gives the default. Everything else out of range or of the wrong
  // type is refused, even in a session without initialize, where max_results would be clamped
  // instead. The largest 64-bit number is still a valid start_index, since an offset has no upper
  // bound, while max_length stops at 100000.
  struct Case {
    json args;
    PageReading reading;  // expected when error is empty
    std::string error;
  } cases[] = {
      {json{{"url", "u"}}, {0, 15'000, PageFormat::text}, ""},
      {json{{"url", "u"}, {"start_index", 30'000}, {"max_length", 100'000}, {"format", "markdown"}},
       {30'000, 100'000, PageFormat::markdown}, ""},
      {json{{"url", "u"}, {"start_index", nullptr}, {"max_length", nullptr}, {"format", nullptr}},
       {0, 15'000, PageFormat::text}, ""},
      {json{{"url", "u"}, {"max_length", 1}, {"format", "text"}}, {0, 1, PageFormat::text}, ""},
      {json{{"url", "u"}, {"start_index", 18446744073709551615ull}}, {SIZE_MAX, 15'000, PageFormat::text}, ""},
      {json{{"url", "u"}, {"start_index", -1}}, {}, "Error: Invalid 'start_index' parameter: expected an integer of 0 or more"},
      {json{{"url", "u"}, {"start_index", 1.5}}, {}, "Error: Invalid 'start_index' parameter: expected an integer of 0 or more"},
      {json{{"url", "u"}, {"start_index", "10"}}, {}, "Error: Invalid 'start_index' parameter: expected an integer of 0 or more"},
      {json{{"url", "u"}, {"max_length", 0}}, {}, "Error: Invalid 'max_length' parameter: expected an integer from 1 to 100000"},
      {json{{"url", "u"}, {"max_length", 100'001}}, {}, "Error: Invalid 'max_length' parameter: expected an integer from 1 to 100000"},
      {json{{"url", "u"}, {"max_length", true}}, {}, "Error: Invalid 'max_length' parameter: expected an integer from 1 to 100000"},
      {json{{"url", "u"}, {"format", "Markdown"}}, {}, R"(Error: Invalid 'format' parameter: expected "text" or "markdown")"},
      {json{{"url", "u"}, {"format", 1}}, {}, R"(Error: Invalid 'format' parameter: expected "text" or "markdown")"},
      // The url is checked first.
      {json{{"start_index", -1}}, {}, "Error: Missing 'url' parameter"},
  };
  for (const auto& c : cases) {
    // Without this reset a refused case would still see the record of the last accepted one, and
    // the check for an empty operation would fail.
    calls_ = {};
    const json result = call("web_fetch", c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(result.contains("is_error")) << c.args;
      EXPECT_EQ(calls_.operation, "web_fetch") << c.args;
      EXPECT_EQ(calls_.reading.start, c.reading.start) << c.args;
      EXPECT_EQ(calls_.reading.max_length, c.reading.max_length) << c.args;
      EXPECT_EQ(calls_.reading.format, c.reading.format) << c.args;
    } else {
      EXPECT_EQ(result["content"][0]["text"], c.error) << c.args;
      EXPECT_EQ(result["is_error"], true) << c.args;
      EXPECT_EQ(calls_.operation, "") << c.args;
    }
  }
}

// Bad arguments, tool by tool: a standard client of a later revision gets an error result
// naming the argument and what it accepts, and the operation never runs; the host gets the
// clamps and defaults it always had.
TEST_F(McpTest, BadArgumentsAreErrorsForStandardClientsAndClampedForTheHost) {
  // Each row is sent twice with the same arguments, once in a later session and once in the
  // host's. error is what the first must say, and host_limit is what still reaches the operation
  // in the second: 50 gives 20, 0 gives 1, "many" gives 5.
  struct Case {
    const char* tool;
    json args;
    std::string error;  // in a later session; a list of names is left out after "from: "
    std::size_t host_limit;
  } cases[] = {
      {"web_search", json{{"query", "q"}, {"max_results", 0}}, "Invalid 'max_results' parameter: expected an integer from 1 to 20", 1},
      {"web_search", json{{"query", "q"}, {"max_results", 50}}, "Invalid 'max_results' parameter: expected an integer from 1 to 20", 20},
      {"web_search", json{{"query", "q"}, {"max_results", "many"}}, "Invalid 'max_results' parameter: expected an integer from 1 to 20", 5},
      {"web_search", json{{"query", "q"}, {"max_results", -4}}, "Invalid 'max_results' parameter: expected an integer from 1 to 20", 5},
      {"web_search", json{{"query", "q"}, {"max_results", 2.5}}, "Invalid 'max_results' parameter: expected an integer from 1 to 20", 5},
      {"web_search", json{{"query", ""}}, "Invalid 'query' parameter: expected a text that is not blank", 5},
      {"web_search", json{{"query", " \t "}}, "Invalid 'query' parameter: expected a text that is not blank", 5},
      {"web_search", json{{"query", "q"}, {"use_tor", "true"}}, "Invalid 'use_tor' parameter: expected true or false", 5},
      {"tor_search", json{{"query", ""}}, "Invalid 'query' parameter: expected a text that is not blank", 5},
      {"tor_search", json{{"query", "q"}, {"engines", {"bing", "altavista"}}},
       "Invalid 'engines' parameter: unknown name 'altavista'; expected an array of names from: ", 5},
      {"tor_search", json{{"query", "q"}, {"engines", "bing"}}, "Invalid 'engines' parameter: expected an array of names from: ", 5},
      {"tor_search", json{{"query", "q"}, {"engines", {7}}}, "Invalid 'engines' parameter: expected an array of names from: ", 5},
      {"torrent_search", json{{"query", "q"}, {"providers", {"Nyaa", "piratebay"}}},
       "Invalid 'providers' parameter: unknown name 'piratebay'; expected an array of names from: ", 5},
      {"torrent_search", json{{"query", "q"}, {"providers", {""}}},
       "Invalid 'providers' parameter: unknown name ''; expected an array of names from: ", 5},
      {"torrent_search", json{{"query", "q"}, {"with_magnets", "yes"}}, "Invalid 'with_magnets' parameter: expected true or false", 5},
      {"torrent_search", json{{"query", "  "}, {"max_results", 20}}, "Invalid 'query' parameter: expected a text that is not blank", 20},
      {"torrent_extract", json{{"url", "http://a/"}, {"max_links", 99}}, "Invalid 'max_links' parameter: expected an integer from 1 to 20", 20},
      {"torrent_extract", json{{"url", "http://a/"}, {"max_links", 0}}, "Invalid 'max_links' parameter: expected an integer from 1 to 20", 1},
  };
  for (const auto& c : cases) {
    calls_ = {};
    const json later = later_call(c.tool, c.args);
    const std::string text = later["content"][0]["text"].get<std::string>();
    // The 7 is the length of "Error: ". Cutting the text there leaves out the list of accepted
    // names, which the next check samples.
    EXPECT_EQ(text.substr(0, c.error.size() + 7), "Error: " + c.error) << c.args;
    if (c.error.ends_with("from: ")) {
      // The names differ by tool: engines for tor_search, torrent providers otherwise. c.tool is a
      // C string, so one side is made a std::string to compare the text and not the pointers.
      EXPECT_NE(text.find(c.tool == std::string("tor_search") ? "ahmia, searxng, brave" : "1337x, thepiratebay, yts"),
                std::string::npos) << text;
    }
    EXPECT_EQ(later["isError"], true) << c.args;
    EXPECT_FALSE(later.contains("is_error")) << c.args;
    EXPECT_EQ(calls_.operation, "") << c.args;

    // calls_ was just shown to be empty, so whatever is recorded from here on comes from this
    // call. It opens a new session, and the revision agreed in the one before does not affect it.
    const json host = call(c.tool, c.args);
    EXPECT_FALSE(host.contains("isError")) << c.args << host;
    // Rows with a blank query run as well: the host's sessions ask only that the query is a
    // string.
    EXPECT_EQ(calls_.operation, std::string(c.tool) == "tor_search" ? "web_search" : c.tool) << c.args;
    EXPECT_EQ(calls_.limit, c.host_limit) << c.args;
  }
}

// What a standard client may send: names in any letter case and with spaces around reach
// the searches in the listed spelling, and null is an argument left out.
TEST_F(McpTest, StandardClientsArgumentsThatPass) {
  later_call("tor_search", json{{"query", "q"}, {"engines", {" BING ", "News"}}, {"max_results", nullptr}});
  EXPECT_EQ(calls_.engines, (std::vector<std::string>{"bing", "news"}));
  EXPECT_EQ(calls_.limit, 5u);
  // The same trimming and lower-casing as for engines, with "1337X" arriving as "1337x". The limit
  // of 20 is the upper bound itself and must pass.
  later_call("torrent_search", json{{"query", "q"}, {"providers", {" Nyaa", "1337X", "Mirror"}}, {"max_results", 20}});
  EXPECT_EQ(calls_.providers, (std::vector<std::string>{"nyaa", "1337x", "mirror"}));
  EXPECT_EQ(calls_.limit, 20u);
  // web_search has no engine filter, so an "engines" member is ignored, not checked, even though a
  // bare string would be refused by tor_search.
  const json result = later_call("web_search", json{{"query", "q"}, {"use_tor", nullptr}, {"engines", "ignored"}});
  EXPECT_FALSE(result.contains("isError")) << result;
  EXPECT_EQ(calls_.engines, std::nullopt);
  // Failures of the operation itself are error results without the host's twin key.
  const json failed = later_call("web_search", json{{"query", "fail"}});
  EXPECT_EQ(failed, json::parse(R"({"content":[{"text":"Error: all providers failed","type":"text"}],"isError":true})"));
}

// What standard clients are shown: only "inputSchema", with the bounds and names the
// arguments are held to, and output schemas without lists of types.
TEST(McpCatalogue, StandardFormsStateWhatTheyAccept) {
  // These are the two forms that carry the schema only under "inputSchema". The default form, with
  // both spellings, is pinned byte for byte in the tools/list test.
  for (CatalogueForm form : {CatalogueForm::annotated, CatalogueForm::structured}) {
    for (const auto& tool : get_tool_definitions(form)) {
      EXPECT_FALSE(tool.contains("input_schema")) << tool["name"];
      const json& properties = tool["inputSchema"]["properties"];
      for (const char* limit : {"max_results", "max_links"}) {
        // Not every tool takes a limit, and one that does has only one of the two. The check also
        // avoids indexing a constant object with a key it does not hold.
        if (!properties.contains(limit)) continue;
        EXPECT_EQ(properties[limit]["minimum"], 1) << tool["name"];
        EXPECT_EQ(properties[limit]["maximum"], 20) << tool["name"];
        EXPECT_EQ(properties[limit]["default"], 5) << tool["name"];
      }
    }
  }
  const json& tools = get_tool_definitions(CatalogueForm::structured);
  json engines;
  for (const providers::WebProvider* engine : providers::web_providers_in_catalogue_order()) {
    // engines starts as null and becomes an array with the first push_back. The order counts in
    // the comparison below, which is why the list is taken in catalogue order and not in that of
    // web_providers().
    engines.push_back(engine->filter_name);
  }
  // The positions are those of the catalogue order checked in the tools/list test: 1 is
  // tor_search, 3 is torrent_search and 5 is search_status.
  EXPECT_EQ(tools[1]["inputSchema"]["properties"]["engines"]["items"]["enum"], engines);
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["providers"]["items"]["enum"],
            json::parse(R"(["1337x","thepiratebay","yts","torrentgalaxy","eztv","kickass","limetorrents",
                            "solidtorrents","bt4g","torrentz2","nyaa","searx","archive","mirror"])"));
  // No "type" anywhere in an output schema is a list.
  std::function<void(const json&, const std::string&)> walk = [&](const json& node, const std::string& where) {
    if (node.is_object()) {
      // This looks at each object it meets, the "properties" objects included, so an output field
      // that is itself named "type" would fail here, its schema being an object and not a string.
      if (node.contains("type")) EXPECT_TRUE(node["type"].is_string()) << where << ": " << node;
      for (const auto& [key, value] : node.items()) walk(value, where + "/" + key);
    } else if (node.is_array()) {
      // Elements of an array keep the path of the array. The path serves only to locate a failure
      // in the message.
      for (const auto& value : node) walk(value, where);
    }
  };
  for (const auto& tool : tools) walk(tool["outputSchema"], tool["name"].get<std::string>());
  // A port that may be absent is written as a choice between two schemas. The shorter
  // ["integer","null"] would be a list of types, which the walk above rejects.
  EXPECT_EQ(tools[5]["outputSchema"]["properties"]["tor"]["properties"]["port"],
            json::parse(R"({"anyOf":[{"type":"integer"},{"type":"null"}]})"));
}

// A registered engine the catalogue does not name could not be chosen by a client that
// reads it.
TEST(McpCatalogue, EngineFilterDescriptionNamesEveryRegisteredEngine) {
  // Set inside the loop and used after it, so get_tool_definitions() has to return a reference to
  // a catalogue that lasts, not a temporary that goes away with the loop.
  const json* engines = nullptr;
  for (const auto& tool : get_tool_definitions()) {
    if (tool["name"] == "tor_search") engines = &tool["inputSchema"]["properties"]["engines"];
  }
  ASSERT_NE(engines, nullptr);
  const std::string description = (*engines)["description"].get<std::string>();
  for (const providers::WebProvider* engine : providers::web_providers()) {
    // Searches for the name with its quotes, so an engine whose name is part of a longer one or of
    // an ordinary word in the description is not taken as listed by accident.
    EXPECT_NE(description.find("'" + std::string(engine->filter_name) + "'"), std::string::npos)
        << engine->filter_name << " is missing from: " << description;
  }
}

TEST(McpArguments, Readers) {
  // A non-object argument value reads as an object without members.
  EXPECT_EQ(read_limit(json::array({1}), "max_results"), 5u);
  // The largest unsigned 64-bit number is still an integer and is clamped to 20. The next one, 10
  // to the power of 20, does not fit in 64 bits, so the parser stores it as a floating value and
  // it gives the default of 5.
  EXPECT_EQ(read_limit(json{{"max_results", 18446744073709551615ull}}, "max_results"), 20u);
  EXPECT_EQ(read_limit(json::parse(R"({"max_results":100000000000000000000})"), "max_results"), 5u);
  EXPECT_FALSE(read_flag(json("use_tor"), "use_tor"));
  // An empty string counts as present at this level. Refusing a blank query is a separate check
  // that applies only in later sessions.
  EXPECT_EQ(read_required_text(json{{"url", ""}}, "url").value(), "");
  EXPECT_EQ(read_required_text(json::array(), "url").error().message, "Missing 'url' parameter");
}

}  // namespace
}  // namespace discovery
