#pragma once
// Plain threads with bounded waits. Work that runs past its time-out is abandoned: its
// token is cancelled and its result dropped; the thread owns everything it uses.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/cancel.hpp"

namespace discovery::net {

using Clock = std::chrono::steady_clock;

// now + limit, saturating instead of overflowing for huge limits.
inline Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  const auto now = Clock::now();
  if (limit <= Clock::duration::zero()) return now;
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

template <class T>
class Task {
 public:
  // Starts `work` on its own thread with its own token.
  explicit Task(std::function<T(const CancelToken&)> work) : Task(std::move(work), CancelToken()) {}
  // Starts `work` with a token shared with the caller, so cancelling either side
  // (the caller's token, or a time-out here) abandons the work.
  Task(std::function<T(const CancelToken&)> work, CancelToken token)
      : state_(std::make_shared<State>(std::move(token))) {
    auto state = state_;
    auto body = [state, work = std::move(work)]() mutable {
      T value = work(state->token);
      {
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
      }
      state->ready.notify_all();
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      // No thread to be had: do the work here rather than let the error escape.
      body();
    }
  }

  // Waits until the work finished or `deadline` passed. On time-out the work's token is
  // cancelled and nothing is returned.
  std::optional<T> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_until(lock, deadline, [&] { return state_->value.has_value(); })) {
      state_->token.cancel();
      return std::nullopt;
    }
    return std::move(state_->value);
  }
  std::optional<T> wait_for(std::chrono::nanoseconds limit) { return wait_until(deadline_after(limit)); }
  T wait() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value.has_value(); });
    return std::move(*state_->value);
  }
  void cancel() const { state_->token.cancel(); }

 private:
  struct State {
    explicit State(CancelToken t) : token(std::move(t)) {}
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    CancelToken token;
  };
  std::shared_ptr<State> state_;
};

// Runs `work` with a time-out; nothing when it did not finish in time.
template <class T>
std::optional<T> run_with_timeout(std::chrono::nanoseconds limit,
                                  std::function<T(const CancelToken&)> work) {
  Task<T> task(std::move(work));
  return task.wait_for(limit);
}

}  // namespace discovery::net
