#include "mcp/calls.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <deque>
#include <map>
#include <ostream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/json.hpp"
#include "magnet/magnet_extract.hpp"
#include "mcp/revisions.hpp"
#include "mcp/server.hpp"

namespace discovery::mcp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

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

enum class Phase : std::uint8_t {
  waiting,    // queued for a worker
  running,    // its operation runs
  answering,  // its response is ready, waiting for the pause after progress
  writing,    // its response is going out: too late to cancel
  done,
  cancelled,
};

struct Call {
  CallRequest request;
  std::string key;
  const DiscoveryState* state = nullptr;
  net::CancelToken cancel;
  std::shared_ptr<ProgressChannel> progress;  // none without a token
  std::atomic<Phase> phase = Phase::waiting;
};

std::string key_of(const json& id) { return compact_json(id); }

// The response line of a call with this outcome, as its revision shapes it.
std::string result_line(const CallRequest& request, const Result<ToolOutput>& outcome) {
  try {
    json result = tool_result_json(outcome, request.structured);
    if (request.modern) complete_modern_result(result);
    return JsonRpcResponse{request.id, std::move(result), std::nullopt}.to_line();
  } catch (const std::exception& error) {  // writing the result failed (memory)
    return JsonRpcResponse{request.id, tool_result_json(fail(error.what()), false), std::nullopt}.to_line();
  }
}

std::string run_call(const DiscoveryState& state, const CallRequest& request, const ToolOperations& ops,
                     const net::CallControl& control) {
  return result_line(request, handle_tool_call(state, request.name, request.arguments, ops, control));
}

}  // namespace

bool needs_no_network(const CallRequest& request) {
  if (request.name == "search_status") return true;
  if (request.name != "torrent_extract") return false;
  const auto url = read_required_text(request.arguments, "url");
  return url && is_magnet_address(*url);
}

void LineWriter::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_locked(line);
}

void LineWriter::write_if(std::string_view line, const std::function<bool()>& still_wanted) {
  std::lock_guard lock(mutex_);
  if (!failure_ && !closed_ && still_wanted()) write_locked(line);
}

void LineWriter::write_locked(std::string_view line) {
  if (failure_ || closed_) return;
  errno = 0;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.put('\n');
  out_.flush();
  if (out_) return;
  failure_ = errno != 0 ? std::strerror(errno) : "stream error";
  failed_ = true;
  if (notify_) notify_();
}

void LineWriter::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<std::string> LineWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void LineWriter::on_failure(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

struct CallRunner::Shared {
  std::shared_ptr<LineWriter> writer;
  ToolOperations ops;
  std::size_t max_running = kMaxRunningCalls;
  std::size_t max_waiting = kMaxWaitingCalls;

  mutable std::mutex mutex;
  std::condition_variable changed;  // a call answered or was cancelled
  std::condition_variable work;     // a call was queued, or the runner is going
  std::map<std::string, std::shared_ptr<Call>> open;  // by id
  std::deque<std::shared_ptr<Call>> queue;
  std::size_t workers = 0;
  std::size_t idle = 0;        // workers waiting for a call
  std::size_t unanswered = 0;  // started, neither answered nor cancelled
  bool stopping = false;

  // Cancels an open call under the lock; false when it is past cancelling.
  bool cancel_locked(Call& call) {
    Phase phase = call.phase.load();
    do {
      if (phase != Phase::waiting && phase != Phase::running && phase != Phase::answering) return false;
    } while (!call.phase.compare_exchange_weak(phase, Phase::cancelled));
    call.cancel.cancel();
    if (call.progress) call.progress->close();
    if (phase == Phase::waiting) std::erase_if(queue, [&](const auto& queued) { return queued.get() == &call; });
    --unanswered;
    return true;
  }

  // Ends a call whose answer went out (or could not), unless a cancel ended it first.
  void finish(Call& call) {
    {
      std::lock_guard lock(mutex);
      if (call.phase.load() == Phase::cancelled) return;
      call.phase = Phase::done;
      if (auto it = open.find(call.key); it != open.end() && it->second.get() == &call) open.erase(it);
      --unanswered;
    }
    changed.notify_all();
  }

  void run(Call& call) {
    net::CallControl control{call.cancel, {}};
    if (call.progress) {
      control.progress = [channel = call.progress](const net::ProgressUpdate& update) { channel->send(update); };
    }
    const std::string line = run_call(*call.state, call.request, ops, control);
    Phase phase = Phase::running;
    if (!call.phase.compare_exchange_strong(phase, Phase::answering)) return;  // cancelled while it ran
    const auto write_at = call.progress ? call.progress->close() : std::chrono::steady_clock::time_point::min();
    std::this_thread::sleep_until(write_at);
    // A cancel read during the pause, or while another line was going out, still wins.
    writer->write_if(line, [&] {
      Phase answering = Phase::answering;
      return call.phase.compare_exchange_strong(answering, Phase::writing);
    });
    finish(call);
  }

  void work_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (queue.empty()) break;  // stopping
      const std::shared_ptr<Call> call = std::move(queue.front());
      queue.pop_front();
      Phase waiting = Phase::waiting;
      if (!call->phase.compare_exchange_strong(waiting, Phase::running)) continue;
      lock.unlock();
      run(*call);
      lock.lock();
    }
    --workers;
  }
};

CallRunner::CallRunner(std::shared_ptr<LineWriter> writer, ToolOperations ops, std::size_t max_running,
                       std::size_t max_waiting)
    : shared_(std::make_shared<Shared>()) {
  shared_->writer = std::move(writer);
  shared_->ops = std::move(ops);
  shared_->max_running = max_running;
  shared_->max_waiting = max_waiting;
}

CallRunner::~CallRunner() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (auto& [key, call] : shared_->open) shared_->cancel_locked(*call);
    shared_->open.clear();
  }
  shared_->work.notify_all();
  shared_->changed.notify_all();
}

void CallRunner::start(const DiscoveryState& state, CallRequest request) {
  Shared& shared = *shared_;
  if (needs_no_network(request)) {
    // Nothing to wait for: answered before the next line is read, never behind the pool.
    return shared.writer->write(run_call(state, request, shared.ops, {}));
  }
  auto call = std::make_shared<Call>();
  call->key = key_of(request.id);
  call->state = &state;
  if (request.progress_token) {
    call->progress = std::make_shared<ProgressChannel>(shared.writer, std::move(*request.progress_token));
  }
  call->request = std::move(request);
  std::unique_lock lock(shared.mutex);
  // Counted over every call still owed an answer, not only the queue, so that how soon the
  // workers take their calls changes nothing.
  if (shared.unanswered >= shared.max_running + shared.max_waiting) {
    lock.unlock();
    return shared.writer->write(result_line(call->request, fail("server busy: " + std::to_string(shared.max_running) +
                                                                 " calls running and " +
                                                                 std::to_string(shared.max_waiting) + " waiting")));
  }
  if (shared.queue.size() >= shared.idle && shared.workers < shared.max_running) {
    try {
      std::thread([keep = shared_] { keep->work_loop(); }).detach();
      ++shared.workers;
    } catch (const std::system_error& error) {
      if (shared.workers == 0) {  // nobody to run it: it fails now rather than on the reader
        lock.unlock();
        return shared.writer->write(result_line(call->request, fail(std::string("server busy: ") + error.what())));
      }
    }
  }
  shared.open[call->key] = call;
  shared.queue.push_back(std::move(call));
  ++shared.unanswered;
  lock.unlock();
  shared.work.notify_one();
}

bool CallRunner::cancel(const nlohmann::json& id) {
  const std::string key = key_of(id);
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->open.find(key);
    if (it == shared_->open.end() || !shared_->cancel_locked(*it->second)) return false;
    shared_->open.erase(it);
  }
  shared_->changed.notify_all();
  return true;
}

bool CallRunner::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->unanswered > 0;
}

void CallRunner::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  // A failed write cannot take this lock to say so (it may happen under a call's progress
  // lock, which a cancel takes under this one): it is looked for every few milliseconds.
  while (shared_->unanswered > 0 && !shared_->writer->failed()) shared_->changed.wait_for(lock, 20ms);
}

}  // namespace discovery::mcp
