#include "common/challenge.hpp"

#include <array>
#include <string>

#include "common/text.hpp"

namespace discovery {
namespace {

// Markers that only challenge pages carry, compared in lower case. Cloudflare's passive
// "challenge-platform/scripts/jsd" script is deliberately absent: it rides on real pages.
constexpr std::array<std::string_view, 12> kMarkers = {
    "id=\"challenge-form\"",         // DuckDuckGo anomaly form, Cloudflare's older form
    "bots use duckduckgo too",        // DuckDuckGo anomaly text
    "anomaly-modal",                  // DuckDuckGo anomaly dialog
    "window._cf_chl_opt",             // Cloudflare managed challenge
    "/cdn-cgi/challenge-platform/h/", // Cloudflare challenge orchestration
    "cf-browser-verification",        // Cloudflare's older browser check
    "checking your browser before accessing",
    "<title>just a moment...</title>",
    "<title>attention required! | cloudflare</title>",
    "g-recaptcha",                    // reCAPTCHA widget
    "h-captcha",                      // hCaptcha widget
    "/captcha",                       // captcha forms and scripts (Brave's among them)
};

// Challenge pages are small; looking at the first part of a big page is enough.
constexpr std::size_t kScanBytes = 256 * 1024;

}  // namespace

bool looks_like_bot_challenge(std::string_view body) {
  const std::string lower = to_lower_ascii(body.substr(0, kScanBytes));
  for (auto marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace discovery
