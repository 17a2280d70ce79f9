#pragma once
// Ending the process at once, without static destructors or exit handlers: abandoned work
// may still be running on other threads (inside libcurl, say), and nothing of it is wanted.
// A sanitizer build first runs LeakSanitizer's check, which _exit would skip along with
// the exit handlers: a leak is reported, and ends the process with the sanitizer's status.
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace discovery {

[[noreturn]] inline void end_process(int status) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace discovery
