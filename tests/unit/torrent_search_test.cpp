// The torrent search with its four passes replaced: what each pass is asked, gates,
// time-outs, the merge, de-duplication, order, the cut and the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "torrent/torrent_search.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using Links = std::vector<std::string>;

// Waits until cancelled (or a long while), as an unanswered request would.
void hang(const net::CancelToken& cancel) {
  // At most 500 steps of 10 ms, so about 5 s in all: a pass that is never cancelled still ends,
  // and a cancelled one returns within roughly one step.
  for (int i = 0; i < 500 && !cancel.cancelled(); ++i) std::this_thread::sleep_for(10ms);
}

// The passes run at the same time and log into one object, so each access takes the mutex. The
// pass lambdas hold a reference to it, so a Calls object has to outlive the passes made from it.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> log;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }
  // Which pass logs first changes from run to run, so tests compare a sorted copy and the log
  // itself keeps its arrival order. Entries begin with the pass name, which makes the sorted order
  // archive, magnets, mirror, nyaa, searx.
  std::vector<std::string> sorted() {
    std::lock_guard lock(mutex);
    auto out = log;
    std::sort(out.begin(), out.end());
    return out;
  }
};

// An empty url means "derive one from the title", so different titles give different URL keys in
// de-duplication. A test that needs a blank URL has to set the field afterwards. No info hash or
// seed count is set here.
TorrentSearchResult torrent(std::string title, std::string engine, Links magnets = {}, std::string url = "") {
  TorrentSearchResult r;
  r.title = title;
  r.url = url.empty() ? "https://x.example/" + title : url;
  r.engine = std::move(engine);
  r.magnet_links = std::move(magnets);
  return r;
}

// Carries no info hash of its own: one that shows up in a merged result was read from the magnet
// links. Seeds and leeches are the same on each row, so the seed count does not separate two
// catalogue rows in the order.
MirrorTorrentResult mirror_row(std::string title, Links magnets, std::optional<std::string> size = {}) {
  MirrorTorrentResult r;
  r.title = title;
  r.url = "https://m.example/" + title;
  r.content = "row " + title;
  r.provider = "1337x";
  r.via = "clearnet-doh";
  r.source_url = "https://m.example/search";
  r.magnet_links = std::move(magnets);
  r.size = std::move(size);
  r.seeds = 7;
  r.leeches = 2;
  return r;
}

// Hits start without magnet links, so a link on a merged SearXNG result comes from the magnets
// pass. Passing nullopt as the endpoint exercises the fallback for the source URL.
SearchResult searx_hit(std::string title, std::string engine, std::string via = "searx",
                       std::optional<std::string> endpoint = "https://searx.example") {
  SearchResult r;
  r.title = title;
  r.url = "https://s.example/" + title;
  r.content = "hit " + title;
  r.engine = std::move(engine);
  r.via = std::move(via);
  r.endpoint = std::move(endpoint);
  return r;
}

// Passes that log what they were asked and answer nothing.
TorrentPasses logging_passes(Calls& calls) {
  // An empty success is not a failure: when all the passes answer this way the search reports
  // "returned no results" instead of listing providers.
  TorrentPasses p;
  p.mirror = [&calls](const std::string& q, std::size_t max, const std::optional<std::vector<std::string>>& filter,
                      bool use_tor, bool with_magnets, const net::CancelToken&) {
    // Writes an absent filter as "none" and a present one in brackets with a comma after each
    // name, so {1337x, mirror} becomes "[1337x,mirror,]". An empty but present list would read
    // "[]" and could not be mistaken for no filter.
    std::string f = filter ? "[" + [&] {
      std::string s;
      for (const auto& n : *filter) s += n + ",";
      return s;
    }() + "]" : "none";
    calls.add("mirror " + q + " " + std::to_string(max) + " " + f + (use_tor ? " tor" : "") +
              (with_magnets ? " magnets" : ""));
    return Result<std::vector<MirrorTorrentResult>>(std::vector<MirrorTorrentResult>{});
  };
  p.searx = [&calls](const std::vector<std::string>& endpoints, const std::string& q, std::size_t cap,
                     std::size_t fan_out, const net::CancelToken&) {
    // The numbers are, in order, the result cap, the fan-out and the count of endpoints: "searx q
    // torrent 10 3 2" means 10 results, a fan-out of 3 and 2 endpoints.
    calls.add("searx " + q + " " + std::to_string(cap) + " " + std::to_string(fan_out) + " " +
              std::to_string(endpoints.size()));
    return Result<std::vector<SearchResult>>(std::vector<SearchResult>{});
  };
  p.nyaa = [&calls](const std::string& q, std::size_t max, const net::CancelToken&) {
    calls.add("nyaa " + q + " " + std::to_string(max));
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{});
  };
  p.archive = [&calls](const std::string& q, std::size_t max, const net::CancelToken&) {
    calls.add("archive " + q + " " + std::to_string(max));
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{});
  };
  p.magnets = [&calls](const std::string& url, std::size_t, const net::CancelToken&) {
    calls.add("magnets " + url);
    return Result<Links>(Links{});
  };
  return p;
}

// The two endpoints account for the last 2 in the logged searx entries. An empty provider list
// leaves every gate open.
TorrentSearchRequest request(std::string query, std::size_t max = 5, std::vector<std::string> providers = {},
                             bool with_magnets = false) {
  TorrentSearchRequest r;
  r.searx_endpoints = {"https://a.example", "https://b.example"};
  r.query = std::move(query);
  r.max_results = max;
  r.providers = std::move(providers);
  r.with_magnets = with_magnets;
  return r;
}

TEST(HasProvider, ExactOrLowerCasedLookup) {
  // The name asked for is tried as written and then lower-cased, while the list entries are
  // compared as they stand. So {"nyaa"} answers to "NYAA", but {"NYAA"} does not answer to "nyaa":
  // callers have to lower-case the list first.
  EXPECT_FALSE(has_provider({}, "nyaa"));
  EXPECT_TRUE(has_provider({"nyaa"}, "nyaa"));
  EXPECT_TRUE(has_provider({"nyaa"}, "NYAA"));
  EXPECT_FALSE(has_provider({"NYAA"}, "nyaa"));
  EXPECT_TRUE(has_provider({"NYAA"}, "NYAA"));
  EXPECT_TRUE(has_provider({"ärchive"}, "ÄRCHIVE"));  // full Unicode lower-casing
  EXPECT_FALSE(has_provider({"archive"}, "archives"));
}

// The query is trimmed, then " torrent" is added unless the text already contains that word in
// either letter case, also as part of "Torrents". A blank query becomes the bare word, without a
// leading space.
TEST(TorrentSearch, QueryNormalization) {
  struct Case {
    const char* query;
    const char* normalized;
  } cases[] = {
      {"Ubuntu 24.04", "Ubuntu 24.04 torrent"}, {"ubuntu torrent", "ubuntu torrent"},
      {"Ubuntu Torrents", "Ubuntu Torrents"},   {"  \t ", "torrent"},
      {"", "torrent"},                          {"  Debian ", "Debian torrent"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_torrent_query(c.query), c.normalized) << c.query;
}

TEST(TorrentSearch, WhatEachPassIsAsked) {
  Calls calls;
  // Each pass is asked for twice the wanted count (5 gives 10), which leaves spare results for
  // de-duplication to drop. The trimmed query goes to all four, but only the SearXNG pass gets the
  // added word "torrent".
  auto outcome = run_torrent_search(logging_passes(calls), request(" Ubuntu 24.04 ", 5));
  EXPECT_EQ(outcome.error().message, "torrent search returned no results");
  EXPECT_EQ(calls.sorted(), (std::vector<std::string>{"archive Ubuntu 24.04 10", "mirror Ubuntu 24.04 10 none",
                                                      "nyaa Ubuntu 24.04 10", "searx Ubuntu 24.04 torrent 10 3 2"}));

  Calls blank;
  // With a blank query the other passes are asked for "torrent" as well, instead of for an empty
  // string. The limit of 20 doubles to 40, and the Tor and magnet flags show up in the mirror
  // pass's entry.
  auto req = request("   ", 20, {}, true);
  req.use_tor = true;
  (void)run_torrent_search(logging_passes(blank), req);
  EXPECT_EQ(blank.sorted(), (std::vector<std::string>{"archive torrent 40", "mirror torrent 40 none tor magnets",
                                                      "nyaa torrent 40", "searx torrent 40 3 2"}));
}

TEST(TorrentSearch, ProviderGates) {
  // Names are trimmed, lower-cased, stripped of blanks and duplicates, and sorted before use:
  // {"mirror", " 1337x", "MIRROR", ""} reaches the catalogue as 1337x, mirror. A list holding only
  // blanks counts as no list, so all four passes run and the mirror pass gets no filter.
  struct Case {
    std::vector<std::string> providers;
    std::vector<std::string> calls;
  } cases[] = {
      {{"NYAA "}, {"nyaa q 10"}},
      {{"1337x"}, {}},  // catalogue ids alone open no gate
      {{"mirror", " 1337x", "MIRROR", ""}, {"mirror q 10 [1337x,mirror,]"}},
      {{"searx", "archive"}, {"archive q 10", "searx q torrent 10 3 2"}},
      {{"  ", ""}, {"archive q 10", "mirror q 10 none", "nyaa q 10", "searx q torrent 10 3 2"}},
  };
  for (const auto& c : cases) {
    Calls calls;
    auto outcome = run_torrent_search(logging_passes(calls), request("q", 5, c.providers));
    // The text is the same when no gate opened at all, as for {"1337x"}: nothing ran, so there is
    // no failure to list.
    EXPECT_EQ(outcome.error().message, "torrent search returned no results");
    EXPECT_EQ(calls.sorted(), c.calls) << (c.providers.empty() ? "" : c.providers[0]);
  }
}

TEST(TorrentSearch, FailuresAndTimeOutsInMergeOrder) {
  Calls calls;
  auto passes = logging_passes(calls);
  // This pass returns only once it is cancelled, and its own text "late" must not reach the
  // message: a pass that missed its deadline is reported by the time-out text.
  passes.mirror = [](const std::string&, std::size_t, const std::optional<std::vector<std::string>>&, bool, bool,
                     const net::CancelToken& cancel) -> Result<std::vector<MirrorTorrentResult>> {
    hang(cancel);
    return fail("late");
  };
  passes.searx = [](const std::vector<std::string>&, const std::string&, std::size_t, std::size_t,
                    const net::CancelToken&) -> Result<std::vector<SearchResult>> {
    return fail("all searx endpoints failed: unknown failure");
  };
  passes.nyaa = [](const std::string&, std::size_t, const net::CancelToken& cancel)
      -> Result<std::vector<TorrentSearchResult>> {
    hang(cancel);
    return fail("late");
  };
  // An exception must not escape the search. It becomes that provider's failure, with what() after
  // "provider task failed: ", and the other passes are still reported.
  passes.archive = [](const std::string&, std::size_t, const net::CancelToken&)
      -> Result<std::vector<TorrentSearchResult>> { throw std::runtime_error("boom"); };

  TorrentSearchTimeouts timeouts;
  // Both values are below one second, so the whole-second division prints them as 0s.
  timeouts.mirror = 150ms;
  timeouts.nyaa = 100ms;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = run_torrent_search(passes, request("q"), timeouts);
  // An uncancelled hang alone lasts about 5 s, so the limit also shows that the search leaves at
  // its deadlines rather than waiting for the passes to give up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the passes overlap
  // The order is fixed as mirror, nyaa, searx, archive and does not follow who failed first: searx
  // and archive fail at once here, yet come after the two that ran into their deadlines.
  EXPECT_EQ(outcome.error().message,
            "torrent search failed across providers: mirror: mirror provider pass exceeded 0s timeout | "
            "nyaa: nyaa provider exceeded 0s timeout | searx: all searx endpoints failed: unknown failure | "
            "archive: provider task failed: boom");

  // The texts quote the pass's own time-out in whole seconds.
  timeouts = {};
  // 1100 ms is cut down to 1s, not rounded up. The value differs from archive's 1000 ms, yet both
  // texts read the same.
  timeouts.searx = 1100ms;
  timeouts.archive = 1000ms;
  passes.searx = [](const std::vector<std::string>&, const std::string&, std::size_t, std::size_t,
                    const net::CancelToken& cancel) -> Result<std::vector<SearchResult>> {
    hang(cancel);
    return fail("late");
  };
  passes.archive = [](const std::string&, std::size_t, const net::CancelToken& cancel)
      -> Result<std::vector<TorrentSearchResult>> {
    hang(cancel);
    return fail("late");
  };
  // The hanging mirror and nyaa passes are still set from the first half. Naming only searx and
  // archive keeps their gates closed, so neither can add a failure to the expected text.
  outcome = run_torrent_search(passes, request("q", 5, {"searx", "archive"}), timeouts);
  EXPECT_EQ(outcome.error().message,
            "torrent search failed across providers: searx: torrent searx pass exceeded 1s timeout | "
            "archive: archive provider exceeded 1s timeout");

  // The other tests shorten the deadlines they depend on, so a changed default would show up here.
  // A single catalogue entry (5 s) and a single magnet look-up (4 s) stay below the mirror pass's
  // 10 s.
  const TorrentSearchTimeouts real;
  EXPECT_EQ(real.mirror, 10s);
  EXPECT_EQ(real.searx, 8s);
  EXPECT_EQ(real.nyaa, 6s);
  EXPECT_EQ(real.archive, 6s);
  EXPECT_EQ(real.catalog_entry, 5s);
  EXPECT_EQ(real.magnet, 4s);
}

// Replaces all five passes, and only the magnets pass still writes to the log. An empty log
// therefore means that no look-up took place. The rows are chosen to hit each kind of key: info
// hash, first link and URL.
TorrentPasses answering_passes(Calls& calls) {
  auto p = logging_passes(calls);
  p.mirror = [](const std::string&, std::size_t, const std::optional<std::vector<std::string>>&, bool, bool,
                const net::CancelToken&) {
    // The first link of m-b has no info hash, so the hash has to be found in a later link. m-c has
    // neither link nor hash and is keyed by its URL, and its size text "N/A" must survive although
    // it gives no byte count.
    return Result<std::vector<MirrorTorrentResult>>(std::vector<MirrorTorrentResult>{
        mirror_row("m-b", {"magnet:?dn=no-hash", "magnet:?xt=urn:btih:HASH1&dn=b"}, "1.5 GB"),
        mirror_row("m-a", {"magnet:?xt=urn:btih:HASH1"}),  // same hash: dropped
        mirror_row("m-c", {}, "N/A"),
    });
  };
  p.nyaa = [](const std::string&, std::size_t, const net::CancelToken&) {
    // Results built here without an info hash are keyed by their first link, so the
    // catalogue's HASH1 torrent stays twice.
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{
        torrent("n-a", "nyaa-html", {"magnet:?xt=urn:btih:HASH1&dn=b"}),
        torrent("n-b", "nyaa-html", {" \"magnet:?xt=urn:btih:N2&amp;x\" "}),
        torrent("n-c", "nyaa-html", {"magnet:?xt=urn:btih:N2&x"}),  // same link once normalised
    });
  };
  p.searx = [](const std::vector<std::string>&, const std::string&, std::size_t, std::size_t,
               const net::CancelToken&) {
    // The three hits cover an engine that is kept as given, a blank engine and via with no
    // endpoint, and an engine called "nyaa", which is ranked with the Nyaa results although
    // SearXNG found it.
    return Result<std::vector<SearchResult>>(std::vector<SearchResult>{
        searx_hit("s-0", "piratebay"),
        searx_hit("s-1", "  ", " ", std::nullopt),
        searx_hit("s-2", "nyaa"),
    });
  };
  p.archive = [](const std::string&, std::size_t, const net::CancelToken&) {
    // For the URL key the letter case of the scheme, a trailing slash and the fragment do not
    // count. SearXNG results are merged before Archive ones, so s-1 stays and a-dup is dropped.
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{
        torrent("a-a", "archive-search"),
        torrent("a-dup", "archive-search", {}, "HTTPS://s.example/s-1/#frag"),  // same URL key as s-1
    });
  };
  // Logs before it answers or hangs, so a look-up that runs out of time is still on record. The
  // link returned after the hang serves as a marker: if it turned up in a result, a late answer
  // would have been taken.
  p.magnets = [&calls](const std::string& url, std::size_t max, const net::CancelToken& cancel) -> Result<Links> {
    calls.add("magnets " + url + " " + std::to_string(max));
    if (url.ends_with("s-0")) return Links{"magnet:?xt=urn:btih:S0"};
    hang(cancel);  // the second look-up runs out of time
    return Links{"magnet:?xt=urn:btih:TOO-LATE"};
  };
  return p;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  // std::toupper is undefined for negative values other than EOF, so a plain char has to pass
  // through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> titles(const std::vector<TorrentSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.title);
  return out;
}

TEST(TorrentSearch, APassCountsOnlyIfItFinishedByItsOwnDeadline) {
  // Nyaa would answer after its own deadline while the longer SearXNG pass still runs:
  // it is cancelled at its deadline, and its late answer is not taken.
  using Clock = std::chrono::steady_clock;
  // Shared ownership, and a copied start time, keep the pass independent of the test's local
  // variables however long its task runs.
  struct Seen {
    std::mutex mutex;
    std::optional<Clock::duration> cancelled_after;
  };
  auto seen = std::make_shared<Seen>();
  const auto start = Clock::now();
  Calls calls;
  auto passes = logging_passes(calls);
  passes.nyaa = [seen, start](const std::string&, std::size_t, const net::CancelToken& cancel)
      -> Result<std::vector<TorrentSearchResult>> {
    // Deliberately does not stop when cancelled: it notes the first moment it saw the cancellation
    // and answers at about 400 ms regardless. That lies between its own deadline of 150 ms and the
    // 700 ms of the SearXNG pass, so the search is still waiting when the late answer arrives.
    while (Clock::now() - start < 400ms) {
      if (cancel.cancelled()) {
        std::lock_guard lock(seen->mutex);
        if (!seen->cancelled_after) seen->cancelled_after = Clock::now() - start;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::vector<TorrentSearchResult>{torrent("late nyaa", "nyaa-html")};
  };
  passes.searx = [](const std::vector<std::string>&, const std::string&, std::size_t, std::size_t,
                    const net::CancelToken& cancel) -> Result<std::vector<SearchResult>> {
    hang(cancel);
    return fail("late");
  };
  TorrentSearchTimeouts timeouts;
  timeouts.nyaa = 150ms;
  timeouts.searx = 700ms;
  auto outcome = run_torrent_search(passes, request("q", 5, {"nyaa", "searx"}), timeouts);
  // The failure text may dereference outcome because gtest evaluates the streamed part only when
  // the assertion fails, which here means that a value is present.
  ASSERT_FALSE(outcome.has_value()) << ::testing::PrintToString(titles(*outcome));
  EXPECT_EQ(outcome.error().message,
            "torrent search failed across providers: nyaa: nyaa provider exceeded 0s timeout | "
            "searx: torrent searx pass exceeded 0s timeout");
  std::lock_guard lock(seen->mutex);
  ASSERT_TRUE(seen->cancelled_after.has_value()) << "nyaa was never cancelled";
  EXPECT_LT(*seen->cancelled_after, 400ms);  // at its own deadline, not at the end of the search
}

TEST(TorrentSearch, MergeDedupOrderWithMagnets) {
  Calls calls;
  TorrentSearchTimeouts timeouts;
  // Shortens the wait for the look-up of s-1, which hangs until it is cancelled. The default would
  // hold the search for 4 s.
  timeouts.magnet = 300ms;
  auto outcome = run_torrent_search(answering_passes(calls), request("q", 20, {}, true), timeouts);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const auto& results = *outcome;
  // Rank first (mirror, nyaa incl. the SearXNG "nyaa" hit, searx, archive, others),
  // then more magnet links, then title.
  EXPECT_EQ(titles(results), (std::vector<std::string>{"m-b", "m-c", "n-a", "n-b", "s-2", "s-1", "a-a", "s-0"}));

  // The merge sets the engine to "mirror-catalog", which gives the row its rank, while provider
  // still names the index it came from. HASH1 is taken from the second link, and 1.5 GB is 1.5 x
  // 1024^3 = 1610612736 bytes.
  const auto& mb = results[0];
  EXPECT_EQ(mb.engine, "mirror-catalog");
  EXPECT_EQ(mb.info_hash, "HASH1");
  EXPECT_EQ(mb.magnet_links.size(), 2u);
  EXPECT_EQ(mb.size, "1.5 GB");
  EXPECT_EQ(mb.size_bytes, 1610612736u);
  EXPECT_EQ(mb.seeds, 7u);
  EXPECT_EQ(mb.leeches, 2u);
  EXPECT_EQ(mb.provider, "1337x");
  EXPECT_EQ(mb.via, "clearnet-doh");
  EXPECT_EQ(mb.content, "row m-b");
  EXPECT_EQ(mb.source_url, "https://m.example/search");
  EXPECT_EQ(results[1].size, "N/A");
  EXPECT_FALSE(results[1].size_bytes.has_value());
  EXPECT_FALSE(results[1].info_hash.has_value());

  // SearXNG hits: the first two are looked up (the second runs out of time), in order.
  const auto& s0 = results[7];
  // The hit keeps its own engine, so it has rank 1 and sorts last even though it has a magnet
  // link: links are compared only within a rank.
  EXPECT_EQ(s0.engine, "piratebay");
  EXPECT_EQ(s0.provider, "searx");
  EXPECT_EQ(s0.via, "searx");
  EXPECT_EQ(s0.source_url, "https://searx.example");
  EXPECT_EQ(s0.magnet_links, Links{"magnet:?xt=urn:btih:S0"});
  const auto& s1 = results[5];
  // A blank engine and a blank via both fall back to "searx", and so does the source URL when
  // there is no endpoint. The blank engine thereby lands in rank 3 instead of rank 1. The
  // timed-out look-up costs the result its links, not its place.
  EXPECT_EQ(s1.engine, "searx");
  EXPECT_EQ(s1.via, "searx");
  EXPECT_EQ(s1.source_url, "searx");
  EXPECT_TRUE(s1.magnet_links.empty());
  // s-2 has no link either, but it comes third and is not looked up. Each look-up asks for at most
  // 3 links.
  EXPECT_EQ(calls.sorted(), (std::vector<std::string>{"magnets https://s.example/s-0 3", "magnets https://s.example/s-1 3"}));
}

TEST(TorrentSearch, WithoutMagnetsNoLinksButHashes) {
  Calls calls;
  auto outcome = run_torrent_search(answering_passes(calls), request("q", 20));
  ASSERT_TRUE(outcome.has_value());
  // The links are gone from the results but still served as keys: n-c was dropped as a copy of
  // n-b, which only their links reveal. So the keys have to be taken before the links are removed.
  for (const auto& r : *outcome) EXPECT_TRUE(r.magnet_links.empty()) << r.title;
  EXPECT_EQ(outcome->front().info_hash, "HASH1");
  EXPECT_TRUE(calls.sorted().empty());  // no magnet look-ups
  // Without links the count ties, so titles decide within a rank.
  EXPECT_EQ(titles(*outcome), (std::vector<std::string>{"m-b", "m-c", "n-a", "n-b", "s-2", "s-1", "a-a", "s-0"}));
}

TEST(TorrentSearch, ResultCountIsClamped) {
  Calls calls;
  // The count is held between 1 and 20: a request for 0 still gives one result and, further down,
  // one for 50 gives 20.
  EXPECT_EQ(run_torrent_search(answering_passes(calls), request("q", 0))->size(), 1u);
  EXPECT_EQ(run_torrent_search(answering_passes(calls), request("q", 3))->size(), 3u);

  auto many = logging_passes(calls);
  // Returns as many rows as it is asked for, each with its own title and so its own URL.
  // De-duplication removes none of them, and the upper limit alone decides the count.
  many.archive = [](const std::string&, std::size_t max, const net::CancelToken&) {
    std::vector<TorrentSearchResult> out;
    for (std::size_t i = 0; i < max; ++i) out.push_back(torrent("a" + std::to_string(i), "archive-search"));
    return Result<std::vector<TorrentSearchResult>>(out);
  };
  EXPECT_EQ(run_torrent_search(many, request("q", 50))->size(), 20u);
}

TEST(TorrentSearch, EngineRanksAndDedupKeys) {
  struct Case {
    const char* engine;
    int rank;
  } cases[] = {{"mirror-catalog", 5}, {"NYAA-html", 4}, {"searx", 3}, {"archive-search", 2},
               {"piratebay", 1},      {"", 1},          {"mirror nyaa", 5}};
  // The rank depends on a name contained in the engine text, in either letter case, and the
  // highest match wins: "mirror nyaa" gets 5, not 4. An unknown or empty engine gets 1.
  for (const auto& c : cases) EXPECT_EQ(torrent_engine_rank(c.engine), c.rank) << c.engine;

  // An empty key (no hash, no link, blank URL) drops the result.
  auto blank = torrent("blank", "x");
  blank.url = "   ";
  auto kept = dedup_torrent_results({blank, torrent("ok", "x")}, true);
  EXPECT_EQ(titles(kept), std::vector<std::string>{"ok"});

  // Info hashes are compared without regard to letter case (hex and base32 alike), and
  // the kept result's hash stays as written.
  auto upper = torrent("upper", "x");
  upper.info_hash = "ABC";
  auto lower = torrent("lower", "x");
  lower.info_hash = "abc";
  // The two URLs differ, so only the hashes can make these one result. The first in the input is
  // kept.
  kept = dedup_torrent_results({upper, lower}, false);
  ASSERT_EQ(titles(kept), std::vector<std::string>{"upper"});
  EXPECT_EQ(kept[0].info_hash, "ABC");

  // One torrent's hash in base32 (either case) and in hex is one result, kept as the first
  // source wrote it; a 32-character text that is not base32 is only compared by case.
  auto base32 = torrent("base32", "x");
  // 32 base32 characters of 5 bits and 40 hex digits of 4 bits both hold 160 bits, which is why
  // the two spellings can be brought to one key.
  base32.info_hash = "VVMWYJHGIQSKU37AFQCMEDVSLZL5XMCC";
  auto lower_base32 = torrent("lower base32", "x");
  lower_base32.info_hash = "vvmwyjhgiqsku37afqcmedvslzl5xmcc";
  auto hex = torrent("hex", "x");
  hex.info_hash = "AD596C24E64424AA6FE02C04C20EB25E57DBB042";
  auto not_base32 = torrent("not base32", "x");
  // Differs from the base32 text in its last character alone: the digit 1 is not in the base32
  // alphabet (A to Z, 2 to 7), so the text cannot be decoded and stays a separate result.
  not_base32.info_hash = "VVMWYJHGIQSKU37AFQCMEDVSLZL5XMC1";
  kept = dedup_torrent_results({base32, hex, lower_base32, not_base32}, false);
  ASSERT_EQ(titles(kept), (std::vector<std::string>{"base32", "not base32"}));
  EXPECT_EQ(kept[0].info_hash, "VVMWYJHGIQSKU37AFQCMEDVSLZL5XMCC");
}

TEST(TorrentSearch, NyaaAndCatalogueSharingAnInfoHashGiveOneResult) {
  // Nyaa writes hashes in lower case, catalogue indexes often in upper case; the
  // catalogue's row is merged first and ranks higher, so it is the one kept.
  constexpr std::string_view kHash = "ad596c24e64424aa6fe02c04c20eb25e57dbb042";
  Calls calls;
  auto passes = logging_passes(calls);
  passes.mirror = [kHash](const std::string&, std::size_t, const std::optional<std::vector<std::string>>&, bool,
                          bool, const net::CancelToken&) {
    // This row has its hash only inside the link, whereas the Nyaa row below states it in the
    // field. The rest of the two links differs (&dn against &tr), so comparing links would keep
    // both copies.
    return Result<std::vector<MirrorTorrentResult>>(std::vector<MirrorTorrentResult>{
        mirror_row("catalogue copy", {"magnet:?xt=urn:btih:" + to_upper(kHash) + "&dn=shelter"})});
  };
  passes.nyaa = [kHash](const std::string&, std::size_t, const net::CancelToken&) {
    auto same = torrent("nyaa copy", "nyaa-html", {"magnet:?xt=urn:btih:" + std::string(kHash) + "&tr=x"});
    same.info_hash = std::string(kHash);
    // An unrelated hash from the same provider has to survive, which shows that single results are
    // dropped and not the whole Nyaa answer.
    auto other = torrent("nyaa other", "nyaa-html", {"magnet:?xt=urn:btih:0000&dn=other"});
    other.info_hash = "0000";
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{same, other});
  };
  // Both settings have to agree: the hash is found and compared even when the links are left out
  // of the results.
  for (const bool with_magnets : {false, true}) {
    auto outcome = run_torrent_search(passes, request("shelter", 5, {}, with_magnets));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(titles(*outcome), (std::vector<std::string>{"catalogue copy", "nyaa other"}));
    EXPECT_EQ(outcome->front().provider, "1337x");
    EXPECT_EQ(outcome->front().info_hash, to_upper(kHash));
  }
}

TEST(TorrentSearch, WithinARankTheBestSeededAreKept) {
  // Eight Archive results (one rank, no links) with a limit of 5: the cut keeps the most
  // seeded, unknown counts after every known one (0 included), titles breaking ties.
  Calls calls;
  auto passes = logging_passes(calls);
  passes.archive = [](const std::string&, std::size_t, const net::CancelToken&) {
    // Sorted by seeds this gives 310, 42, 42, 7, 3, 0 and then the two unknown ones. The limit of
    // 5 cuts after the 3, so the known 0 goes as well. Cutting by title would have kept "a alpha"
    // and "e eps", whose counts are unknown.
    const std::pair<const char*, std::optional<std::uint32_t>> rows[] = {
        {"a alpha", std::nullopt}, {"b beta", 3u},  {"c gamma", 0u},   {"d delta", 310u},
        {"e eps", std::nullopt},   {"f zeta", 42u}, {"g eta", 42u},    {"h theta", 7u},
    };
    std::vector<TorrentSearchResult> out;
    for (const auto& [title, seeds] : rows) {
      out.push_back(torrent(title, "archive-search"));
      out.back().seeds = seeds;
    }
    return Result<std::vector<TorrentSearchResult>>(out);
  };
  auto outcome = run_torrent_search(passes, request("q", 5));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(titles(*outcome), (std::vector<std::string>{"d delta", "f zeta", "g eta", "h theta", "b beta"}));

  // The whole order: rank, then magnet links, then seeders (unknown last), then title.
  auto linked = torrent("z linked", "archive-search", {"magnet:?xt=urn:btih:L"});
  auto seeded = torrent("y seeded", "archive-search");
  seeded.seeds = 1000;
  auto unknown = torrent("b unknown", "archive-search");
  auto none = torrent("x none", "archive-search");
  none.seeds = 0;
  auto ranked = torrent("w nyaa", "nyaa-html");
  EXPECT_EQ(titles(dedup_torrent_results({unknown, none, seeded, linked, ranked}, true)),
            (std::vector<std::string>{"w nyaa", "z linked", "y seeded", "x none", "b unknown"}));
}

}  // namespace
}  // namespace discovery

namespace discovery {
namespace {

// Each pass that settles is a step named after it; a cancelled search ends at once, its
// passes cancelled, without looking up magnets.
TEST(TorrentSearch, ProgressPerPassAndCancellation) {
  Calls calls;
  std::mutex mutex;
  std::vector<net::ProgressUpdate> updates;
  // The callback takes the lock so that the list stays consistent whichever thread reports a step.
  net::CallControl control{net::CancelToken(), [&](const net::ProgressUpdate& update) {
                             std::lock_guard lock(mutex);
                             updates.push_back(update);
                           }};
  auto found = run_torrent_search(answering_passes(calls), request("ubuntu", 5, {}, false), {}, control);
  ASSERT_TRUE(found) << found.error().message;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(updates.size(), 4u);
    // Which pass settles first is not fixed, so the names are compared as a set, while the step
    // numbers must still arrive as 1, 2, 3, 4 of 4.
    std::set<std::string> passes;
    for (std::size_t i = 0; i < updates.size(); ++i) {
      EXPECT_EQ(updates[i].progress, i + 1);
      EXPECT_EQ(updates[i].total, 4u);
      passes.insert(updates[i].message);
    }
    EXPECT_EQ(passes, (std::set<std::string>{"mirror", "nyaa", "searx", "archive"}));
  }

  auto passes = answering_passes(calls);
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  // The other passes answer at once, so this one keeps the search waiting when the cancellation
  // comes at about 30 ms.
  passes.nyaa = [saw_cancel](const std::string&, std::size_t, const net::CancelToken& cancel) {
    hang(cancel);
    *saw_cancel = cancel.cancelled();
    return Result<std::vector<TorrentSearchResult>>(std::vector<TorrentSearchResult>{});
  };
  // The progress callback is left empty, so the search also has to work when nobody listens.
  const net::CallControl stopped{net::CancelToken(), {}};
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    stopped.cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  found = run_torrent_search(passes, request("ubuntu", 5, {}, true), {}, stopped);
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "torrent search cancelled");
  // Nyaa's default deadline is 6 s and the hang lasts about 5 s, so ending within 3 s can only be
  // the effect of the cancellation.
  EXPECT_LT(took, 3s);
  // The search may return before the pass has noticed the cancellation, so the flag gets up to
  // about 1 s (200 x 5 ms) to appear.
  for (int i = 0; i < 200 && !*saw_cancel; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*saw_cancel);
}

}  // namespace
}  // namespace discovery
