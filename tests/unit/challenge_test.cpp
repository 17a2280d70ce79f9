// Bot challenge pages against real result pages: a block must never look like an empty
// search, and a real page must never look like a block.
#include "common/challenge.hpp"

#include <gtest/gtest.h>

#include "../support/fixture.hpp"

namespace discovery {
namespace {

// The samples are inline, so this test needs no fixture files. Each is a short fragment, some
// without html or body tags, so recognition has to work from a marker in the raw text and not from
// a complete page.
TEST(BotChallenge, RecognisesChallengeAndCaptchaPages) {
  for (std::string_view page : {
           "<html><head><title>Just a moment...</title></head><body>Checking</body></html>",
           "<script>window._cf_chl_opt={cType:'managed'};</script>",
           "<title>Attention Required! | Cloudflare</title>",
           "<form action=\"/captcha/verify\"><div class=\"h-captcha\"></div></form>",
           "<p>Checking your browser before accessing example.org.</p>",
       }) {
    EXPECT_TRUE(looks_like_bot_challenge(page)) << page;
  }
  // An empty body is not a challenge, and neither is a page that says it found nothing; both have
  // to stay distinct from a block.
  for (std::string_view page : {
           "",
           "<html><body><p>No results found for your search.</p></body></html>",
           // The passive Cloudflare script that real result pages carry.
           "<script>a.src='/cdn-cgi/challenge-platform/scripts/jsd/main.js';</script>",
       }) {
    EXPECT_FALSE(looks_like_bot_challenge(page)) << page;
  }
}

TEST(BotChallenge, RealPages) {
  // The macro introduces anomaly, the one page in this test expected to be a challenge; the paths
  // listed below must all come out negative.
  DISCOVERY_READ_SHARED_OR_SKIP(anomaly, "realpages/duckduckgo-html/ddgcli_anomaly-interstitial_2026.html");
  EXPECT_TRUE(looks_like_bot_challenge(anomaly));
  for (const char* path : {
           "realpages/duckduckgo-html/ddgcli_q-rust-programming_2026-04-14.body.html",
           "realpages/duckduckgo-lite/ddgcli_q-rust-programming_2026-04-14.body.html",
           "realpages/brave/starify-links_react-github_dom-excerpt.html",
           "realpages/1337x/search_Silo-S03E06_nomercy_2026-08.html",
           "realpages/thepiratebay/medusa_search_Arrow-S05E07_2019-02-15.html",
           "realpages/eztv/search_Silo-S03E06_nomercy_2026-08.html",
           "realpages/limetorrents/search_Silo-S03E06_nomercy_2026-08.html",
           "realpages/torrentgalaxy/search_Silo-S03E06_nomercy_2026-08.html",
           "realpages/torrentz2/search_Silo-S03E06_nomercy_2026-08.html",
       }) {
    // A page that cannot be read is passed over, so the loop judges just the fixtures present. The
    // check must come before page is dereferenced.
    auto page = testing::read_shared(path);
    if (!page) continue;
    EXPECT_FALSE(looks_like_bot_challenge(*page)) << path;
  }
}

}  // namespace
}  // namespace discovery
