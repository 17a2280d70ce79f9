#pragma once
// Tool calls that run side by side, as later revisions of the protocol allow: each call
// starts when it is read, on a thread of its own, with a bound on how many run at once;
// its response is written when it finishes, whatever the order. A call can be cancelled
// (its work stopped through its token, nothing ever written for it) and can report
// progress while it runs.
#include <cstddef>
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
  // For the server that stops reading: calls abandoned then may still finish, but must not
  // write to a stream its caller may already have destroyed.
  void close();
  // Why the first failed write failed, if one did.
  [[nodiscard]] std::optional<std::string> failure() const;

 private:
  std::ostream& out_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  bool closed_ = false;
};

// Enough for a host's parallel searches; more wait their turn while reading goes on.
inline constexpr std::size_t kMaxRunningCalls = 8;

struct CallRequest {
  nlohmann::json id;
  std::string name;
  nlohmann::json arguments;
  std::optional<nlohmann::json> progress_token;
  bool structured = false;  // the result carries structuredContent
  bool modern = false;      // the result carries what every modern result carries
};

class CallRunner {
 public:
  CallRunner(std::shared_ptr<LineWriter> writer, ToolOperations ops, std::size_t max_running = kMaxRunningCalls);

  // Starts the call. `state` must outlive every call (it does: the process ends first).
  void start(const DiscoveryState& state, CallRequest request);

  // Stops a call that has not answered yet: its token is cancelled, its slot is free at
  // once, and neither its response nor any more progress is written. False when no such
  // call is open (unknown, answered or cancelled already).
  bool cancel(const nlohmann::json& id);

  // Waits until every started call has answered or was cancelled.
  void wait_idle();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // shared with the calls' threads, which may outlive this
};

}  // namespace discovery::mcp
