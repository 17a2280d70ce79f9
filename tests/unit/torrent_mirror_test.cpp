// The mirror pass against fake mirrors: route order and labels, falling through routes,
// the entry budget, the filter and the per-entry time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/fake_http_server.hpp"
#include "net/task.hpp"
#include "torrent/mirror_search.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using namespace std::chrono_literals;

// Builds a result page with count rows. The label appears in each link and title, so a result
// shows which mirror it came from: "good" with one row links to /t/good0.
std::string rows_page(const std::string& label, int count) {
  std::string html = "<table><tbody>";
  for (int i = 0; i < count; ++i) {
    html += "<tr><td><a href=\"/t/" + label + std::to_string(i) + "\">Ubuntu " + label + " " + std::to_string(i) +
            "</a></td><td>1.2GB</td></tr>";
  }
  return html + "</tbody></table>";
}

// Builds a catalogue entry with a path template, so its pages are read as table rows. The name is
// "Name " plus the id, which lets the filter test match by either; id is copied and not moved
// because it is used twice.
TorrentProvider index(std::string id, std::vector<std::string> clearnet, std::vector<std::string> proxy = {},
                      std::vector<std::string> onion = {}) {
  return TorrentProvider{{SearchStyleKind::Template, "/search/{query}/1/"}, id, "Name " + id,
                         std::move(clearnet), std::move(proxy), std::move(onion)};
}

class MirrorSearch : public ::testing::Test {
 protected:
  // Gives each test a fresh direct transport without Tor. A fatal failure in here makes the test
  // body be skipped, so the tests can rely on context_ being filled.
  void SetUp() override {
    testing::clear_proxy_environment();
    net::ClientConfig config;
    config.user_agent = "test-agent";
    config.timeout = 5s;
    auto client = net::HttpClient::create(config);
    ASSERT_TRUE(client.has_value());
    transport_.emplace(TransportLayer{std::move(*client), std::nullopt, std::nullopt, false});
    context_.transport = &*transport_;
    // Shorter than the client's own limit of five seconds, so the time allowed for an entry runs
    // out first.
    context_.provider_timeout = 2s;
  }

  // Paths as "<mirror prefix>/search/...": the first segment names the mirror.
  static std::string mirror_of(const FakeRequest& request) {
    // The search starts at 1 to skip the leading slash. In /good/search/ubuntu/1/ the next slash
    // is at 5, so four characters from position 1 give "good".
    const auto end = request.path.find('/', 1);
    return request.path.substr(1, end - 1);
  }
  // Lists the mirrors in the order their requests were recorded, so tests can check the order of
  // the routes and not just their number.
  std::vector<std::string> mirrors_asked(const FakeHttpServer& server) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(mirror_of(r));
    return out;
  }

  // The context keeps a pointer to this object, so changes made through transport_ are seen by the
  // search. It is declared first and is thus destroyed after the context.
  std::optional<TransportLayer> transport_;
  MirrorSearchContext context_;
};

TEST_F(MirrorSearch, RoutesAreProxiesThenDirectMirrorsLabelledByDoh) {
  std::vector<std::string> looked_up;
  // Stands in for the DNS lookup with four outcomes: an address different from the host, the host
  // itself because it is already an address, an empty list and an error. The first alone earns the
  // label clearnet-doh; the other three leave the mirror in use as plain clearnet. The host is
  // passed with its port.
  context_.resolve_host = [&](std::string_view host, const net::CancelToken&) -> Result<std::vector<std::string>> {
    looked_up.emplace_back(host);
    if (host == "doh.example:8443") return std::vector<std::string>{"203.0.113.7"};
    if (host == "203.0.113.9") return std::vector<std::string>{"203.0.113.9"};
    if (host == "empty.example") return std::vector<std::string>{};
    return fail("no answer");
  };
  const auto provider = index("idx",
                              {"https://doh.example:8443/x", "https://203.0.113.9", "https://empty.example",
                               "https://broken.example"},
                              {"https://proxy.example/idx"}, {"http://onion.example.onion"});
  auto routes = build_provider_routes(provider, context_, /*use_tor=*/true);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : routes) {
    got.emplace_back(r.base_url, r.route);
    EXPECT_FALSE(r.tor);
  }
  // No Tor available: no onion route even with use_tor.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"https://proxy.example/idx", "proxy"},
                                                                   {"https://doh.example:8443/x", "clearnet-doh"},
                                                                   {"https://203.0.113.9", "clearnet"},
                                                                   {"https://empty.example", "clearnet"},
                                                                   {"https://broken.example", "clearnet"}}));
  // The proxy is not in this list: lookups are made for the direct mirrors, in their order.
  EXPECT_EQ(looked_up,
            (std::vector<std::string>{"doh.example:8443", "203.0.113.9", "empty.example", "broken.example"}));

  // The context points at this same layer, so the change takes effect without rebuilding it.
  transport_->tor_available = true;
  routes = build_provider_routes(provider, context_, /*use_tor=*/true);
  ASSERT_EQ(routes.size(), 6u);
  // With Tor available, the onion route goes ahead of the proxies and direct mirrors.
  EXPECT_EQ(routes[0].route, "onion");
  EXPECT_TRUE(routes[0].tor);
  // An onion route needs both Tor and the caller's consent, so withdrawing use_tor brings back the
  // five other routes.
  EXPECT_EQ(build_provider_routes(provider, context_, /*use_tor=*/false).size(), 5u);
}

TEST_F(MirrorSearch, RoutesFallThroughUntilOneHasResults) {
  // One server plays several mirrors, told apart by the first segment of the path.
  FakeHttpServer server([](const FakeRequest& request) {
    const std::string mirror = mirror_of(request);
    if (mirror == "down") return FakeResponse::html("oops", 500);
    if (mirror == "empty") return FakeResponse::html("<p>nothing</p>");
    return FakeResponse::html(rows_page(mirror, 3));
  });
  // The proxies are the second list but are asked first. So "down" fails, "empty" has no rows,
  // "good" answers, and "later" is not asked.
  const auto provider = index("idx", {server.url("/good"), server.url("/later")}, {server.url("/down"), server.url("/empty")});
  auto results = search_single_provider(provider, context_, "ubuntu", 10, false, false);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  EXPECT_EQ(mirrors_asked(server), (std::vector<std::string>{"down", "empty", "good"}));
  ASSERT_EQ(results->size(), 3u);
  // The page's link is /t/good0, and the mirror's own path is put in front of it, so links from a
  // mirror below a host's root stay on that mirror.
  EXPECT_EQ((*results)[0].url, server.url("/good/t/good0"));
  EXPECT_EQ((*results)[0].via, "clearnet");
  EXPECT_EQ((*results)[0].source_url, server.url("/good/search/ubuntu/1/"));
  EXPECT_EQ((*results)[0].size, "1.2GB");

  // The last error wins; no error at all reads "returned no results".
  const auto failing = index("idx", {server.url("/empty")}, {server.url("/down")});
  // The proxy "down" is asked first and the empty page after it. An empty page does not clear the
  // error already noted.
  EXPECT_EQ(search_single_provider(failing, context_, "ubuntu", 10, false, false).error().message,
            "provider idx returned HTTP 500 Internal Server Error");
  const auto empty = index("idx", {server.url("/empty"), server.url("/empty")});
  EXPECT_EQ(search_single_provider(empty, context_, "ubuntu", 10, false, false).error().message,
            "provider idx returned no results");
}

TEST_F(MirrorSearch, ChallengePagesAreFailedRoutes) {
  // Cloudflare's check page, and a result page that carries Cloudflare's passive script.
  const std::string challenge =
      "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body><div id=\"cf-wrapper\">"
      "Checking your browser before accessing the site.</div><script>window._cf_chl_opt={cType:'managed'};</script>"
      "</body></html>";
  // Ordinary pages can carry this script too, so the word "challenge" in its address must not be
  // enough to reject a page.
  const std::string passive = "<script src=\"/cdn-cgi/challenge-platform/scripts/jsd/main.js\"></script>";
  FakeHttpServer server([&](const FakeRequest& request) {
    const std::string mirror = mirror_of(request);
    // The check page is sent in the same way as the result pages, without an error status, so its
    // content has to give it away.
    if (mirror == "challenge") return FakeResponse::html(challenge);
    if (mirror == "quiet") return FakeResponse::html("<p>nothing found</p>" + passive);
    return FakeResponse::html(rows_page(mirror, 2) + passive);
  });
  const auto results_after =
      search_single_provider(index("idx", {server.url("/good")}, {server.url("/challenge")}), context_, "ubuntu", 10,
                             false, false);
  ASSERT_TRUE(results_after.has_value()) << results_after.error().message;
  EXPECT_EQ(results_after->size(), 2u);  // the passive script is no challenge

  // The blocked route is the last error, also after an empty page; an empty page stays empty.
  EXPECT_EQ(search_single_provider(index("idx", {server.url("/quiet"), server.url("/challenge")}), context_, "ubuntu",
                                   10, false, false)
                .error()
                .message,
            "provider idx returned no results: blocked by a bot challenge page");
  EXPECT_EQ(search_single_provider(index("idx", {server.url("/quiet")}), context_, "ubuntu", 10, false, false)
                .error()
                .message,
            "provider idx returned no results");
}

TEST_F(MirrorSearch, YtsUsesTheJsonApi) {
  FakeHttpServer server([](const FakeRequest& request) {
    // An answer without data is valid JSON, so this mirror counts as empty and the search moves on
    // to the next one.
    if (mirror_of(request) == "nodata") return FakeResponse::json(R"({"status":"ok"})");
    // The raw string needs its own delimiter, because the text contains a closing bracket followed
    // by a quote, after 1950, which would end a plain one.
    return FakeResponse::json(R"json({"data":{"movies":[{"title_long":"Film (1950)","url":"https://y.example/f",
      "torrents":[{"hash":"ABC","seeds":3,"size":"1.1 GB"}]}]}})json");
  });
  // The style has no template here; the path of the API comes from the rules of the Yts style.
  TorrentProvider yts{{SearchStyleKind::Yts, ""}, "yts", "YTS", {server.url("/nodata"), server.url("/films")}, {}, {}};
  auto results = search_single_provider(yts, context_, "old film", 30, false, false);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  // The torrent in the answer has a hash and no link, so the magnet address is built from the
  // hash.
  EXPECT_EQ((*results)[0].magnet_links, std::vector<std::string>{"magnet:?xt=urn:btih:ABC"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The caller asked for 30 results, but the API address holds its limit to 20. The same address
  // is reported as the source of the result.
  EXPECT_EQ(requests[1].target, "/films/api/v2/list_movies.json?query_term=old%20film&limit=20");
  EXPECT_EQ((*results)[0].source_url, server.url("/films/api/v2/list_movies.json?query_term=old%20film&limit=20"));

  TorrentProvider no_data{{SearchStyleKind::Yts, ""}, "yts", "YTS", {server.url("/nodata"), server.url("/nodata")}, {}, {}};
  EXPECT_EQ(search_single_provider(no_data, context_, "x", 5, false, false).error().message,
            "provider yts returned no results");
}

TEST_F(MirrorSearch, CatalogueBudgetThresholdAndFilter) {
  // Each mirror answers with as many rows as its name says.
  FakeHttpServer server([](const FakeRequest& request) {
    const std::string mirror = mirror_of(request);
    // The number after the n is the row count, so the mirror e1n4 answers with four rows.
    return FakeResponse::html(rows_page(mirror, std::stoi(mirror.substr(mirror.find('n') + 1))));
  });
  // Makes one entry for each count, with a single mirror: {3, 4} gives e0 at /e0n3 and e1 at
  // /e1n4. With one mirror each, the number of requests equals the number of entries walked.
  auto catalog_of = [&](std::vector<int> counts) {
    std::vector<TorrentProvider> catalog;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      catalog.push_back(index("e" + std::to_string(i),
                              {server.url("/e" + std::to_string(i) + "n" + std::to_string(counts[i]))}));
    }
    return catalog;
  };

  // Without a filter at most four entries, however little they find.
  auto few = search_mirror_catalog(catalog_of({1, 1, 1, 1, 1, 1}), context_, "ubuntu", 10, std::nullopt, false, false);
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->size(), 4u);
  EXPECT_EQ(server.request_count(), 4u);

  // The walk stops once min(max, 20) results are in; the last entry counts whole.
  server.clear_requests();
  // The target is min(6, 20) = 6. The first entry brings 3 results and the second makes it 7, so
  // the other two are not asked, and the surplus result is not cut off.
  auto enough = search_mirror_catalog(catalog_of({3, 4, 9, 9}), context_, "ubuntu", 6, std::nullopt, false, false);
  ASSERT_TRUE(enough.has_value());
  EXPECT_EQ(enough->size(), 7u);
  EXPECT_EQ(server.request_count(), 2u);

  // A filter takes entries by id or name, in lower case, without the four-entry budget.
  server.clear_requests();
  // "mirror" matches no entry and does not disturb the others. The second value matches the name
  // "Name e5" once its spaces are removed and both are in lower case, and the third matches an id.
  const std::vector<std::string> filter = {"mirror", " NAME E5 ", "e1"};
  auto filtered = search_mirror_catalog(catalog_of({1, 2, 1, 1, 1, 3}), context_, "ubuntu", 10, filter, false, false);
  ASSERT_TRUE(filtered.has_value());
  // The order is that of the catalogue, not of the filter. Being the sixth entry does not keep e5
  // out, and the two together give 2 + 3 results.
  EXPECT_EQ(mirrors_asked(server), (std::vector<std::string>{"e1n2", "e5n3"}));
  EXPECT_EQ(filtered->size(), 5u);

  server.clear_requests();
  // A filter that matches nothing selects no entry at all. It does not fall back to the whole
  // catalogue, so no request is sent.
  auto none = search_mirror_catalog(catalog_of({1, 1}), context_, "ubuntu", 10,
                                    std::vector<std::string>{"mirror"}, false, false);
  EXPECT_EQ(none.error().message, "mirror catalog returned no results");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MirrorSearch, SlowEntryIsDroppedAfterItsOwnTimeOut) {
  FakeHttpServer server([](const FakeRequest& request) {
    if (mirror_of(request) == "slow") return FakeResponse::hanging();
    return FakeResponse::html(rows_page("fast", 2));
  });
  // Far below the client's limit of five seconds, so an end within the two seconds checked below
  // must come from this entry limit.
  context_.provider_timeout = 300ms;
  // The slow entry stands first, so the fast one can answer in time only if the walk gives up on
  // the first and goes on.
  std::vector<TorrentProvider> catalog = {index("slow", {server.url("/slow")}), index("fast", {server.url("/fast")})};
  const auto start = net::Clock::now();
  auto results = search_mirror_catalog(catalog, context_, "ubuntu", 10, std::nullopt, false, false);
  const auto elapsed = net::Clock::now() - start;
  ASSERT_TRUE(results.has_value()) << results.error().message;
  EXPECT_EQ(results->front().provider, "fast");
  EXPECT_LT(elapsed, 2s);

  // An abandoned walk stops at once.
  net::CancelToken cancel;
  // The token is cancelled before the search begins, so it has to be looked at before the first
  // request. The recorded requests are cleared because the earlier search left its own.
  cancel.cancel();
  server.clear_requests();
  EXPECT_FALSE(search_mirror_catalog(catalog, context_, "ubuntu", 10, std::nullopt, false, false, cancel).has_value());
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace discovery
