#pragma once
// Several pieces of work at once, each under a deadline of its own: how a search runs its
// engines and how a torrent search runs its passes. The work is waited for earliest
// deadline first, so that each piece is cancelled at its own deadline whatever order the
// caller lists them in; what comes back after its deadline does not count.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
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

// Starts every job on its own thread at once and returns their outcomes in the jobs'
// order. An exception escaping a job is its error "provider task failed: <what>". When a
// job whose own deadline is later than `cap` has not finished by `cap`, the caller's own
// budget ran out first: every job still running is cancelled and nothing is returned.
// `started`, when given, is called once every job is on its way and before any is waited
// for; it must return at once (start work of its own on a thread), as the waits' deadlines
// do not move for it.
template <class T>
std::optional<std::vector<Result<T>>> run_by_deadlines(std::vector<DeadlineJob<T>> jobs,
                                                       Clock::time_point cap = Clock::time_point::max(),
                                                       const std::function<void()>& started = {}) {
  std::vector<std::optional<Result<T>>> outcomes(jobs.size());
  std::vector<std::pair<std::size_t, Task<Result<T>>>> running;
  running.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto guarded = [work = std::move(jobs[i].work)](const CancelToken& cancel) -> Result<T> {
      try {
        return work(cancel);
      } catch (const std::exception& error) {
        return fail(std::string("provider task failed: ") + error.what());
      } catch (...) {
        return fail("provider task failed");
      }
    };
    try {
      running.emplace_back(i, Task<Result<T>>(std::move(guarded)));
    } catch (const std::exception& error) {  // no thread could be started
      outcomes[i].emplace(fail(std::string("provider task failed: ") + error.what()));
    }
  }
  if (started) started();
  std::stable_sort(running.begin(), running.end(),
                   [&](const auto& a, const auto& b) { return jobs[a.first].deadline < jobs[b.first].deadline; });
  for (auto& [index, task] : running) {
    const DeadlineJob<T>& job = jobs[index];
    if (auto outcome = task.wait_until(std::min(job.deadline, cap))) {
      outcomes[index].emplace(std::move(*outcome));
    } else if (job.deadline <= cap) {
      outcomes[index].emplace(fail(job.timeout_message));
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
