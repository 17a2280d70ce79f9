#pragma once
// Plain threads with bounded waits. Work that runs past its time-out is abandoned: its
// token is cancelled and its result dropped; the thread owns everything it uses.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "net/cancel.hpp"

namespace discovery::net {

// now + limit, saturating instead of overflowing for huge limits.
inline Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  const auto now = Clock::now();
  if (limit <= Clock::duration::zero()) return now;
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

// Every thread that allocates would get a heap arena of its own (up to eight per core),
// each first touched page by page; a search runs a dozen short threads that mostly wait on
// sockets, so they share one arena per core and reuse each other's freed memory. Set when
// the first task starts, so that commands that start none do not pay for it.
inline void share_heap_arenas() {
  static const bool once = [] {
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
    return true;
  }();
  (void)once;
}

template <class T>
class Task {
 public:
  // Starts `work` on its own thread with its own token.
  explicit Task(std::function<T(const CancelToken&)> work) : Task(std::move(work), CancelToken()) {}
  // Starts `work` with the given token. Pass `outer.linked()` for work that must also
  // stop, and stop being waited for, as soon as `outer` is cancelled.
  Task(std::function<T(const CancelToken&)> work, CancelToken token)
      : state_(std::make_shared<State>(std::move(token))) {
    auto state = state_;
    auto body = [state, work = std::move(work)]() mutable {
      T value = work(state->token);
      {
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
        state->finished = Clock::now();
      }
      state->ready.notify_all();
    };
    share_heap_arenas();
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      // No thread to be had: do the work here rather than let the error escape.
      body();
    }
  }

  // The work's value if it finished by `deadline`. Otherwise (the deadline passed, or the
  // token was cancelled first) the token is cancelled and nothing is returned: a value
  // that turns up after its deadline does not count, even when nobody was waiting then.
  std::optional<T> wait_until(Clock::time_point deadline) {
    {
      std::unique_lock lock(state_->mutex);
      auto done = [&] { return state_->value.has_value(); };
      const bool ready = deadline == Clock::time_point::max()
                             ? state_->ready.wait(lock, state_->token.stop_token(), done)
                             : state_->ready.wait_until(lock, state_->token.stop_token(), deadline, done);
      if (ready && state_->finished <= deadline) return std::move(state_->value);
    }
    state_->token.cancel();
    return std::nullopt;
  }
  std::optional<T> wait_for(std::chrono::nanoseconds limit) { return wait_until(deadline_after(limit)); }
  // Waits for the value however long it takes; cancellation does not end this wait.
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
    std::condition_variable_any ready;
    std::optional<T> value;
    Clock::time_point finished;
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
