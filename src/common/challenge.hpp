#pragma once
// Recognises the pages services send a client they take for a robot instead of an answer:
// DuckDuckGo's "anomaly" challenge, Brave's captcha, Cloudflare's browser check and block
// pages. Such a page parses as "no results", which a user cannot tell from an empty search.
//
// Only ask after a page gave no results: ordinary result pages may carry the same scripts
// (Cloudflare serves its background check script on normal pages too).
#include <string_view>

namespace discovery {

// Appended to a provider's "returned no results" message when the page was a challenge.
inline constexpr std::string_view kBlockedByChallenge = "blocked by a bot challenge page";

// True when the body is recognisably a bot challenge, captcha or rate-limit page.
bool looks_like_bot_challenge(std::string_view body);

}  // namespace discovery
