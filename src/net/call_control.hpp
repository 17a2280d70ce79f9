#pragma once
// What whoever starts a long operation hands it besides its arguments: a token that stops
// it, and somewhere to say how far it got. The tool server gives each call its own; the
// command line gives none (a token nobody cancels, nobody listening).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "net/cancel.hpp"

namespace discovery::net {

struct ProgressUpdate {
  std::uint64_t progress = 0;  // steps done; grows with every update of one operation
  std::uint64_t total = 0;     // steps known so far
  std::string message;         // what the last step was
};

// Called from whichever thread finished a step, possibly after the operation returned.
using ProgressSink = std::function<void(const ProgressUpdate&)>;

struct CallControl {
  CancelToken cancel;
  ProgressSink progress;  // empty when nobody listens
};

// Counts the steps of an operation whose steps finish on several threads: each step
// reports the count so far under one lock, so the updates a listener sees strictly
// increase. Shared, because abandoned work may still finish a step after its operation
// returned.
class ProgressCounter {
 public:
  explicit ProgressCounter(ProgressSink sink) : sink_(std::move(sink)) {}

  static std::shared_ptr<ProgressCounter> for_call(const CallControl& control) {
    return std::make_shared<ProgressCounter>(control.progress);
  }

  // More steps are coming (a new pass of the same operation, say).
  void expect(std::uint64_t steps) {
    std::lock_guard lock(mutex_);
    total_ += steps;
  }

  void step(std::string message) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    ++done_;
    sink_(ProgressUpdate{done_, std::max(total_, done_), std::move(message)});
  }

 private:
  ProgressSink sink_;
  std::mutex mutex_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace discovery::net
