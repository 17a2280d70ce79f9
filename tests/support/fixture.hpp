#pragma once
// Small helpers shared by the unit tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "net/cancel.hpp"

namespace discovery::testing {

// A file under tests/fixtures, whole; an unreadable file fails the test.
inline std::string read_fixture(const std::string& relative_path) {
  std::ifstream file(std::string(DISCOVERY_TESTDATA_DIR) + "/" + relative_path, std::ios::binary);
  EXPECT_TRUE(file.good()) << relative_path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Third-party data (real pages of the services, conformance data) lives beside the
// repository in ../shared and is never copied into it. A file there, whole, or nothing
// when the folder or file is absent (a fresh clone without it).
inline std::optional<std::string> read_shared(const std::string& relative_path) {
  std::ifstream file(std::string(DISCOVERY_SHARED_DIR) + "/" + relative_path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reads a shared file into `var`, or skips the test with a message naming what is missing.
#define DISCOVERY_READ_SHARED_OR_SKIP(var, relative_path)                                           \
  std::string var;                                                                                  \
  if (auto discovery_shared_ = ::discovery::testing::read_shared(relative_path)) {                  \
    var = std::move(*discovery_shared_);                                                            \
  } else {                                                                                          \
    GTEST_SKIP() << "third-party data absent: ../shared/" << (relative_path)                       \
                 << " (a checkout without ../shared skips the tests that read it)";                 \
  }

// A token that is already cancelled: the request it rides on must not be sent.
inline net::CancelToken cancelled_token() {
  net::CancelToken token;
  token.cancel();
  return token;
}

}  // namespace discovery::testing
