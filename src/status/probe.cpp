#include "status/probe.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/challenge.hpp"
#include "common/json.hpp"
#include "doh/doh.hpp"
#include "net/task.hpp"
#include "providers/ahmia.hpp"
#include "providers/bing.hpp"
#include "providers/brave.hpp"
#include "providers/duckduckgo.hpp"
#include "providers/google_news.hpp"
#include "providers/searx.hpp"
#include "providers/searx_pool.hpp"
#include "providers/wikipedia.hpp"
#include "state.hpp"
#include "torrent/catalog.hpp"
#include "torrent/result_pages.hpp"
#include "torrent/text_helpers.hpp"
#include "torrent/yts.hpp"
#include "torrent_search/archive.hpp"
#include "torrent_search/nyaa.hpp"

namespace discovery {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Services answer a client they throttle with this status; it is a block, not a fault.
constexpr int kTooManyRequests = 429;
constexpr std::string_view kNoResults = "no results";

struct Finished {
  ProbeOutcome outcome;
  net::Clock::time_point at;
};

std::uint64_t millis_between(net::Clock::time_point from, net::Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Error texts go into one table cell: the innermost cause says what went wrong ("Could
// not resolve host"), the outer messages mostly repeat the address; first line only.
std::string one_line(const Error& error) {
  std::string text = error.causes.empty() ? error.message : error.causes.back();
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Rows show where a service lives, not the whole query URL.
std::string without_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// The time-outs searches give each kind of service.
constexpr std::chrono::milliseconds kWebTimeout{6000};
constexpr std::chrono::milliseconds kDohTimeout{5000};
constexpr std::chrono::milliseconds kSearxTimeout{8000};
constexpr std::chrono::milliseconds kTorrentTimeout{6000};  // Nyaa, Internet Archive
constexpr std::chrono::milliseconds kMirrorTimeout{5000};   // one catalogue index, look-ups included

// As many results as a search would ask one provider for at most.
constexpr std::size_t kProbeLimit = 10;
// A name every resolver knows, reserved for examples.
constexpr std::string_view kProbeHostName = "example.com";

constexpr std::string_view kClearnet = "clearnet";
constexpr std::string_view kTor = "tor";
constexpr std::string_view kProxy = "proxy";
constexpr std::string_view kClearnetDoh = "clearnet-doh";

// A request with a client of its own, as the providers send theirs.
ProbeTarget own_client_target(std::string kind, std::string service, std::chrono::milliseconds timeout,
                              net::PreparedRequest prepared, ResultCounter count) {
  ProbeTarget target{std::move(kind), std::move(service), without_query(prepared.request.url),
                     std::string(kClearnet), timeout, {}};
  target.run = [prepared = std::move(prepared), count = std::move(count)](const net::CancelToken& cancel) {
    net::Request request = prepared.request;
    request.cancel = cancel;
    return probe_http(prepared.client, std::move(request), count);
  };
  return target;
}

// A request through one of the shared transport clients, which outlive the probe.
ProbeTarget shared_client_target(std::string kind, std::string service, std::string route,
                                 std::chrono::milliseconds timeout, const net::HttpClient& client,
                                 net::Request request, ResultCounter count) {
  ProbeTarget target{std::move(kind), std::move(service), without_query(request.url), std::move(route), timeout, {}};
  target.run = [client, request = std::move(request), count = std::move(count)](const net::CancelToken& cancel) {
    net::Request sent = request;
    sent.cancel = cancel;
    return probe_http(client, std::move(sent), count);
  };
  return target;
}

void add_web_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  namespace p = providers;
  const Settings& settings = state.settings;
  auto add = [&](std::string service, net::PreparedRequest prepared, ResultCounter count) {
    targets.push_back(own_client_target("web", std::move(service), kWebTimeout, std::move(prepared), std::move(count)));
  };
  const std::string origin = p::duckduckgo::origin_of(settings);
  const std::string lite_label(p::trim_trailing_slashes(settings.duckduckgo_lite));
  const std::string html_label(p::trim_trailing_slashes(settings.duckduckgo_html));
  add("duckduckgo-lite", p::duckduckgo::page_request(settings.duckduckgo_lite, query),
      [origin, lite_label](std::string_view body) {
        return p::duckduckgo::parse_lite_results(body, kProbeLimit, origin, lite_label).size();
      });
  add("duckduckgo-html", p::duckduckgo::page_request(settings.duckduckgo_html, query),
      [origin, html_label](std::string_view body) {
        return p::duckduckgo::parse_html_results(body, kProbeLimit, origin, html_label).size();
      });
  add("brave", p::brave::page_request(settings, query), [endpoint = settings.brave](std::string_view body) {
    return p::brave::parse_results(body, kProbeLimit, endpoint).size();
  });
  add("bing", p::bing::feed_request(settings, query),
      [endpoint = p::bing::result_endpoint(settings)](std::string_view body) {
        return p::bing::parse_results(body, kProbeLimit, endpoint).size();
      });
  for (const auto& region : p::google_news::kRegions) {
    add("google-news:" + std::string(region.code), p::google_news::region_request(settings.google_news, query, region),
        [code = region.code](std::string_view body) {
          return p::google_news::parse_results(body, kProbeLimit, code).size();
        });
  }
  add("wikipedia", p::wikipedia::search_request(settings, query, kProbeLimit),
      [origin = p::wikipedia::article_origin(settings.wikipedia)](std::string_view body) {
        auto results = p::wikipedia::parse_results(body, kProbeLimit, origin);
        return results ? results->size() : 0;
      });

  auto ahmia = [&](const std::string& endpoint, std::string_view route, const net::HttpClient& client) {
    net::Request request;
    request.url = p::ahmia::search_url(endpoint, query);
    targets.push_back(shared_client_target("web", "ahmia", std::string(route), kWebTimeout, client,
                                           std::move(request),
                                           [endpoint, route = std::string(route)](std::string_view body) {
                                             return p::ahmia::parse_results(body, kProbeLimit, endpoint, route).size();
                                           }));
  };
  ahmia(settings.ahmia, kClearnet, state.transport.clearnet_client);
  if (state.transport.tor_available && state.transport.tor_client) {
    ahmia(settings.ahmia_onion, kTor, *state.transport.tor_client);
  }
}

// Every instance of the pool, one request each and no retries.
void add_searx_targets(std::vector<ProbeTarget>& targets, std::string_view query) {
  for (const auto& endpoint : resolve_searx_endpoints(std::nullopt)) {
    net::PreparedRequest prepared = providers::searx_request(endpoint, query, providers::SearxTimings{}.client_timeout);
    targets.push_back(own_client_target("searxng", "searxng", kSearxTimeout, std::move(prepared),
                                        [endpoint](std::string_view body) {
                                          auto hits = providers::parse_searx_response(body, endpoint, kProbeLimit);
                                          return hits ? hits->size() : 0;
                                        }));
  }
}

void add_torrent_api_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  const std::string& nyaa = state.settings.nyaa;
  net::PreparedRequest nyaa_prepared = nyaa_request(nyaa, query);
  targets.push_back(own_client_target("torrent", "nyaa", kTorrentTimeout, nyaa_prepared,
                                      [nyaa, url = nyaa_prepared.request.url](std::string_view body) {
                                        auto rows = parse_nyaa_results(body, nyaa, url, kProbeLimit);
                                        return rows ? rows->size() : 0;
                                      }));
  const std::string& archive = state.settings.archive;
  net::PreparedRequest archive_prepared = archive_request(archive, query, kProbeLimit);
  targets.push_back(own_client_target("torrent", "archive", kTorrentTimeout, archive_prepared,
                                      [archive, url = archive_prepared.request.url](std::string_view body) {
                                        auto rows = parse_archive_results(body, archive, url, kProbeLimit);
                                        return rows ? rows->size() : 0;
                                      }));
}

void add_doh_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state) {
  const std::pair<std::string_view, const std::string*> services[] = {
      {"doh-primary", &state.settings.doh_primary}, {"doh-fallback", &state.settings.doh_fallback}};
  for (const auto& [service, endpoint] : services) {
    targets.push_back(shared_client_target("doh", std::string(service), std::string(kClearnet), kDohTimeout,
                                           state.doh.client(), doh_request(*endpoint, kProbeHostName, "A"),
                                           [](std::string_view body) {
                                             auto addresses = parse_doh_answers(body);
                                             return addresses ? addresses->size() : 0;
                                           }));
  }
}

// Every mirror of every catalogue index: onion ones through Tor when it runs, proxies, and
// direct mirrors labelled by a DNS-over-HTTPS look-up of their host, as the search does.
void add_mirror_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  const TransportLayer& transport = state.transport;
  const bool tor = transport.tor_available && transport.tor_client.has_value();
  for (const TorrentProvider& provider : state.torrent_providers) {
    const bool yts = style_rules(provider.search.kind).json_api;
    auto add = [&](const std::string& base, std::string_view route, const net::HttpClient& client, bool look_up) {
      std::string url = yts ? yts_api_url(base, query, kProbeLimit) : build_search_url(base, provider, query);
      ProbeTarget target{"torrent", provider.id, without_query(url), std::string(route), kMirrorTimeout, {}};
      ResultCounter count = [provider, base, url, query = std::string(query), route = std::string(route),
                             yts](std::string_view body) -> std::size_t {
        if (yts) {
          auto movies = parse_yts_results(body, provider.id, base, url, route, kProbeLimit);
          return movies ? movies->size() : 0;
        }
        ResultPageInput page;
        page.html = body;
        page.style = provider.search.kind;
        page.provider_id = provider.id;
        page.mirror_base = base;
        page.index_mirrors = all_mirrors(provider);
        page.search_url = url;
        page.query = query;
        page.via = route;
        page.max_results = kProbeLimit;
        return parse_html_results(page, {}).size();
      };
      std::optional<DohResolver> doh;
      if (look_up) doh = state.doh;
      target.run = [client, url, count = std::move(count), doh = std::move(doh), host = extract_host(base)](
                       const net::CancelToken& cancel) {
        std::optional<std::string> route;
        if (doh) {
          auto addresses = doh->resolve(host, cancel);
          const bool found = addresses && !addresses->empty() && addresses->front() != host;
          route = std::string(found ? kClearnetDoh : kClearnet);
        }
        net::Request request;
        request.url = url;
        request.cancel = cancel;
        ProbeOutcome outcome = probe_http(client, std::move(request), count);
        outcome.route = std::move(route);
        return outcome;
      };
      targets.push_back(std::move(target));
    };
    if (tor) {
      for (const auto& base : provider.onion_mirrors) add(base, kTor, *transport.tor_client, false);
    }
    for (const auto& base : provider.proxy_mirrors) add(base, kProxy, transport.clearnet_client, false);
    for (const auto& base : provider.clearnet_mirrors) add(base, kClearnet, transport.clearnet_client, true);
  }
}

}  // namespace

std::vector<ProbeTarget> probe_targets(const DiscoveryState& state, std::string_view query) {
  std::vector<ProbeTarget> targets;
  add_web_targets(targets, state, query);
  add_searx_targets(targets, query);
  add_doh_targets(targets, state);
  add_torrent_api_targets(targets, state, query);
  add_mirror_targets(targets, state, query);
  return targets;
}

std::string ProbeOutcome::text() const {
  switch (kind) {
    case Kind::Ok:
      return "ok";
    case Kind::Blocked:
      return "blocked";
    case Kind::Http:
      return "http " + std::to_string(status);
    case Kind::Error:
      return "error " + error;
    case Kind::Timeout:
      break;
  }
  return "timeout";
}

std::vector<ProbeRow> run_probe(std::vector<ProbeTarget> targets, std::chrono::milliseconds cap) {
  const auto start = net::Clock::now();
  const auto cap_deadline = start + cap;
  std::vector<net::Task<Finished>> tasks;
  tasks.reserve(targets.size());
  for (auto& target : targets) {
    tasks.emplace_back([run = std::move(target.run)](const net::CancelToken& cancel) {
      ProbeOutcome outcome = run ? run(cancel) : ProbeOutcome::failed("nothing to run");
      return Finished{std::move(outcome), net::Clock::now()};
    });
  }
  // Every task started at `start`, so waiting for them in turn, each up to its own
  // deadline, ends by the latest deadline and never later than the cap.
  std::vector<ProbeRow> rows;
  rows.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto deadline = std::min(start + targets[i].timeout, cap_deadline);
    ProbeRow row{std::move(targets[i].kind), std::move(targets[i].service), std::move(targets[i].address),
                 std::move(targets[i].route), ProbeOutcome::timeout(), 0};
    if (auto finished = tasks[i].wait_until(deadline); finished && finished->at <= deadline) {
      row.outcome = std::move(finished->outcome);
      if (row.outcome.route) row.route = *row.outcome.route;
      row.millis = millis_between(start, finished->at);
    } else {
      tasks[i].cancel();
      row.millis = millis_between(start, deadline);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ProbeOutcome probe_http(const net::HttpClient& client, net::Request request, const ResultCounter& count) {
  request.body_limit = std::min(request.body_limit, net::kPageBodyLimit);
  const net::CancelToken cancel = request.cancel;
  auto response = client.get(request);
  if (!response) {
    if (cancel.cancelled()) return ProbeOutcome::timeout();
    return ProbeOutcome::failed(one_line(response.error()));
  }
  const int status = response->status;
  if (status == kTooManyRequests) return ProbeOutcome::blocked();
  const bool success = response->success();
  auto body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  if (!success) {
    // Challenge pages often come with 403 or 503.
    if (body && looks_like_bot_challenge(*body)) return ProbeOutcome::blocked();
    return ProbeOutcome::http(status);
  }
  if (!body) {
    if (cancel.cancelled()) return ProbeOutcome::timeout();
    return ProbeOutcome::failed(one_line(body.error()));
  }
  if (const std::size_t found = count ? count(*body) : 0; found > 0) return ProbeOutcome::ok(found);
  if (looks_like_bot_challenge(*body)) return ProbeOutcome::blocked();
  return ProbeOutcome::failed(std::string(kNoResults));
}

ProbeOutcome probe_http(const net::ClientConfig& config, net::Request request, const ResultCounter& count) {
  auto client = net::HttpClient::create(config);
  if (!client) return ProbeOutcome::failed(one_line(client.error()));
  return probe_http(*client, std::move(request), count);
}

std::string render_probe_text(const std::vector<ProbeRow>& rows) {
  std::array<std::size_t, 4> width{};
  std::vector<std::array<std::string, 5>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    std::string outcome = row.outcome.text();
    if (row.outcome.kind == ProbeOutcome::Kind::Ok) {
      outcome += " (" + std::to_string(row.outcome.results) + (row.outcome.results == 1 ? " result)" : " results)");
    }
    std::array<std::string, 5> line{row.service, row.address, row.route, std::move(outcome),
                                    std::to_string(row.millis) + " ms"};
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], line[c].size());
    cells.push_back(std::move(line));
  }

  std::string out;
  std::size_t ok = 0;
  std::size_t blocked = 0;
  const std::string* group = nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (group == nullptr || *group != rows[i].kind) {
      if (group != nullptr) out += '\n';
      group = &rows[i].kind;
      out += *group + '\n';
    }
    std::string line = "  ";
    for (std::size_t c = 0; c < width.size(); ++c) {
      line += cells[i][c];
      line.append(width[c] - cells[i][c].size() + 2, ' ');
    }
    line += cells[i][4];
    out += line + '\n';
    if (rows[i].outcome.kind == ProbeOutcome::Kind::Ok) ++ok;
    if (rows[i].outcome.kind == ProbeOutcome::Kind::Blocked) ++blocked;
  }
  if (!rows.empty()) out += '\n';
  out += std::to_string(ok) + " ok, " + std::to_string(blocked) + " blocked, " +
         std::to_string(rows.size() - ok - blocked) + " failed of " + std::to_string(rows.size()) + '\n';
  return out;
}

std::string render_probe_json(const std::vector<ProbeRow>& rows) {
  OrderedJson array = OrderedJson::array();
  for (const auto& row : rows) {
    OrderedJson o;
    o["kind"] = row.kind;
    o["service"] = row.service;
    o["address"] = row.address;
    o["route"] = row.route;
    o["outcome"] = row.outcome.text();
    if (row.outcome.kind == ProbeOutcome::Kind::Ok) o["results"] = row.outcome.results;
    o["time_ms"] = row.millis;
    array.push_back(std::move(o));
  }
  return pretty_json(array);
}

}  // namespace discovery
