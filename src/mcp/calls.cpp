#include "mcp/calls.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <ostream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/json.hpp"
#include "mcp/revisions.hpp"
#include "mcp/server.hpp"

namespace discovery::mcp {
namespace {

using json = nlohmann::json;

// How long a response waits after its call's last progress notification. Clients that
// handle notifications asynchronously but responses at once (the official TypeScript SDK
// does) would otherwise meet a notification read together with the response after the
// response, when they have forgotten its token.
constexpr auto kResponseAfterProgress = std::chrono::milliseconds(50);

// One call's progress notifications. Closed before its response is written and when it is
// cancelled, so none comes after either; updates that do not advance are dropped.
class ProgressChannel {
 public:
  ProgressChannel(std::shared_ptr<LineWriter> writer, json token)
      : writer_(std::move(writer)), token_(std::move(token)) {}

  void send(const net::ProgressUpdate& update) {
    std::lock_guard lock(mutex_);
    if (closed_ || (last_sent_ && update.progress <= last_)) return;
    last_ = update.progress;
    json params{{"progressToken", token_}, {"progress", update.progress}, {"total", update.total}};
    if (!update.message.empty()) params["message"] = update.message;
    writer_->write(compact_json(json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}}));
    last_sent_ = std::chrono::steady_clock::now();
  }

  // No more notifications; when the response may be written.
  std::chrono::steady_clock::time_point close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return last_sent_ ? *last_sent_ + kResponseAfterProgress : std::chrono::steady_clock::time_point::min();
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  json token_;
  std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t last_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

struct Call {
  net::CancelToken cancel;
  std::shared_ptr<ProgressChannel> progress;  // none without a token
  bool running = false;                       // holds one of the slots
  bool over = false;                          // answering, answered or cancelled
};

std::string key_of(const json& id) { return compact_json(id); }

}  // namespace

void LineWriter::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (failure_ || closed_) return;
  errno = 0;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.put('\n');
  out_.flush();
  if (!out_) failure_ = errno != 0 ? std::strerror(errno) : "stream error";
}

void LineWriter::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<std::string> LineWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

struct CallRunner::Shared {
  std::shared_ptr<LineWriter> writer;
  ToolOperations ops;
  std::size_t max_running;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Call>> open;  // by id
  std::size_t running = 0;
  std::size_t unanswered = 0;  // started, neither answered nor cancelled

  // Ends a call that is over: its slot, its progress and its entry; under the lock. Returns
  // when its response may be written.
  std::chrono::steady_clock::time_point release(const std::string& key, Call& call) {
    if (call.running) --running;
    call.running = false;
    if (auto it = open.find(key); it != open.end() && it->second.get() == &call) open.erase(it);
    return call.progress ? call.progress->close() : std::chrono::steady_clock::time_point::min();
  }

  void run(const DiscoveryState& state, const CallRequest& request, const std::shared_ptr<Call>& call) {
    const std::string key = key_of(request.id);
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return call->over || running < max_running; });
      if (call->over) return;  // cancelled while it waited
      call->running = true;
      ++running;
    }
    net::CallControl control{call->cancel, {}};
    if (call->progress) {
      control.progress = [channel = call->progress](const net::ProgressUpdate& update) { channel->send(update); };
    }
    std::string line;
    try {
      // Calls of the later revisions run here: their page fetch reads Markdown by default.
      json result = tool_result_json(
          handle_tool_call(state, request.name, request.arguments, ops, control, PageFormat::markdown),
          request.structured);
      if (request.modern) complete_modern_result(result);
      line = JsonRpcResponse{request.id, std::move(result), std::nullopt}.to_line();
    } catch (const std::exception& error) {  // writing the result failed (memory)
      line = JsonRpcResponse{request.id, tool_result_json(fail(error.what()), false), std::nullopt}.to_line();
    }
    std::chrono::steady_clock::time_point write_at;
    {
      std::lock_guard lock(mutex);
      if (call->over) return;  // cancelled while it ran: its slot is free already
      call->over = true;
      write_at = release(key, *call);
    }
    changed.notify_all();
    std::this_thread::sleep_until(write_at);
    writer->write(line);
    {
      std::lock_guard lock(mutex);
      --unanswered;
    }
    changed.notify_all();
  }
};

CallRunner::CallRunner(std::shared_ptr<LineWriter> writer, ToolOperations ops, std::size_t max_running)
    : shared_(std::make_shared<Shared>()) {
  shared_->writer = std::move(writer);
  shared_->ops = std::move(ops);
  shared_->max_running = max_running;
}

void CallRunner::start(const DiscoveryState& state, CallRequest request) {
  auto call = std::make_shared<Call>();
  if (request.progress_token) {
    call->progress = std::make_shared<ProgressChannel>(shared_->writer, std::move(*request.progress_token));
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->open[key_of(request.id)] = call;
    ++shared_->unanswered;
  }
  auto body = [shared = shared_, &state, request = std::move(request), call]() { shared->run(state, request, call); };
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    body();  // no thread to be had: the call runs before the next line is read
  }
}

bool CallRunner::cancel(const nlohmann::json& id) {
  const std::string key = key_of(id);
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->open.find(key);
    if (it == shared_->open.end() || it->second->over) return false;
    const std::shared_ptr<Call> call = it->second;
    call->over = true;
    call->cancel.cancel();
    shared_->release(key, *call);
    --shared_->unanswered;
  }
  shared_->changed.notify_all();
  return true;
}

void CallRunner::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->unanswered == 0; });
}

}  // namespace discovery::mcp
