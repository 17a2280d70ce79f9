#pragma once
// Small helpers shared by the unit tests.
#include <gtest/gtest.h>

#include <fstream>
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

// A token that is already cancelled: the request it rides on must not be sent.
inline net::CancelToken cancelled_token() {
  net::CancelToken token;
  token.cancel();
  return token;
}

}  // namespace discovery::testing
