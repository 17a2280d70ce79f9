// The process ends at once (no exit handlers), yet a sanitizer build still checks for
// leaks first: a block leaked on purpose before the end is reported.
#include "common/process_exit.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

namespace discovery {
namespace {

char* volatile planted = nullptr;

[[gnu::noinline]] void plant_leak() {
  planted = static_cast<char*>(std::malloc(4096));
  planted[0] = 'x';
  planted = nullptr;  // the only pointer to it is gone
}

TEST(ProcessExitDeathTest, EndsAtOnceAndASanitizerBuildReportsLeaks) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(7); });  // exit handlers do not run
        end_process(3);
      },
      ::testing::ExitedWithCode(3), "");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EXIT(
      {
        plant_leak();
        end_process(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "LeakSanitizer: detected memory leaks");
#else
  GTEST_SKIP() << "only sanitizer builds check for leaks";
#endif
}

}  // namespace
}  // namespace discovery
