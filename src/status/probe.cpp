/*
 * Checks how each configured service answers and reports it as text or JSON. The state is first
 * turned into a list of targets, each with its labels, a time-out and a closure that owns what its
 * request needs. The targets then run as parallel tasks, whose outcomes become rows in target
 * order. Plain requests are judged in one place, which tells results, blocks, HTTP errors and
 * failures apart. Target order carries through to the output, where a change of kind starts a new
 * group.
 */
#include "status/probe.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <variant>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/challenge.hpp"
#include "common/json.hpp"
#include "common/shared_library.hpp"
#include "doh/doh.hpp"
#include "net/task.hpp"
#include "providers/registry.hpp"
#include "search/fanout.hpp"
#include "state.hpp"
#include "torrent/catalog.hpp"
#include "torrent/result_pages.hpp"
#include "torrent/text_helpers.hpp"
#include "torrent/yts.hpp"
#include "torrent/archive.hpp"
#include "torrent/nyaa.hpp"

namespace discovery {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Services answer a client they throttle with this status; it is a block, not a fault.
constexpr int kTooManyRequests = 429;
constexpr std::string_view kNoResults = "no results";

// The task records its own end time, because the collecting loop may reach it much later.
struct Finished {
  ProbeOutcome outcome;
  net::Clock::time_point at;
};

std::uint64_t millis_between(net::Clock::time_point from, net::Clock::time_point to) {
  // A negative span cast to unsigned would come out as a huge number.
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

// The time-outs searches give each kind of service; an engine gets its search time-out.
constexpr std::chrono::milliseconds kDohTimeout{5000};
constexpr std::chrono::milliseconds kTorrentTimeout{6000};  // Nyaa, Internet Archive
constexpr std::chrono::milliseconds kMirrorTimeout{5000};   // one catalogue index, look-ups included

constexpr std::size_t kProbeLimit = providers::kProbeResultLimit;
// A name every resolver knows, reserved for examples.
constexpr std::string_view kProbeHostName = "example.com";

constexpr std::string_view kClearnet = "clearnet";
constexpr std::string_view kTor = "tor";
constexpr std::string_view kProxy = "proxy";
// Direct mirrors are listed as plain clearnet and take this label when the look-up during the run
// finds an address.
constexpr std::string_view kClearnetDoh = "clearnet-doh";

// A row's request sent the way its service is asked in earnest: with a client of its own
// built from the row's settings, or through a shared client, which outlives the probe.
ProbeTarget target_of(providers::ProbeRequest row, std::chrono::milliseconds timeout) {
  // The address is cut from the URL here, before the request moves into the closure below.
  ProbeTarget target{std::move(row.kind), std::move(row.service), without_query(row.request.url),
                     std::move(row.route), timeout, {}};
  // A row that brings its own way to run is used as it is; its client, request and counter are
  // then ignored.
  if (row.run) {
    target.run = std::move(row.run);
    return target;
  }
  target.run = [client = std::move(row.client), request = std::move(row.request),
                count = std::move(row.count)](const net::CancelToken& cancel) {
    // The captured request stays unchanged; each run works on a copy that carries that run's
    // token.
    net::Request sent = request;
    sent.cancel = cancel;
    // The visit picks the matching overload: a configuration gets a client created for this call,
    // an existing client is used directly.
    return std::visit([&](const auto& how) { return probe_http(how, std::move(sent), count); }, client);
  };
  return target;
}

// Every web engine's own rows, each under the time-out its searches give it. Rows of one
// kind stay together, in the order the kinds first appear.
void add_engine_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  // The context holds its own copies of the settings and the transport, so what an engine keeps of
  // it does not depend on `state`.
  const providers::SearchContext context{std::make_shared<const Settings>(state.settings),
                                         std::make_shared<const TransportLayer>(state.transport), std::nullopt,
                                         false};
  const SearchBudget budget;
  std::vector<ProbeTarget> rows;
  for (const providers::WebProvider* engine : providers::web_providers_in_probe_order()) {
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(provider_timeout(*engine, budget));
    for (providers::ProbeRequest& row : engine->probe(context, query)) {
      rows.push_back(target_of(std::move(row), timeout));
    }
  }
  std::vector<std::string> kinds;
  for (const auto& row : rows) {
    if (std::ranges::find(kinds, row.kind) == kinds.end()) kinds.push_back(row.kind);
  }
  // Sorts by the position at which a kind first appeared; being stable, it keeps the engines'
  // order within a kind. Rows of kinds a, b, a come out as a, a, b.
  std::ranges::stable_sort(rows, {},
                           [&](const ProbeTarget& row) { return std::ranges::find(kinds, row.kind) - kinds.begin(); });
  std::ranges::move(rows, std::back_inserter(targets));
}

void add_torrent_api_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  auto add = [&](std::string service, const std::string& base, net::PreparedRequest prepared, auto parse) {
    // Copied out before `prepared` is moved, as the parser needs the URL again when the answer
    // arrives.
    const std::string url = prepared.request.url;
    providers::ProbeRequest row =
        providers::own_client_probe(std::move(service), std::move(prepared), [base, url, parse](std::string_view body) {
          // An answer that cannot be parsed counts as 0 results and is then judged like an empty
          // one.
          auto rows = parse(body, base, url, kProbeLimit);
          return rows ? rows->size() : 0;
        });
    row.kind = "torrent";
    targets.push_back(target_of(std::move(row), kTorrentTimeout));
  };
  add("nyaa", state.settings.nyaa, nyaa_request(state.settings.nyaa, query), parse_nyaa_results);
  add("archive", state.settings.archive, archive_request(state.settings.archive, query, kProbeLimit),
      parse_archive_results);
}

// Each endpoint gets its own row and is asked directly, so a working fallback cannot hide a
// failing primary. The count is the number of addresses in the answer.
void add_doh_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state) {
  const std::pair<std::string_view, const std::string*> services[] = {
      {"doh-primary", &state.settings.doh_primary}, {"doh-fallback", &state.settings.doh_fallback}};
  for (const auto& [service, endpoint] : services) {
    providers::ProbeRequest row{.kind = "doh",
                                .service = std::string(service),
                                .client = state.doh.client(),
                                .request = doh_request(*endpoint, kProbeHostName, "A"),
                                .count = [](std::string_view body) {
                                  auto addresses = parse_doh_answers(body);
                                  return addresses ? addresses->size() : 0;
                                }};
    targets.push_back(target_of(std::move(row), kDohTimeout));
  }
}

// Every mirror of every catalogue index: onion ones through Tor when it runs, proxies, and
// direct mirrors labelled by a DNS-over-HTTPS look-up of their host, as the search does.
void add_mirror_targets(std::vector<ProbeTarget>& targets, const DiscoveryState& state, std::string_view query) {
  const TransportLayer& transport = state.transport;
  // Both are checked because the client is dereferenced below. Without Tor the onion mirrors get
  // no rows at all.
  const bool tor = transport.tor_available && transport.tor_client.has_value();
  for (const TorrentProvider& provider : state.torrent_providers) {
    // Decides both how the search URL is built and whether the answer is read as JSON or as an
    // HTML page.
    const bool yts = style_rules(provider.search.kind).json_api;
    auto add = [&](const std::string& base, std::string_view route, const net::HttpClient& client, bool look_up) {
      std::string url = yts ? yts_api_url(base, query, kProbeLimit) : build_search_url(base, provider, query);
      ProbeTarget target{"torrent", provider.id, without_query(url), std::string(route), kMirrorTimeout, {}};
      // The counter runs in a task after this function has returned, so it owns copies of the
      // provider, the query and the labels.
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
      // Set just for direct mirrors; inside the closure its presence is what asks for the look-up.
      std::optional<DohResolver> doh;
      if (look_up) doh = state.doh;
      target.run = [client, url, count = std::move(count), doh = std::move(doh), host = extract_host(base)](
                       const net::CancelToken& cancel) {
        std::optional<std::string> route;
        if (doh) {
          auto addresses = doh->resolve(host, cancel);
          // A resolver that hands back the host name itself has found no address, so the route
          // stays plain clearnet.
          const bool found = addresses && !addresses->empty() && addresses->front() != host;
          route = std::string(found ? kClearnetDoh : kClearnet);
        }
        net::Request request;
        // The look-up decides only the label; the request goes to the same URL either way. Both
        // steps share the one mirror time-out.
        request.url = url;
        request.cancel = cancel;
        ProbeOutcome outcome = probe_http(client, std::move(request), count);
        // Stays empty without a look-up, and the row then keeps the route its target was listed
        // with.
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

// The order here is the order of the output. The torrent services and the catalogue mirrors share
// the kind "torrent" and must stay next to each other to appear under one heading.
std::vector<ProbeTarget> probe_targets(const DiscoveryState& state, std::string_view query) {
  std::vector<ProbeTarget> targets;
  add_engine_targets(targets, state, query);
  add_doh_targets(targets, state);
  add_torrent_api_targets(targets, state, query);
  add_mirror_targets(targets, state, query);
  return targets;
}

std::vector<ProbeRow> run_probe(std::vector<ProbeTarget> targets, std::chrono::milliseconds cap) {
  const auto start = net::Clock::now();
  const auto cap_deadline = start + cap;
  std::vector<net::Task<Finished>> tasks;
  tasks.reserve(targets.size());
  for (auto& target : targets) {
    // Takes only the closure out of the target; the labels and the time-out are still needed when
    // the rows are built.
    tasks.emplace_back([run = std::move(target.run)](const net::CancelToken& cancel) {
      // Stands as the outcome of a target that has no closure.
      ProbeOutcome outcome = ProbeOutcome::failed("nothing to run");
      try {
        if (run) outcome = run(cancel);
      } catch (const LibraryUnavailable& error) {  // a library loaded on first use is missing
        outcome = ProbeOutcome::failed(error.what());
      }
      return Finished{std::move(outcome), net::Clock::now()};
    });
  }
  // Every task started at `start`, so waiting for them in turn, each up to its own
  // deadline, ends by the latest deadline and never later than the cap.
  std::vector<ProbeRow> rows;
  rows.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The cap shortens longer time-outs: 6 s under a cap of 5 s gives a deadline 5 s after the
    // start.
    const auto deadline = std::min(start + targets[i].timeout, cap_deadline);
    // The row starts out as a time-out and is overwritten only by a result that came in time.
    ProbeRow row{std::move(targets[i].kind), std::move(targets[i].service), std::move(targets[i].address),
                 std::move(targets[i].route), ProbeOutcome::timeout(), 0};
    // The end time is checked too, since a task may finish late while the loop still waits for an
    // earlier one. With a 5 s limit, a result from 5.5 s remains a time-out even if it is ready
    // when its turn comes.
    if (auto finished = tasks[i].wait_until(deadline); finished && finished->at <= deadline) {
      row.outcome = std::move(finished->outcome);
      if (row.outcome.route) row.route = *row.outcome.route;
      row.millis = millis_between(start, finished->at);
    } else {
      // Tells the abandoned work to stop. The row shows the whole time it was allowed.
      tasks[i].cancel();
      row.millis = millis_between(start, deadline);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ProbeOutcome probe_http(const net::HttpClient& client, net::Request request, const ResultCounter& count) {
  // Lowers a larger limit to the page limit but leaves a smaller one of the caller's in place.
  request.body_limit = std::min(request.body_limit, net::kPageBodyLimit);
  const net::CancelToken cancel = request.cancel;
  auto response = client.get(request);
  if (!response) {
    // A cancelled call also comes back as an error; the token tells it from a real failure.
    if (cancel.cancelled()) return ProbeOutcome::timeout();
    return ProbeOutcome::failed(one_line(response.error()));
  }
  const int status = response->status;
  // Decided by the status alone, before any of the body is read.
  if (status == kTooManyRequests) return ProbeOutcome::blocked();
  // Taken now, because reading the body moves the response away.
  const bool success = response->success();
  auto body = net::read_response_text_limited(std::move(*response), net::kPageBodyLimit);
  if (!success) {
    // Challenge pages often come with 403 or 503.
    if (body && looks_like_bot_challenge(*body)) return ProbeOutcome::blocked();
    // Also reached when the body could not be read, as the status already says enough.
    return ProbeOutcome::http(status);
  }
  if (!body) {
    if (cancel.cancelled()) return ProbeOutcome::timeout();
    return ProbeOutcome::failed(one_line(body.error()));
  }
  // Results are counted before the challenge check, so a page that yields results is ok even if it
  // contains text typical of a challenge. Without a counter the count is 0 and the outcome can
  // never be ok.
  if (const std::size_t found = count ? count(*body) : 0; found > 0) return ProbeOutcome::ok(found);
  // A challenge can also arrive with a success status, where it would otherwise pass for an empty
  // result page.
  if (looks_like_bot_challenge(*body)) return ProbeOutcome::blocked();
  return ProbeOutcome::failed(std::string(kNoResults));
}

// The client exists for this one call; if it cannot be created, that error becomes the row's
// outcome.
ProbeOutcome probe_http(const net::ClientConfig& config, net::Request request, const ResultCounter& count) {
  auto client = net::HttpClient::create(config);
  if (!client) return ProbeOutcome::failed(one_line(client.error()));
  return probe_http(*client, std::move(request), count);
}

// Works in two passes: the first builds all cells and finds the column widths, the second prints
// them. The time comes last and is not padded, so four widths serve five cells. Widths are counted
// in bytes.
std::string render_probe_text(const std::vector<ProbeRow>& rows) {
  std::array<std::size_t, 4> width{};
  std::vector<std::array<std::string, 5>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    std::string outcome = row.outcome.text();
    if (row.outcome.kind == ProbeOutcome::Kind::Ok) {
      // An ok outcome gains a suffix such as " (1 result)" or " (3 results, " followed by the
      // format and a closing bracket.
      outcome += " (" + std::to_string(row.outcome.results) + (row.outcome.results == 1 ? " result" : " results");
      if (row.outcome.format) outcome += ", " + *row.outcome.format;
      outcome += ")";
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
    // Compares with the previous row only, so a kind whose rows are not adjacent would get its
    // heading twice.
    if (group == nullptr || *group != rows[i].kind) {
      if (group != nullptr) out += '\n';
      group = &rows[i].kind;
      out += *group + '\n';
    }
    std::string line = "  ";
    for (std::size_t c = 0; c < width.size(); ++c) {
      line += cells[i][c];
      // Pads to the column width plus a gap of two: a cell of 4 bytes in a column of 12 is
      // followed by 10 spaces.
      line.append(width[c] - cells[i][c].size() + 2, ' ');
    }
    line += cells[i][4];
    out += line + '\n';
    if (rows[i].outcome.kind == ProbeOutcome::Kind::Ok) ++ok;
    if (rows[i].outcome.kind == ProbeOutcome::Kind::Blocked) ++blocked;
  }
  if (!rows.empty()) out += '\n';
  // Whatever is neither ok nor blocked counts as failed, time-outs and HTTP errors included: 10
  // rows with 6 ok and 1 blocked report 3 failed.
  out += std::to_string(ok) + " ok, " + std::to_string(blocked) + " blocked, " +
         std::to_string(rows.size() - ok - blocked) + " failed of " + std::to_string(rows.size()) + '\n';
  return out;
}

// The ordered JSON type keeps the keys in the order they are set here. Rows that are not ok have
// no "results" key, and "format" appears only when an ok outcome carries one, so readers must
// expect both to be absent. No rows give an empty array.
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
    if (row.outcome.kind == ProbeOutcome::Kind::Ok && row.outcome.format) o["format"] = *row.outcome.format;
    o["time_ms"] = row.millis;
    array.push_back(std::move(o));
  }
  return pretty_json(array);
}

}  // namespace discovery
