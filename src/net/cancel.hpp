#pragma once
// Cancellation shared between whoever gives up on a piece of work and the work itself.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace discovery::net {

using Clock = std::chrono::steady_clock;

// Copies share one flag. Transfers watch it and end with an error once it is set; waits
// that take the token (`sleep_until`, a task's wait, a transfer's poll) wake at once.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  void cancel() const { state_->source.request_stop(); }
  [[nodiscard]] bool cancelled() const { return state_->source.stop_requested(); }

  // A new token that is cancelled as soon as this one is (at once if it already is);
  // cancelling the new one leaves this one alone. Nothing polls: the link is a callback
  // on this token, removed when the last copy of the new token goes.
  [[nodiscard]] CancelToken linked() const {
    CancelToken child;
    child.state_->link.emplace(state_->source.get_token(),
                               [source = child.state_->source]() mutable { source.request_stop(); });
    return child;
  }

  // For waits that must end on cancellation (std::condition_variable_any, std::stop_callback).
  [[nodiscard]] std::stop_token stop_token() const { return state_->source.get_token(); }

  // Sleeps until `deadline` unless cancelled first; false when cancelled.
  bool sleep_until(Clock::time_point deadline) const {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop_token(), deadline, [] { return false; });
    return !cancelled();
  }
  bool sleep_for(Clock::duration delay) const { return sleep_until(Clock::now() + delay); }

 private:
  struct State {
    std::stop_source source;
    // Set on linked tokens: forwards the parent's cancellation. Declared after `source`
    // so that it is removed from the parent before this token's flag goes.
    std::optional<std::stop_callback<std::function<void()>>> link;
  };
  std::shared_ptr<State> state_;
};

}  // namespace discovery::net
