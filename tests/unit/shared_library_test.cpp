// Libraries loaded on first use: a missing library or function becomes one clear error,
// raised on every use and never a call through a null pointer; a complete one is usable.
#include "common/shared_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace discovery {
namespace {

// Table of function pointers filled by the bind callback. Both start as null, so a pointer that
// was not bound cannot look usable; the second is bound to a symbol name that the library does not
// have.
struct MathFunctions {
  double (*cosine)(double) = nullptr;
  double (*missing)(double) = nullptr;
};

TEST(SharedLibrary, FailuresNameTheLibraryAndThrowOnEveryUse) {
  struct Case {
    const char* soname;
    bool bind_missing;
    std::string expected_start;
    std::string expected_detail;
  };
  const Case cases[] = {
      {"libdiscovery-no-such-library.so.0", false, "cannot load no-such: ", "libdiscovery-no-such-library.so.0"},
      {"libm.so.6", true, "cannot load libm: ", "undefined symbol: discovery_no_such_function"},
  };
  for (const auto& c : cases) {
    // Counts the callback runs: none when the library cannot be opened, one when it opens and a
    // symbol is then missing.
    int bind_calls = 0;
    const auto library = load_library<MathFunctions>(
        c.bind_missing ? "libm" : "no-such", c.soname, [&](SharedLibrary& lib, MathFunctions& f) {
          ++bind_calls;
          lib.bind(f.cosine, "cos");
          if (c.bind_missing) lib.bind(f.missing, "discovery_no_such_function");
        });
    EXPECT_EQ(bind_calls, c.bind_missing ? 1 : 0) << c.soname;
    // The start and one telling detail are compared, which leaves the rest of the wording free.
    EXPECT_TRUE(library.error.starts_with(c.expected_start)) << library.error;
    EXPECT_NE(library.error.find(c.expected_detail), std::string::npos) << library.error;
    // Two rounds show that get() throws on a repeated use as well, with the same text that
    // load_library stored in error.
    for (int use = 0; use < 2; ++use) {
      try {
        library.get();
        ADD_FAILURE() << c.soname << ": no exception";
      } catch (const LibraryUnavailable& error) {
        EXPECT_EQ(error.what(), library.error);
      }
    }
  }
}

TEST(SharedLibrary, CompleteLibraryIsCalledThroughItsTable) {
  const auto library = load_library<MathFunctions>(
      "libm", "libm.so.6", [](SharedLibrary& lib, MathFunctions& f) { lib.bind(f.cosine, "cos"); });
  // Stops the test here on a failed load, as get() would throw in that case.
  ASSERT_EQ(library.error, "");
  // The cosine of zero is exactly 1, so comparing doubles for equality is sound.
  EXPECT_EQ(library.get().cosine(0.0), 1.0);
}

}  // namespace
}  // namespace discovery
