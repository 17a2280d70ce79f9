// Internet Archive: the advanced-search answer to results, and the request sent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/fake_http_server.hpp"
#include "torrent/archive.hpp"
#include "../support/fixture.hpp"

namespace discovery {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// The base supplies both the start of the details links and the host named in made-up titles and
// contents.
constexpr std::string_view kBase = "https://archive.example";

std::string fixture(const std::string& name) { return testing::read_fixture("archive/" + name); }

TEST(ArchiveParser, ItemsBecomeDetailsPages) {
  const auto results = parse_archive_results(fixture("search.json"), kBase, "https://archive.example/s", 5);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // Five documents looked at; the blank identifier still counts against the cap.
  ASSERT_EQ(results->size(), 4u);

  const auto& first = (*results)[0];
  EXPECT_EQ(first.title, "Ubuntu 24.04 Desktop");
  EXPECT_EQ(first.url, "https://archive.example/details/ubuntu-24.04-desktop");
  EXPECT_EQ(first.content, "The desktop image of Ubuntu 24.04 LTS.");
  EXPECT_EQ(first.engine, "archive-search");
  EXPECT_EQ(first.provider, "archive");
  EXPECT_EQ(first.via, "clearnet");
  EXPECT_EQ(first.source_url, "https://archive.example/s");
  EXPECT_TRUE(first.magnet_links.empty());

  // Without a usable title, one is made from the base's host and the identifier. An empty title
  // string is a title and stays empty, as the next entry shows.
  EXPECT_EQ((*results)[1].title, "archive.example item ubuntu-mirror-2010");
  EXPECT_EQ((*results)[1].content, "Part one. Part two.");
  EXPECT_EQ((*results)[2].title, "");  // an empty title is kept
  EXPECT_EQ((*results)[2].content, "Result from archive.example");
  EXPECT_EQ((*results)[3].title, "archive.example item ubuntu-null-title");

  // A cap of 40 gives five results where a cap of 5 gave four. The cap counts documents looked at,
  // so with 5 the walk ended before the last usable one.
  EXPECT_EQ(parse_archive_results(fixture("search.json"), kBase, "s", 40)->size(), 5u);
  // With a cap of 0 no document is looked at, which ends in the same error as an answer without
  // documents.
  EXPECT_EQ(parse_archive_results(fixture("search.json"), kBase, "s", 0).error().message,
            "Archive provider returned no results");
}

TEST(ArchiveParser, DescriptionsAndBodies) {
  using nlohmann::json;
  // An array contributes its strings, joined by a space, so ["a", 1, "b", null] gives "a b". Other
  // non-string values give an empty text and no error.
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {"plain", "plain"}, {json::array({"a", 1, "b", nullptr}), "a b"}, {nullptr, ""},
      {42, ""},           {true, ""},                                  {json::object({{"k", "v"}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_description_to_string(&c.value), c.text) << c.value.dump();
  // A null pointer, as opposed to a pointer to a JSON null in the table above, is accepted too and
  // also gives an empty text.
  EXPECT_EQ(archive_description_to_string(nullptr), "");

  const std::string long_text(800, 'x');
  auto truncated =
      parse_archive_results(R"({"response":{"docs":[{"identifier":"a","description":")" + long_text + "\"}]}}", kBase, "s", 5);
  ASSERT_TRUE(truncated.has_value());
  // Descriptions are shortened to 700 characters plus three dots, so 800 letters come out as 703.
  EXPECT_EQ(truncated->front().content, std::string(700, 'x') + "...");

  // These bodies are well-formed but hold no documents, at whichever level the member is absent,
  // and count as an empty search.
  for (const char* body : {"{}", R"({"response":{}})", R"({"response":{"docs":[]}})"}) {
    EXPECT_EQ(parse_archive_results(body, kBase, "s", 5).error().message, "Archive provider returned no results")
        << body;
  }
  // These bodies are not JSON or have a member of the wrong type. They must give a different
  // error, so that a broken page is not taken for a search that found nothing.
  for (const char* body : {"<html>busy</html>", R"({"response":{"docs":[{"identifier":7}]}})",
                           R"({"response":{"docs":[{"identifier":"a","title":["x"]}]}})", R"({"response":[]})"}) {
    const auto failed = parse_archive_results(body, kBase, "s", 5);
    ASSERT_FALSE(failed.has_value()) << body;
    EXPECT_NE(failed.error().message, "Archive provider returned no results") << body;
  }
}

TEST(ArchiveProvider, RequestAndStatus) {
  // Proxy variables set on the machine could send the requests away from the local server.
  testing::clear_proxy_environment();
  FakeHttpServer server;
  server.on("/advancedsearch.php", FakeResponse::json(fixture("search.json")));
  auto results = archive_torrent_search(server.base_url(), "ubuntu iso", 5);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  // The links follow the base address passed in, port included, while the made-up title on the
  // next line names the host without its port.
  EXPECT_EQ(results->front().url, server.url("/details/ubuntu-24.04-desktop"));
  EXPECT_EQ((*results)[1].title, "127.0.0.1 item ubuntu-mirror-2010");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The space in the query is sent as %20, the brackets of fl[] go out unescaped, and rows carries
  // the cap of 5.
  EXPECT_EQ(requests[0].target,
            "/advancedsearch.php?q=ubuntu%20iso&fl[]=identifier,title,description&rows=5&page=1&output=json");
  EXPECT_EQ(requests[0].header("User-Agent"), "KovraDiscovery/0.3.0 archive");

  server.clear_requests();
  // A cap of 0 still asks the server for one row, as the next check shows, but the parser gets the
  // 0 and returns nothing.
  EXPECT_EQ(archive_torrent_search(server.base_url(), "x", 0).error().message, "Archive provider returned no results");
  // The list was cleared before this search, so entry 0 is its request. at() throws if none was
  // sent.
  EXPECT_NE(server.requests().at(0).target.find("&rows=1&"), std::string::npos);

  // Whatever the body of an error status does, the status is the answer, at once.
  for (const FakeResponse& page : {FakeResponse::json("{}", 503), FakeResponse::cut_body(503, "{\"err", 5000),
                                   FakeResponse::stalled_body(503, "{\"err")}) {
    // Registering the path again replaces the earlier answer. The three pages have a complete
    // body, one that ends before its announced length and one that stalls.
    server.on("/advancedsearch.php", page);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(archive_torrent_search(server.base_url(), "x", 5).error().message,
              "Archive provider failed: HTTP 503 Service Unavailable");
    // Waiting for the stalled body would use up this time, so the bound shows that the status
    // alone ends the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }

  // The answer is read through the bounded reader.
  server.on("/advancedsearch.php", FakeResponse::endless(std::string(4096, ' ')));
  // Spaces are legal before a JSON value, so the endless body gives no syntax error to stop at;
  // the byte limit is what ends the read.
  EXPECT_EQ(archive_torrent_search(server.base_url(), "x", 5).error().message, "Response exceeded 1500000 byte limit");
}

}  // namespace
}  // namespace discovery
