#pragma once
// Tool calls that run side by side, as later revisions of the protocol allow: each call is
// queued when it is read and run by one of a fixed pool of workers; its response is
// written when it finishes, whatever the order. A call can be cancelled (its work stopped
// through its token, nothing ever written for it) and can report progress while it runs.
// The calls that need no network are answered at once, never queued behind the others.
#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools.hpp"

namespace discovery::mcp {

// Writes whole lines, one at a time, from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}

  // The line and a line feed, flushed. After a failed write, or once closed, nothing more
  // is written.
  void write(std::string_view line);
  // The same, when `still_wanted` (asked under the writer's lock, just before the write)
  // says so: a cancel read before the line goes out always wins.
  void write_if(std::string_view line, const std::function<bool()>& still_wanted);
  // For the server that stops reading: calls abandoned then may still finish, but must not
  // write to a stream its caller may already have destroyed.
  void close();
  // Why the first failed write failed, if one did.
  [[nodiscard]] std::optional<std::string> failure() const;
  [[nodiscard]] bool failed() const { return failed_.load(); }
  // Called once, by the thread whose write failed, under the writer's lock: it must take no
  // lock of its own (it wakes the reader).
  void on_failure(std::function<void()> notify);

 private:
  void write_locked(std::string_view line);

  std::ostream& out_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::atomic<bool> failed_ = false;
  std::function<void()> notify_;
  bool closed_ = false;
};

// Enough for a host's parallel searches; more wait their turn in a bounded queue while
// reading goes on, and beyond it a call is turned away at once.
inline constexpr std::size_t kMaxRunningCalls = 8;
inline constexpr std::size_t kMaxWaitingCalls = 64;

struct CallRequest {
  nlohmann::json id;
  std::string name;
  nlohmann::json arguments;
  std::optional<nlohmann::json> progress_token;
  bool structured = false;  // the result carries structuredContent
  bool modern = false;      // the result carries what every modern result carries
};

// Whether a call is answered without the network (the status report, a magnet link given
// as the address to extract from): such a call is run where it is read.
bool needs_no_network(const CallRequest& request);

class CallRunner {
 public:
  CallRunner(std::shared_ptr<LineWriter> writer, ToolOperations ops, std::size_t max_running = kMaxRunningCalls,
             std::size_t max_waiting = kMaxWaitingCalls);
  // Cancels every open call; the workers end once their calls return.
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Queues the call for a worker, or answers it at once: a call that needs no network, and
  // one that finds the queue full ("server busy: …"). `state` must outlive every call (it
  // does: the process ends first).
  void start(const DiscoveryState& state, CallRequest request);

  // Stops a call that has not answered yet: its token is cancelled, it leaves the queue,
  // and neither its response nor any more progress is written. False when no such call is
  // open (unknown, answered or cancelled already).
  bool cancel(const nlohmann::json& id);

  // Whether a started call is still owed an answer.
  [[nodiscard]] bool busy() const;

  // Waits until every started call has answered or was cancelled, or a write failed.
  void wait_idle();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // shared with the workers, which may outlive this
};

}  // namespace discovery::mcp
