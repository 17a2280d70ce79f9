// Nesting limits of every JSON the program reads: the scan that refuses too deep a text
// (strings, escapes, the exact limit, the position it names), and each reader turning a
// too-deep answer into that reader's own error instead of a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "magnet/magnet_cache.hpp"
#include "common/json.hpp"
#include "common/settings.hpp"
#include "doh/doh.hpp"
#include "providers/searx.hpp"
#include "providers/wikipedia.hpp"
#include "torrent/yts.hpp"
#include "torrent/archive.hpp"

namespace discovery {
namespace {

constexpr std::string_view kTooDeep = "syntax error while parsing value - nesting deeper than 512 levels";

// The reader's description for a text refused at the given line and column.
std::string too_deep_at(std::size_t line, std::size_t column) {
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         std::string(kTooDeep);
}

// What check_json_depth says about a text: nothing when it passes, else its description.
std::optional<std::string> depth_verdict(const std::string& text) {
  try {
    check_json_depth(text);
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return describe_json_error(e);
  }
}

std::string brackets(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> verdict;
  };
  std::string objects_512;
  for (int i = 0; i < 511; ++i) objects_512 += R"({"k":)";
  objects_512 += "{}" + std::string(511, '}');
  const std::vector<Case> cases = {
      {"512 arrays", brackets(512), std::nullopt},
      {"513 arrays", brackets(513), too_deep_at(1, 513)},
      {"512 objects", objects_512, std::nullopt},
      {"one more object", "[" + objects_512 + "]", too_deep_at(1, 1 + 511 * 5 + 1)},
      {"closed levels are given back", brackets(400) + "," + brackets(400), std::nullopt},
      {"brackets inside a string", R"([")" + std::string(100'000, '[') + R"("])", std::nullopt},
      {"after an escaped quote the string goes on", R"(["\")" + std::string(1000, '{') + R"("])", std::nullopt},
      {"an escaped backslash ends before the quote", R"(["\\",)" + brackets(600) + "]", too_deep_at(1, 6 + 512)},
      {"a unicode escape of a quote is text", R"(["\u0022)" + std::string(1000, '[') + R"("])", std::nullopt},
      {"lines and columns as the reader counts them", "\n\n  " + brackets(600), too_deep_at(3, 2 + 513)},
      {"a newline inside a string counts as a line", "[\"a\nb\",\n" + brackets(600) + "]", too_deep_at(3, 512)},
  };
  for (const auto& c : cases) EXPECT_EQ(depth_verdict(c.text), c.verdict) << c.name;

  // At the limit the whole value is read, and written back, intact.
  EXPECT_EQ(parse_json(brackets(512)).dump(), brackets(512));
}

// Each reader of outside JSON, given an answer nested 100,000 deep behind `prefix`.
TEST(JsonDepth, EveryReaderTurnsTooDeepIntoItsOwnError) {
  struct Case {
    std::string reader;
    std::string prefix;  // the objects the arrays sit in
    std::function<std::string(const std::string&)> error_of;
    std::string message_start;  // the reader's own words before the JSON reader's
  };
  const std::vector<Case> cases = {
      {"searxng", R"({"results":)",
       [](const std::string& body) { return providers::parse_searx_response(body, "https://searx.example", 10).error().message; },
       ""},
      {"wikipedia", R"({"query":{"search":)",
       [](const std::string& body) {
         return providers::wikipedia::parse_results(body, 5, "https://en.wikipedia.org").error().message;
       },
       ""},
      {"dns over https", R"({"Answer":)",
       [](const std::string& body) { return parse_doh_answers(body).error().message; }, ""},
      {"endpoints setting", R"({"torrent_indexes":)",
       [](const std::string& body) { return Settings::from_value(body).error().message; },
       "invalid KOVRA_DISCOVERY_ENDPOINTS: "},
      {"internet archive", R"({"response":)",
       [](const std::string& body) {
         return parse_archive_results(body, "https://archive.org", "https://archive.org/advancedsearch.php", 10)
             .error()
             .message;
       },
       "Archive provider returned invalid JSON: "},
      {"yts", R"({"data":)",
       [](const std::string& body) {
         return parse_yts_results(body, "yts", "https://yts.example", "https://yts.example/api", "clearnet", 10)
             .error()
             .message;
       },
       "error decoding YTS response: "},
  };
  for (const auto& c : cases) {
    const auto prefix_depth = static_cast<std::size_t>(std::count(c.prefix.begin(), c.prefix.end(), '{'));
    const std::string deep = c.prefix + brackets(100'000) + std::string(prefix_depth, '}');
    // The bracket that opens level 513 is the one named.
    const std::size_t column = c.prefix.size() + (513 - prefix_depth);
    EXPECT_EQ(c.error_of(deep), c.message_start + too_deep_at(1, column)) << c.reader;
  }
}

TEST(JsonDepth, TooDeepMagnetCacheFileStartsEmptyAndIsRewritten) {
  const std::string deep = R"({"https://a.example/1":)" + brackets(100'000) + "}";
  EXPECT_FALSE(parse_cache_file(deep).has_value());

  const auto dir = std::filesystem::temp_directory_path() / ("kovra-depth-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "discovery");
  std::ofstream(dir / "discovery" / "magnet_cache.json") << deep;
  ::unsetenv(std::string(kDataDirVariable).c_str());
  auto cache = MagnetCache::create(dir);
  ASSERT_TRUE(cache.has_value()) << cache.error().message;
  EXPECT_EQ((*cache)->size(), 0u);
  std::ifstream file(dir / "discovery" / "magnet_cache.json");
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str(), "{}");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace discovery
