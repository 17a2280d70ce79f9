/*
 * Checks how the magnet cache loads, prunes, rewrites and saves its JSON file, and how the data
 * directory follows from the environment. The fixture works in a directory named after the process
 * and the test; a test typically seeds the cache file as text, starts the cache on it, then
 * compares the object with the bytes left on disk. Seeding has to come before opening, because
 * loading and the start-up rewrite both happen inside create(). The parser is also run directly on
 * strings and a stream, without the fixture.
 */
#include "magnet/magnet_cache.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

namespace discovery {
namespace {

namespace fs = std::filesystem;

class MagnetCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test binaries running side by side out of each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) / ("magnet-cache-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; the directory is not made
    // again here, so create() starts from nothing unless a test seeds a file.
    fs::remove_all(dir_);
    // resolve_cache_root prefers this variable to the directory it is given, so a value inherited
    // from the shell could lead a test away from dir_.
    unsetenv("KOVRA_DATA_DIR");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "discovery" / "magnet_cache.json"; }
  std::string read_file() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and
  // closed before a test opens the cache on it.
  void write_file(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  // Returns null after recording a failure, since EXPECT_TRUE does not stop the test; the message
  // operand is evaluated only when the check fails, so error() is not touched on success.
  std::unique_ptr<MagnetCache> open() const {
    auto cache = MagnetCache::create(dir_);
    EXPECT_TRUE(cache) << cache.error().message;
    return cache ? std::move(*cache) : nullptr;
  }

  fs::path dir_;
};

TEST_F(MagnetCacheTest, FirstStartCreatesDirectoriesAndEmptyFile) {
  auto cache = open();
  EXPECT_EQ(read_file(), "{}");
  EXPECT_EQ(cache->size(), 0u);
}

// Broken JSON is not a start-up error: the content is given up and the file is replaced at once,
// not at the first set().
TEST_F(MagnetCacheTest, InvalidFileStartsEmptyAndIsRewritten) {
  write_file("{not json");
  auto cache = open();
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_EQ(read_file(), "{}");
}

// The third entry expires at the current second and must be gone, so an expiry equal to now
// already counts as expired. The other two have 1000 seconds left, far more than the test takes.
TEST_F(MagnetCacheTest, LoadsObjectAndArrayEntriesAndDropsExpired) {
  const std::uint64_t later = unix_now() + 1000;
  write_file(R"({"https://a.example/1": {"magnet": "magnet:?xt=urn:btih:A", "expires_at": )" + std::to_string(later) +
             R"(, "extra": 1}, "https://a.example/2": ["magnet:?xt=urn:btih:B", )" + std::to_string(later) +
             R"(], "https://a.example/3": {"magnet": "magnet:?xt=urn:btih:C", "expires_at": )" +
             std::to_string(unix_now()) + "}}");
  auto cache = open();
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->get("https://a.example/2"), "magnet:?xt=urn:btih:B");
  EXPECT_FALSE(cache->get("https://a.example/3"));
  auto on_disk = nlohmann::json::parse(read_file());
  EXPECT_EQ(on_disk.size(), 2u);
  EXPECT_EQ(on_disk["https://a.example/1"]["magnet"], "magnet:?xt=urn:btih:A");
  // Pins the layout as well as the content: two spaces of indentation per level, with "magnet" as
  // the first member.
  EXPECT_TRUE(read_file().find("\n  \"https://a.example/1\": {\n    \"magnet\"") != std::string::npos);
}

// Entry i expires at base + i, so trimming 600 entries to 512 drops the 88 that expire first, 0 to
// 87, and 88 is the first one kept. As text, ".../100" sorts before ".../88", so trimming by key
// order would not pass.
TEST_F(MagnetCacheTest, KeepsThe512ThatExpireLast) {
  nlohmann::json doc = nlohmann::json::object();
  const std::uint64_t base = unix_now() + 10'000;
  for (int i = 0; i < 600; ++i) {
    doc["https://x.example/" + std::to_string(i)] = {{"magnet", "magnet:?i=" + std::to_string(i)},
                                                     {"expires_at", base + i}};
  }
  write_file(doc.dump());
  auto cache = open();
  EXPECT_EQ(cache->size(), 512u);
  auto on_disk = nlohmann::json::parse(read_file());
  EXPECT_EQ(on_disk.size(), 512u);
  EXPECT_FALSE(on_disk.contains("https://x.example/87"));
  EXPECT_TRUE(on_disk.contains("https://x.example/88"));
}

TEST_F(MagnetCacheTest, SetReplacesAndWritesThrough) {
  auto cache = open();
  cache->set("https://a.example/1", "magnet:?one");
  cache->set("https://a.example/1", "magnet:?two");
  EXPECT_EQ(cache->size(), 1u);
  auto on_disk = nlohmann::json::parse(read_file());
  EXPECT_EQ(on_disk["https://a.example/1"]["magnet"], "magnet:?two");
  const auto expires = on_disk["https://a.example/1"]["expires_at"].get<std::uint64_t>();
  // The clock is read again after set() computed the expiry, so the stored value may lag a little
  // behind; five seconds are allowed for that, while the upper bound is exact.
  EXPECT_GE(expires, unix_now() + kMagnetTtlSeconds - 5);
  EXPECT_LE(expires, unix_now() + kMagnetTtlSeconds);
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(MagnetCacheTest, DataDirectoryFromEnvironment) {
  setenv("KOVRA_DATA_DIR", ("  " + dir_.string() + "  ").c_str(), 1);
  EXPECT_EQ(default_data_dir(), dir_);
  // The variable wins over the directory passed in, and its surrounding spaces are trimmed here
  // too.
  EXPECT_EQ(resolve_cache_root(fs::path("/elsewhere")), dir_ / "discovery");
  // A value of spaces only counts as absent, so the directory falls back to ".kovra" under HOME.
  setenv("KOVRA_DATA_DIR", "   ", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_data_dir(), fs::path("/home/someone/.kovra"));
  // A value that is not UTF-8 counts as absent for both the data directory and the root.
  setenv("KOVRA_DATA_DIR", (dir_.string() + "/latin1-\xe9").c_str(), 1);
  EXPECT_EQ(default_data_dir(), fs::path("/home/someone/.kovra"));
  EXPECT_EQ(resolve_cache_root(fs::path("/elsewhere")), fs::path("/elsewhere/discovery"));
  unsetenv("KOVRA_DATA_DIR");
}

TEST_F(MagnetCacheTest, StartUpRewritesOnlyAFileThatWouldChange) {
  const std::uint64_t later = unix_now() + 1000;
  const std::map<std::string, CacheEntry> entries{{"https://a.example/1", {"magnet:?xt=urn:btih:A", later}}};
  const std::string own_form = serialize_cache_file(entries);
  // Equal bytes cannot show whether the file was written again, but replacing it with a new file
  // changes the inode number. A failed stat gives 0.
  const auto inode = [&] {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  };

  write_file(own_form);
  const auto kept = inode();
  ASSERT_TRUE(open());
  EXPECT_EQ(inode(), kept) << "an unchanged file is not replaced";
  EXPECT_EQ(read_file(), own_form);

  // The same entries written another way are rewritten in the cache's own form.
  write_file(nlohmann::json::parse(own_form).dump());
  const auto compact = inode();
  ASSERT_TRUE(open());
  EXPECT_NE(inode(), compact);
  EXPECT_EQ(read_file(), own_form);
}

// "{}" is already what an empty cache would write, so only a check that the directory can be
// written makes create() fail here, at start-up instead of at a later set().
TEST_F(MagnetCacheTest, UnwritableDirectoryFailsEvenWhenNothingChanges) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  write_file("{}");
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto blocked = MagnetCache::create(dir_);
  // Write permission comes back before the assertions, because a failed ASSERT leaves the test and
  // TearDown could then not delete the file.
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("failed to write ")) << blocked.error().message;
}

TEST(MagnetCacheFile, ReadsAsAParsedDocumentWould) {
  using Entries = std::map<std::string, CacheEntry>;
  const auto entries = [](std::initializer_list<std::tuple<const char*, const char*, std::uint64_t>> list) {
    Entries out;
    for (const auto& [key, magnet, expires] : list) out[key] = CacheEntry{magnet, expires};
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    // No value means the whole text is refused, which differs from an empty map, the result for a
    // valid "{}".
    std::optional<Entries> expected;
  };
  // An entry is judged by its last value only: "b" may first be malformed and then valid, while a
  // valid "a" followed by a malformed one refuses the whole text. The oversized expiry is 2^64,
  // one more than a 64-bit unsigned integer holds.
  const Case cases[] = {
      {"both forms, other members and nested values ignored",
       R"({"a": {"x": [1, {"magnet": 2}], "magnet": "m1", "expires_at": 7, "y": {"expires_at": "no"}}, "b": ["m2", 8]})",
       entries({{"a", "m1", 7}, {"b", "m2", 8}})},
      {"a key written twice counts with its last value",
       R"({"a": ["old", 1], "a": {"magnet": "new", "expires_at": 2}, "b": {"magnet": 1}, "b": ["m", 3]})",
       entries({{"a", "new", 2}, {"b", "m", 3}})},
      {"a valid entry replaced by an invalid one", R"({"a": ["m", 1], "a": ["m"]})", std::nullopt},
      {"a member written twice counts with its last value",
       R"({"a": {"magnet": 5, "magnet": "m", "expires_at": 1, "expires_at": 2}})", entries({{"a", "m", 2}})},
      {"a member whose last value is of the wrong kind", R"({"a": {"magnet": "m", "expires_at": 1, "magnet": null}})",
       std::nullopt},
      {"an array entry of three elements", R"({"a": ["m", 1, 2]})", std::nullopt},
      {"an array entry whose elements are swapped", R"({"a": [1, "m"]})", std::nullopt},
      {"an expiry that is not a whole number of seconds", R"({"a": ["m", 1.0]})", std::nullopt},
      {"a negative expiry", R"({"a": ["m", -1]})", std::nullopt},
      {"an expiry past the largest whole number", R"({"a": ["m", 18446744073709551616]})", std::nullopt},
      {"an entry that is text", R"({"a": "magnet:?xt=urn:btih:A"})", std::nullopt},
      {"a file that is an array", R"([["m", 1]])", std::nullopt},
      {"a file that is text", R"("{}")", std::nullopt},
      {"text after the object", R"({} {})", std::nullopt},
      {"an empty object", "{}", Entries{}},
  };
  for (const auto& c : cases) {
    const auto read = parse_cache_file(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
    if (!read) continue;
    // Equal sizes together with each expected key being found rule out extra entries.
    ASSERT_EQ(read->size(), c.expected->size()) << c.name;
    for (const auto& [key, entry] : *c.expected) {
      ASSERT_TRUE(read->contains(key)) << c.name << ": " << key;
      EXPECT_EQ(read->at(key).magnet, entry.magnet) << c.name;
      EXPECT_EQ(read->at(key).expires_at, entry.expires_at) << c.name;
    }
  }

  // Given the time, entries that expire by then are left out as they are read; a key whose
  // last value has expired is left out even when an earlier one has not.
  std::istringstream file(R"({"a": ["m", 10], "b": ["m", 11], "c": ["m", 99], "c": ["m", 5]})");
  // At time 10, "a" expires exactly now and goes, "b" at 11 stays, and "c" goes because its last
  // value, 5, outweighs the earlier 99.
  const auto live = read_cache_file(file, 10);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->size(), 1u);
  EXPECT_TRUE(live->contains("b"));
}

TEST_F(MagnetCacheTest, UncreatableDirectoryIsAnError) {
  write_file("{}");
  auto blocked = MagnetCache::create(file());  // a regular file cannot hold a directory
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().message.empty());
}

}  // namespace
}  // namespace discovery

namespace discovery {
namespace {

// Whatever stands at the cache file's path, start-up neither blocks nor throws: a directory
// makes the start-up rewrite fail with an error naming the path; anything else that is not
// a regular file is an unreadable cache, replaced by a regular file holding "{}".
TEST_F(MagnetCacheTest, WhatIsNotARegularFileIsNeverRead) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
  };
  // Opening a pipe for reading blocks until a writer comes, and /dev/zero never ends, so merely
  // trying to read these would hang start-up.
  const std::vector<Case> cases = {
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a named pipe without a writer", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to a device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a socket",
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a fixed array; the strict comparison leaves room for the terminating zero
         // that strcpy writes.
         ASSERT_LT(at.string().size(), sizeof(address.sun_path));
         std::strcpy(address.sun_path, at.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
       }},
      {"a link to itself", [](const fs::path& at) { fs::create_symlink(at.filename(), at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(file().parent_path());
    c.make(file());
    // On a thread of its own, so that a start-up that blocks fails here instead of hanging.
    auto started = std::make_shared<std::promise<Result<std::unique_ptr<MagnetCache>>>>();
    auto outcome = started->get_future();
    // Detached, since a blocked thread could not be joined. It shares ownership of the promise and
    // copies the directory, so it may outlive the test without touching the fixture. An exception
    // from create() would end the process, as nothing here catches it.
    std::thread([started, dir = dir_] { started->set_value(MagnetCache::create(dir)); }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "start-up blocked";
    auto cache = outcome.get();
    if (c.what == "a directory") {
      ASSERT_FALSE(cache);
      EXPECT_NE(cache.error().message.find(file().string()), std::string::npos) << cache.error().message;
      continue;
    }
    ASSERT_TRUE(cache) << cache.error().message;
    EXPECT_EQ((*cache)->size(), 0u);
    // symlink_status does not follow links, so the link itself must have been replaced, not
    // written through to its target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(read_file(), "{}");
  }
}

}  // namespace
}  // namespace discovery
