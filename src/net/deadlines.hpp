#pragma once
// Several pieces of work at once, each under a deadline of its own: how a search runs its
// engines and how a torrent search runs its passes. The work is waited for earliest
// deadline first, so that each piece is cancelled at its own deadline whatever order the
// caller lists them in; what comes back after its deadline does not count.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "net/cancel.hpp"
#include "net/task.hpp"

namespace discovery::net {

// "<subject> exceeded <N>s timeout", N the time-out in whole seconds.
inline std::string exceeded_timeout_message(std::string_view subject, std::chrono::nanoseconds timeout) {
  return std::string(subject) + " exceeded " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s timeout";
}

template <class T>
struct DeadlineJob {
  std::function<Result<T>(const CancelToken&)> work;
  Clock::time_point deadline;
  std::string timeout_message;  // its outcome when the deadline passes first
};

// How run_by_deadlines runs its jobs besides their own deadlines.
struct DeadlineRun {
  // When a job whose own deadline is later than `cap` has not finished by `cap`, the
  // caller's own budget ran out first: every job still running is cancelled and nothing
  // is returned.
  Clock::time_point cap = Clock::time_point::max();
  // Called once every job is on its way and before any is waited for; it must return at
  // once (start work of its own on a thread), as the waits' deadlines do not move for it.
  std::function<void()> started;
  // The caller's token: the jobs' tokens are linked to it, and once it is cancelled the
  // run ends at once with nothing, as when `cap` passes.
  CancelToken cancel;
  // Called once for each job, with its index, when its work returns (on the job's thread,
  // possibly after the run returned) or when its deadline passes first, whichever is
  // earlier. It must be safe to call from any thread.
  std::function<void(std::size_t job)> settled;
};

// Starts every job on its own thread at once and returns their outcomes in the jobs'
// order. An exception escaping a job is its error "provider task failed: <what>". Nothing
// when the run's cap passed or its token was cancelled first (DeadlineRun).
template <class T>
std::optional<std::vector<Result<T>>> run_by_deadlines(std::vector<DeadlineJob<T>> jobs, DeadlineRun run = {}) {
  std::vector<std::optional<Result<T>>> outcomes(jobs.size());
  std::vector<std::pair<std::size_t, Task<Result<T>>>> running;
  running.reserve(jobs.size());
  // Each job is told settled once, by its thread or by the wait that gave up on it.
  auto told = std::make_shared<std::vector<std::once_flag>>(jobs.size());
  auto settle = [told, settled = run.settled](std::size_t index) {
    if (settled) std::call_once((*told)[index], settled, index);
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto guarded = [work = std::move(jobs[i].work), settle, i](const CancelToken& cancel) -> Result<T> {
      Result<T> outcome = fail("provider task failed");
      try {
        outcome = work(cancel);
      } catch (const std::exception& error) {
        outcome = fail(std::string("provider task failed: ") + error.what());
      } catch (...) {
      }
      settle(i);
      return outcome;
    };
    try {
      running.emplace_back(i, Task<Result<T>>(std::move(guarded), run.cancel.linked()));
    } catch (const std::exception& error) {  // no thread could be started
      outcomes[i].emplace(fail(std::string("provider task failed: ") + error.what()));
      settle(i);
    }
  }
  if (run.started) run.started();
  std::stable_sort(running.begin(), running.end(),
                   [&](const auto& a, const auto& b) { return jobs[a.first].deadline < jobs[b.first].deadline; });
  for (auto& [index, task] : running) {
    const DeadlineJob<T>& job = jobs[index];
    if (auto outcome = task.wait_until(std::min(job.deadline, run.cap))) {
      outcomes[index].emplace(std::move(*outcome));
    } else if (job.deadline <= run.cap && !run.cancel.cancelled()) {
      outcomes[index].emplace(fail(job.timeout_message));
      settle(index);
    } else {
      for (auto& other : running) other.second.cancel();
      return std::nullopt;
    }
  }
  std::vector<Result<T>> settled;
  settled.reserve(outcomes.size());
  for (auto& outcome : outcomes) settled.push_back(std::move(*outcome));
  return settled;
}

}  // namespace discovery::net
