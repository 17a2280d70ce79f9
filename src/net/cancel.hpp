#pragma once
#include <atomic>
#include <memory>

namespace discovery::net {

// Shared flag that abandons in-flight work: transfers check it from their progress
// callback and end with an error once it is set.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace discovery::net
