// The two retry queries: relaxed (filler words out) and topic-focused.
#include "search/rewrite.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace discovery {
namespace {

struct Case {
  const char* query;
  std::optional<std::string> relaxed;
  std::optional<std::string> topic;
};

TEST(QueryRewrites, Table) {
  const std::string thirty = [] {
    std::string q;
    for (int i = 1; i <= 30; ++i) q += "word" + std::to_string(i) + " ";
    return q;
  }();
  for (const Case& c : std::initializer_list<Case>{
           {"cerca notizie sulla guerra a Gaza con analisi breve", "notizie guerra gaza",
            "gaza guerra cerca notizie sulla con analisi"},
           {"Hello", "Hello", "hello"},
           {"the war", "the war", "war the"},
           {"Israel, Gaza; Iran!", "israel gaza iran", "israel gaza iran"},
           {"", std::nullopt, std::nullopt},
           {"a b cd ef", std::nullopt, std::nullopt},
           // Fallback keeps the case and skips no stop word, but trims punctuation.
           {"Ricerca (Roma) su", "Ricerca Roma", "ricerca roma"},
           // Seven keywords at most, in keyword-list order; repeats of a query word count once.
           {"europe italy mare navale blocco hezbollah iran war guerra gaza gaza",
            "europe italy mare navale blocco hezbollah iran war guerra gaza",
            "gaza guerra war iran hezbollah blocco navale"},
           // Filling up skips words already picked and stops at seven.
           {"Gaza news news today gaza one two three four five", "gaza news news today gaza one two three four five",
            "gaza news today one two three four"},
       }) {
    EXPECT_EQ(relax_search_query(c.query), c.relaxed) << c.query;
    EXPECT_EQ(topic_focus_query(c.query), c.topic) << c.query;
  }
  EXPECT_EQ(relax_search_query(thirty), "word1 word2 word3 word4 word5 word6 word7 word8 word9 word10");
}

TEST(QueryRewrites, FallbackKeepsAtMostEightPieces) {
  // Only two non-stop words: the fallback takes the first 8 pieces of at least 3 bytes.
  EXPECT_EQ(relax_search_query("della delle degli della delle degli con per Roma Milano"),
            "della delle degli della delle degli con per");
}

TEST(QueryWords, LowerCasedTrimmedRepeatsKept) {
  EXPECT_EQ(query_words("ÀBC, àbc x \"quoted\""), (std::vector<std::string>{"àbc", "àbc", "quoted"}));
}

}  // namespace
}  // namespace discovery
