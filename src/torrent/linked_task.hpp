#pragma once
// Bounded waits that also end when an outer piece of work is abandoned: the torrent
// passes start work of their own (one catalogue index, one magnet look-up) and must stop
// waiting for it, and cancel it, as soon as their own caller gives up on them.
#include <functional>
#include <optional>
#include <utility>

#include "net/cancel.hpp"
#include "net/task.hpp"

namespace discovery {

// Runs `work` on its own thread with a token linked to `outer`. Returns its value, or
// nothing once `deadline` passes or `outer` is cancelled; the work's token is then
// cancelled and the thread, which owns everything it uses, finishes on its own.
template <class T>
std::optional<T> run_linked(std::function<T(const net::CancelToken&)> work, net::Clock::time_point deadline,
                            const net::CancelToken& outer) {
  net::Task<T> task(std::move(work), outer.linked());
  return task.wait_until(deadline);
}

}  // namespace discovery
