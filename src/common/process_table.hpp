#pragma once
// What one process remembers between calls, keyed by text (a service address): a map
// under a mutex. Tables are made once with `ProcessTable<T>::global<Tag>()` and never
// destroyed, because calls abandoned by a time-out may still write after main returns.
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace discovery {

template <class Value>
class ProcessTable {
 public:
  // The one table of this Value for the given tag type.
  template <class Tag>
  static ProcessTable& global() {
    static auto* table = new ProcessTable();
    return *table;
  }

  // Runs `use` on the entries under the mutex; never call it around a network wait.
  template <class Use>
  auto with(Use&& use) {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(entries_);
  }

 private:
  ProcessTable() = default;
  std::mutex mutex_;
  std::map<std::string, Value> entries_;
};

}  // namespace discovery
