// The tool server in later revisions, where requests run side by side: calls that overlap,
// ping and the tool list while calls run, cancellation, progress, the bound on running
// calls, and the end of input. The operations are fakes that wait for the test to let
// them go, so what overlaps is decided by the test, not by timing. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/calls.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "state.hpp"
#include "../support/test_state.hpp"

namespace discovery {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Input the test writes line by line while the server reads it; close() is the end.
class LineFeed : public std::streambuf {
 public:
  void push(const std::string& line) {
    std::lock_guard lock(mutex_);
    pending_ += line + "\n";
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string pending_;
  std::string current_;
  bool closed_ = false;
};

// Output the test waits on, line by line.
class LineSink : public std::streambuf {
 public:
  // The next line written, or "" after `limit`.
  std::string next(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return !lines_.empty(); })) return "";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  json next_json() {
    const std::string line = next();
    return line.empty() ? json() : json::parse(line);
  }
  bool quiet_for(std::chrono::milliseconds span) { return next(span).empty(); }
  // From now on every write fails, as when the host stops reading.
  void break_off() { broken_ = true; }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof() || broken_) return traits_type::eof();
    std::lock_guard lock(mutex_);
    if (c == '\n') {
      lines_.push_back(std::move(partial_));
      partial_.clear();
      ready_.notify_all();
    } else {
      partial_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::string partial_;
  std::atomic<bool> broken_ = false;
};

// The threads of this process now.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A gate the fake operations wait at until the test opens it (or their call is cancelled).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  std::set<std::string> inside;  // the queries of the calls waiting here
  std::vector<std::string> cancelled;

  // Waits for the gate; false when the call was cancelled first.
  bool pass(const std::string& query, const net::CancelToken& cancel) {
    std::unique_lock lock(mutex);
    ++waiting;
    inside.insert(query);
    changed.notify_all();
    while (!open && !cancel.cancelled()) changed.wait_for(lock, 5ms);
    --waiting;
    inside.erase(query);
    if (!open) cancelled.push_back(query);
    changed.notify_all();
    return open;
  }
  bool wait_for_waiting(int count) {
    return wait_until([&] { return waiting == count; });
  }
  template <class Condition>
  bool wait_until(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, condition);
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class McpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_ = std::make_shared<Gate>();
    ops_.web_search = [gate = gate_](const DiscoveryState&, std::string_view query, std::size_t,
                                     const std::optional<std::string>&, const std::optional<std::vector<std::string>>&,
                                     bool, const net::CallControl& control) -> Result<std::vector<SearchResult>> {
      for (std::uint64_t step = 1; step <= 2; ++step) {
        if (control.progress) control.progress({step, 2, "engine " + std::to_string(step)});
      }
      if (control.progress) control.progress({2, 2, "repeated"});  // does not advance: dropped
      if (query.starts_with("now")) return std::vector<SearchResult>{};  // never waits
      if (!gate->pass(std::string(query), control.cancel)) return fail("cancelled");
      return std::vector<SearchResult>{SearchResult{.title = std::string(query), .url = "https://a.example/"}};
    };
    ops_.status = [](const DiscoveryState&) { return SearchStatusSnapshot{.plugin_version = "0.3.0"}; };
    ops_.extract_magnets = ToolOperations::standard().extract_magnets;  // a magnet link needs no network
    state_ = testing::make_test_state();
    server_ = std::thread([this] {
      std::istream in(&feed_);
      std::ostream out(&sink_);
      outcome_ = run_mcp_server(*state_, in, out, ops_);
      finished_ = true;
    });
  }
  void TearDown() override {
    gate_->let_go();
    feed_.close();
    if (server_.joinable()) server_.join();
  }

  void send(const json& message) { feed_.push(message.dump()); }
  void open_session(const std::string& version = "2025-11-25") {
    send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {{"protocolVersion", version}}}});
    EXPECT_EQ(sink_.next_json()["result"]["protocolVersion"], version);
  }
  static json search(int id, const std::string& query, std::optional<json> token = std::nullopt) {
    json params{{"name", "web_search"}, {"arguments", {{"query", query}}}};
    if (token) params["_meta"] = {{"progressToken", *token}};
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
  }
  static json cancel(const json& id) {
    return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
  }

  LineFeed feed_;
  LineSink sink_;
  ToolOperations ops_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<DiscoveryState> state_;
  std::thread server_;
  Result<void> outcome_;
  std::atomic<bool> finished_ = false;
};

TEST_F(McpSessionTest, CallsOverlapWhilePingAndTheListAnswerAtOnce) {
  open_session();
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  for (int id : {1, 2, 3}) send(search(id, "q" + std::to_string(id)));
  ASSERT_TRUE(gate_->wait_for_waiting(3)) << "three calls did not run at once";
  send({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}});
  EXPECT_EQ(sink_.next(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  send({{"jsonrpc", "2.0"}, {"id", "l"}, {"method", "tools/list"}});
  const json list = sink_.next_json();
  EXPECT_EQ(list["id"], "l");
  EXPECT_EQ(list["result"]["tools"][0]["annotations"]["readOnlyHint"], true);
  gate_->let_go();
  std::set<int> answered;
  for (int i = 0; i < 3; ++i) {
    const json answer = sink_.next_json();
    answered.insert(answer["id"].get<int>());
    EXPECT_EQ(answer["result"]["structuredContent"]["results"][0]["title"],
              "q" + std::to_string(answer["id"].get<int>()));
  }
  EXPECT_EQ(answered, (std::set<int>{1, 2, 3}));
  EXPECT_TRUE(sink_.quiet_for(50ms)) << "the notification was answered";
}

TEST_F(McpSessionTest, CancelledCallsAreNeverAnsweredAndFreeTheirSlots) {
  open_session();
  // Eight calls fill every slot; the ninth waits its turn.
  for (int id = 1; id <= 9; ++id) send(search(id, "q" + std::to_string(id)));
  ASSERT_TRUE(gate_->wait_for_waiting(8));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gate_->wait_for_waiting(8)) << "more than eight calls ran at once";
  // Cancelling a running call stops its work and frees its slot at once: the ninth starts.
  // Which eight got their slots first is the threads' affair: one of them is cancelled.
  int running = 0;
  {
    std::lock_guard lock(gate_->mutex);
    running = std::stoi(gate_->inside.begin()->substr(1));
  }
  send(cancel(running));
  ASSERT_TRUE(gate_->wait_until([&] { return gate_->cancelled.size() == 1 && gate_->waiting == 8; }));
  EXPECT_EQ(gate_->cancelled, std::vector<std::string>{"q" + std::to_string(running)});
  // Cancels for requests nobody sent are ignored.
  send(cancel("nobody"));
  send(cancel(99));
  gate_->let_go();
  std::set<int> answered;
  for (int i = 0; i < 8; ++i) answered.insert(sink_.next_json()["id"].get<int>());
  std::set<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9};
  expected.erase(running);
  EXPECT_EQ(answered, expected);
  EXPECT_TRUE(sink_.quiet_for(100ms)) << "the cancelled call was answered";
  // A cancel for an answered request changes nothing either.
  send(cancel(1));
  send({{"jsonrpc", "2.0"}, {"id", 10}, {"method", "ping"}});
  EXPECT_EQ(sink_.next_json()["id"], 10);
}

TEST_F(McpSessionTest, ProgressComesBeforeTheAnswerAndOnlyWithAToken) {
  open_session("2025-06-18");
  send(search(1, "with", json("tok")));
  ASSERT_TRUE(gate_->wait_for_waiting(1));
  const json first = sink_.next_json();
  const json second = sink_.next_json();
  EXPECT_EQ(first, json::parse(R"({"jsonrpc":"2.0","method":"notifications/progress",
      "params":{"message":"engine 1","progress":1,"progressToken":"tok","total":2}})"));
  EXPECT_EQ(second["params"]["progress"], 2);
  EXPECT_TRUE(sink_.quiet_for(50ms)) << "a repeated step was sent";
  gate_->let_go();
  EXPECT_EQ(sink_.next_json()["id"], 1);

  send(search(2, "without"));
  EXPECT_EQ(sink_.next_json()["id"], 2);
}

TEST_F(McpSessionTest, EndOfInputWaitsForRunningCallsButNotForCancelledOnes) {
  open_session();
  send(search(1, "runs"));
  send(search(2, "stopped"));
  ASSERT_TRUE(gate_->wait_for_waiting(2));
  send(cancel(2));
  feed_.close();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(finished_) << "the server ended before answering a running call";
  gate_->let_go();
  EXPECT_EQ(sink_.next_json()["id"], 1);
  server_.join();
  EXPECT_TRUE(outcome_.has_value());
  EXPECT_TRUE(sink_.quiet_for(50ms));
}

// Where calls run side by side, a line that is not UTF-8 is one bad request among others:
// it gets its parse error and the calls running meanwhile are all answered.
TEST_F(McpSessionTest, ALineThatIsNotUtf8IsAParseErrorBesideRunningCalls) {
  open_session();
  for (int id : {1, 2, 3}) send(search(id, "q" + std::to_string(id)));
  ASSERT_TRUE(gate_->wait_for_waiting(3));
  feed_.push("{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"caf\xe9\"}");
  const json refused = sink_.next_json();
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], kJsonRpcParseError);
  EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("Parse error: parse error at line 1, column "))
      << refused;
  send({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}});
  EXPECT_EQ(sink_.next_json()["id"], "p");
  gate_->let_go();
  std::set<int> answered;
  for (int i = 0; i < 3; ++i) answered.insert(sink_.next_json()["id"].get<int>());
  EXPECT_EQ(answered, (std::set<int>{1, 2, 3}));
  feed_.close();
  server_.join();
  EXPECT_TRUE(outcome_.has_value());
}

// A response waits a moment after its last progress notification; a cancel read in that
// moment (a ping sent after it is answered first) still stops the response.
TEST_F(McpSessionTest, ACancelReadAfterTheLastProgressStopsTheResponse) {
  open_session("2025-06-18");
  std::vector<std::string> seen;
  for (int id = 1; id <= 20; ++id) {
    send(search(id, "now " + std::to_string(id), json(id)));
    for (int progress = 1; progress <= 2; ++progress) {
      const std::string line = sink_.next();
      ASSERT_NE(line.find("notifications/progress"), std::string::npos) << line;
    }
    send(cancel(id));
    send({{"jsonrpc", "2.0"}, {"id", "p" + std::to_string(id)}, {"method", "ping"}});
    for (std::string line = sink_.next(); !line.empty(); line = sink_.next()) {
      if (json::parse(line)["id"] == "p" + std::to_string(id)) break;
      seen.push_back(line);
    }
  }
  for (std::string line = sink_.next(150ms); !line.empty(); line = sink_.next(150ms)) seen.push_back(line);
  EXPECT_EQ(seen, std::vector<std::string>{}) << "answers written after their cancel was read";
}

// Calls beyond the running eight and the waiting sixty-four are turned away at once;
// however many come, the workers stay eight, and reading, ping and the calls that need no
// network never wait behind them.
TEST_F(McpSessionTest, ABoundedPoolAndQueueTurnAwayTheRestAtOnce) {
  open_session();
  const std::size_t threads_before = thread_count();
  constexpr int kCalls = 300;
  for (int id = 1; id <= kCalls; ++id) send(search(id, "q" + std::to_string(id)));
  send({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}});
  std::set<int> busy;
  for (std::string line = sink_.next(); !line.empty(); line = sink_.next()) {
    const json answer = json::parse(line);
    if (answer["id"] == "p") break;
    ASSERT_EQ(answer["result"]["content"][0]["text"], "Error: server busy: 8 calls running and 64 waiting") << line;
    EXPECT_EQ(answer["result"]["isError"], true);
    busy.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(busy.size(), std::size_t{kCalls - 8 - 64});
  ASSERT_TRUE(gate_->wait_for_waiting(8));
  EXPECT_LE(thread_count(), threads_before + mcp::kMaxRunningCalls);
  // The status report and a magnet link given as the page need no network: answered at once.
  send({{"jsonrpc", "2.0"}, {"id", "s"}, {"method", "tools/call"}, {"params", {{"name", "search_status"}}}});
  EXPECT_EQ(sink_.next_json()["id"], "s");
  send({{"jsonrpc", "2.0"}, {"id", "m"}, {"method", "tools/call"},
        {"params", {{"name", "torrent_extract"}, {"arguments", {{"url", "magnet:?xt=urn:btih:ab"}}}}}});
  const json magnet = sink_.next_json();
  EXPECT_EQ(magnet["id"], "m");
  EXPECT_EQ(magnet["result"]["structuredContent"]["results"][0], "magnet:?xt=urn:btih:ab") << magnet;
  // Cancelled, the queued and the running calls make room: a new call runs and answers.
  for (int id = 1; id <= kCalls; ++id) {
    if (!busy.contains(id)) send(cancel(id));
  }
  send(search(kCalls + 1, "now"));
  EXPECT_EQ(sink_.next_json()["id"], kCalls + 1);
  EXPECT_TRUE(sink_.quiet_for(100ms)) << "a cancelled call was answered";
}

// A failed write ends the server at once, also while calls run: they are cancelled and
// write nothing more, and the end of input does not wait for them.
TEST_F(McpSessionTest, AFailedWriteEndsTheServerAndCancelsItsCalls) {
  open_session();
  send(search(1, "hangs"));
  ASSERT_TRUE(gate_->wait_for_waiting(1));
  sink_.break_off();
  send(search(2, "now"));  // answered by a worker, whose write fails
  feed_.close();
  server_.join();
  ASSERT_FALSE(outcome_.has_value());
  EXPECT_TRUE(outcome_.error().message.starts_with("failed to write response: ")) << outcome_.error().message;
  ASSERT_TRUE(gate_->wait_for_waiting(0));
  EXPECT_EQ(gate_->cancelled, std::vector<std::string>{"hangs"});
}

// Modern requests stand alone, whatever the stream said before, and are checked first.
TEST_F(McpSessionTest, ModernRequestsAndTheirRefusals) {
  const json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                  {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  auto modern = [&](int id, const std::string& method, json meta_value, json params = json::object()) {
    params["_meta"] = std::move(meta_value);
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  };
  send(modern(1, "tools/call", meta, {{"name", "search_status"}}));
  const json status = sink_.next_json()["result"];
  EXPECT_EQ(status["resultType"], "complete");
  EXPECT_EQ(status["structuredContent"]["plugin_version"], "0.3.0");
  EXPECT_EQ(status["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "kovra-discovery");

  json old_version = meta;
  old_version["io.modelcontextprotocol/protocolVersion"] = "2025-11-25";
  send(modern(2, "tools/list", old_version));
  EXPECT_EQ(sink_.next(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version",)"
            R"("data":{"requested":"2025-11-25","supported":["2026-07-28","2025-11-25","2025-06-18",)"
            R"("2025-03-26","2024-11-05"]}}})");
  send(modern(3, "tools/list", json{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}));
  EXPECT_EQ(sink_.next_json()["error"]["code"], -32602);
  send(modern(4, "tools/call", meta, {{"name", "nope"}}));
  EXPECT_EQ(sink_.next(), R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown tool: nope"}})");
  // The stream itself is still the host's: its lines are answered as always.
  send({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}});
  EXPECT_EQ(sink_.next(), R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: ping"}})");
}

}  // namespace
}  // namespace discovery
