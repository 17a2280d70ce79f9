#pragma once
// Bounded waits that also end when an outer piece of work is abandoned: the torrent
// passes start work of their own (one catalogue index, one magnet look-up) and must stop
// waiting for it, and cancel it, as soon as their own caller gives up on them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "net/cancel.hpp"
#include "net/task.hpp"

namespace discovery {

inline constexpr std::chrono::milliseconds kOuterCancelPoll{20};

// Runs `work` on its own thread with its own token. Returns its value, or nothing once
// `deadline` passes or `outer` is cancelled; the work's token is then cancelled and the
// thread, which owns everything it uses, finishes on its own.
template <class T>
std::optional<T> run_linked(std::function<T(const net::CancelToken&)> work, net::Clock::time_point deadline,
                            const net::CancelToken& outer) {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    net::CancelToken token;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)]() mutable {
    T value = work(state->token);
    {
      std::lock_guard lock(state->mutex);
      state->value.emplace(std::move(value));
    }
    state->ready.notify_all();
  }).detach();

  std::unique_lock lock(state->mutex);
  while (!state->value) {
    const auto now = net::Clock::now();
    if (now >= deadline || outer.cancelled()) {
      state->token.cancel();
      return std::nullopt;
    }
    state->ready.wait_until(lock, std::min(deadline, now + kOuterCancelPoll));
  }
  return std::move(state->value);
}

}  // namespace discovery
