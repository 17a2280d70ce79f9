"""The web engines as the end-to-end suites see them: one row per engine, in report order.

A row says everything the suites need to know about one engine: its report and time-out
names, its settings keys with the real address each replaces and the path its fake
service answers on, what the fake answers on the /ok/ and /fail/ faces (and the failure
message the program then prints), the real pages it is tried on, and its rows in the live
probe. routes.py (the fake services of web_search_e2e.sh, the demo and the benchmark),
web_search_e2e.sh, web_realpages_e2e.sh and probe_e2e.sh are all generated from it.

Command line, for the shell suites:
    engines.py pass-errors BASE QUERY      the failure text of one pass on the /fail/ face
    engines.py timeouts                    the failure text of one pass of hanging engines
    engines.py real-hosts                  the real host names of every engine
    engines.py real-routes REALPAGES OUT   a route table of the real pages, on their hosts
    engines.py real-endpoints [KEY=VALUE..] KOVRA_DISCOVERY_ENDPOINTS: every engine key on its real
                                           host over plain http; VALUE replaces the path of an
                                           engine key, or is the whole address of another key
Python suites import it (sys.path) and use the functions below.
"""
import json
import os
import sys
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
SEARX = os.path.join(FIXTURES, "searx")

HTML = {"Content-Type": "text/html; charset=utf-8"}
JSON = {"Content-Type": "application/json"}
XML = {"Content-Type": "application/rss+xml; charset=utf-8"}
XML_REAL = {"Content-Type": "application/xml; charset=utf-8"}

NEWS_REGIONS = ["US", "GB", "IT", "DE", "ES", "JP"]

# The one host name of a fake onion service: the SOCKS proxy resolves it to the fake server.
ONION_HOST = "ahmiaonionfake.onion"


def page(name, headers, status=200):
    return {"status": status, "headers": headers, "body_file": os.path.join(PAGES, name)}


def endpoint(key, default, fake, ok=None, fail=None, real=()):
    """One settings key: the default address it replaces, the path of its fake service,
    that service's /ok/ and /fail/ answers, and (path, real page, headers) answers on the
    default's host for the real-pages suite."""
    return {"key": key, "default": default, "fake": fake, "ok": ok, "fail": fail, "real": list(real)}


def engine(report, timeout, fail_message, weight, hits=(), endpoints=(), probe=(), seconds=6, real_hosts=(),
           routes=()):
    """One engine. `fail_message` is its report on the /fail/ face, with {fail} for the face's
    base address and {query} for the query; `weight` is its score weight and `hits` what its
    /ok/ answers hold, in its order (scoring.py ranks them); `routes` are fake routes of its own."""
    return {"report": report, "timeout": timeout, "seconds": seconds, "fail_message": fail_message,
            "weight": weight, "hits": list(hits), "endpoints": list(endpoints), "probe": list(probe),
            "real_hosts": list(real_hosts), "routes": list(routes)}


def hit(title, url, content, engine, provider, via="clearnet"):
    """One result as the engine reports it, read from its fake page; {base} is the fake
    server's address and {host} its host."""
    return {"title": title, "url": url, "content": content, "engine": engine, "provider": provider, "via": via}


ENGINES = [
    engine("searx", "searx", seconds=8, weight=1.9,
           # The good instance's answer (tests/fixtures/searx/results.json); its third hit has no address.
           hits=[hit("Async Rust book", "https://rust-lang.github.io/async-book/",
                     "Asynchronous programming in Rust explained from futures and executors up to pinning and streams.",
                     "google", "searx:{host}", "searx"),
                 hit("Tokio tutorial", "https://tokio.rs/tokio/tutorial", "An asynchronous runtime", "",
                     "searx:{host}", "searx")],
           fail_message="all searx endpoints failed: {fail}/searx-404 -> SearX endpoint {fail}/searx-404 "
                        "HTTP 404 Not Found (attempt 1/3): not found",
           # Instances come from KOVRA_DISCOVERY_SEARXNG_URLS: rate limited, answering HTML,
           # unavailable, one good one, and one that is not found.
           routes=[
               {"path": "/ok/searx-429/search", "status": 429, "headers": HTML,
                "body_file": os.path.join(SEARX, "rate_limited.html")},
               {"path": "/ok/searx-html/search", "status": 200, "headers": HTML,
                "body_file": os.path.join(SEARX, "blocked.html")},
               {"path": "/ok/searx-503/search", "status": 503, "body": ""},
               {"path": "/ok/searx-good/search", "status": 200, "headers": JSON,
                "body_file": os.path.join(SEARX, "results.json")},
               {"path": "/fail/searx-404/search", "status": 404, "body": "not found"},
           ],
           real_hosts=["searx.example"], probe=["searxng"]),
    engine("wikipedia", "wikipedia", weight=1.75,
           hits=[hit("Async/await", "{base}/?curid=123", "In Rust & other languages", "wikipedia-api", "wikipedia")],
           fail_message="wikipedia provider failed: HTTP 500 Internal Server Error",
           endpoints=[endpoint("wikipedia", "https://en.wikipedia.org/w/api.php", "/w/api.php",
                               ok=page("wikipedia.json", JSON), fail={"status": 500, "body": "oops"},
                               real=[("/w/api.php", "wikipedia/celina_list-search_caffeine-sleep_srlimit1_2026-07.json",
                                      JSON)])],
           probe=["wikipedia"]),
    engine("news-rss", "news", weight=1.7,
           # Every region's feed is the same page.
           hits=[hit("Rust 1.80 released with async closures - Rust Blog", "https://blog.rust-lang.org/2024/async-closures.html",
                     "Rust team ships Rust Blog", f"google-news-rss-{r.lower()}", f"news-rss:{r}") for r in NEWS_REGIONS],
           fail_message="news-rss providers failed for query '{query}': " + " | ".join(
               f"{r}: news-rss provider {r} failed: HTTP 503 Service Unavailable" for r in NEWS_REGIONS),
           endpoints=[endpoint("google_news", "https://news.google.com/rss/search", "/news/rss/search",
                               ok=page("news.xml", XML), fail={"status": 503, "body": ""},
                               real=[("/rss/search", "googlenews-rss/celina_q-caffeine-sleep_2026-07.xml", XML_REAL)])],
           probe=[f"google-news:{r}" for r in NEWS_REGIONS]),
    engine("brave-html", "brave", weight=1.9 - 0.08,  # as the program writes it: one ulp under 1.82
           hits=[hit("async-std docs", "https://docs.rs/async-std", "Async version of the Rust standard library",
                     "brave-html", "brave-html")],
           fail_message="brave-html provider returned no results",
           endpoints=[endpoint("brave", "https://search.brave.com/search", "/brave/search",
                               ok=page("brave.html", HTML), fail=page("captcha.html", HTML),
                               real=[("/search", "brave/starify-links_react-github_dom-excerpt.html", HTML)])],
           probe=["brave"]),
    engine("duckduckgo", "duckduckgo", weight=1.65,
           hits=[hit("Why async Rust", "https://withoutboats.net/async-rust/", "An essay on the design of  async   Rust .",
                     "duckduckgo-lite", "duckduckgo"),
                 hit("The async book (again)", "http://Rust-Lang.github.io/async-book",
                     "Same page as a SearXNG hit, written differently.", "duckduckgo-lite", "duckduckgo")],
           fail_message="duckduckgo provider failed: HTTP 403 Forbidden",
           endpoints=[
               endpoint("duckduckgo_lite", "https://lite.duckduckgo.com/lite/", "/ddg/lite/",
                        ok=page("duckduckgo_lite.html", HTML), fail={"status": 503, "body": ""},
                        real=[("/lite/", "duckduckgo-lite/ddgcli_q-rust-programming_2026-04-14.body.html", HTML),
                              ("/anomaly/", "duckduckgo-html/ddgcli_anomaly-interstitial_2026.html", HTML)]),
               endpoint("duckduckgo_html", "https://duckduckgo.com/html/", "/ddg/html/",
                        ok=page("duckduckgo_lite.html", HTML), fail={"status": 403, "body": "forbidden"},
                        real=[("/html/", "duckduckgo-html/ddgcli_q-rust-programming_2026-04-14.body.html", HTML),
                              ("/anomaly/", "duckduckgo-html/ddgcli_anomaly-interstitial_2026.html", HTML)]),
           ],
           probe=["duckduckgo-lite", "duckduckgo-html"]),
    engine("bing-rss", "bing", weight=1.55,
           hits=[hit("Asynchronous Programming in Rust", "https://www.example.com/rust-async", "Guide", "bing-rss", "bing-rss"),
                 hit("Example page about rust", "https://www.example.com/other", "More", "bing-rss", "bing-rss")],
           fail_message="bing-rss provider returned no results",
           endpoints=[endpoint("bing", "https://www.bing.com/search", "/bing/search",
                               ok=page("bing.xml", XML), fail=page("bing_error.html", HTML))],
           probe=["bing"]),
    engine("ahmia", "ahmia", weight=1.5,
           hits=[hit("Rust async mirror", "http://asyncrustxyz.onion/", "Rust async mirror Docs asyncrustxyz.onion",
                     "ahmia", "ahmia"),
                 hit("Unrelated onion market", "http://marketabc.onion/", "Unrelated onion market Listings",
                     "ahmia", "ahmia")],
           fail_message="ahmia provider failed: HTTP 404 Not Found",
           endpoints=[
               endpoint("ahmia", "https://ahmia.fi/search/", "/ahmia/search/",
                        ok=page("ahmia.html", HTML), fail={"status": 404, "body": ""}),
               # The onion service is one fake host on every face, reached through the SOCKS proxy.
               endpoint("ahmia_onion", f"http://{ONION_HOST}/search/", None),
           ],
           routes=[dict(page("ahmia_onion.html", HTML), host=ONION_HOST, path="/search/")],
           probe=["ahmia"]),
    engine("yahoo", "yahoo", weight=1.6,
           # The first result's link goes through the redirector, to a target with escapes and a
           # query of its own; its sitelink is no result. The second links to its page directly.
           hits=[hit("Async Rust guide", "https://async-guide.example/rust%20async?page=1&lang=en",
                     "Sep 8, 2026 \u00b7 A guide to async Rust: futures, executors, pinning and the await keyword, "
                     "with examples.", "yahoo", "yahoo"),
                 hit("Rust async notes", "http://notes.example/rust-async", "Short notes.", "yahoo", "yahoo")],
           fail_message="yahoo provider failed: HTTP 429 Too Many Requests",
           endpoints=[endpoint("yahoo", "https://search.yahoo.com/search", "/yahoo/search",
                               ok={"status": 200, "headers": HTML, "body": """<html><body><div id="web"><ol>
<li><div class="dd algo algo-sr"><div class="compTitle"><a href="https://r.search.yahoo.com/_ylt=AwrA;_ylu=Y29s/RV=2/RE=1/RO=10/RU=https%3a%2f%2fasync-guide.example%2frust%2520async%3fpage%3d1%26lang%3den/RK=2/RS=xYz-">
  <span>Async Guide</span>https://async-guide.example \u203a rust async<h3><span>Async Rust guide</span></h3></a></div>
  <div class="compText"><p><span>Sep 8, 2026 \u00b7 </span> A guide to <b>async</b> <b>Rust</b>: futures, executors, pinning and the
  await keyword, with examples.</p></div>
  <div class="compList"><ul><li><a href="https://r.search.yahoo.com/_ylt=AwrB/RV=2/RU=https%3a%2f%2fasync-guide.example%2fpinning/RK=2/RS=aBc-">Async pinning</a></li></ul></div>
</div></li>
<li><div class="dd algo algo-sr"><div class="compTitle"><a href="http://notes.example/rust-async"><h3>Rust async notes</h3></a></div>
  <div class="compText"><p>Short notes.</p></div></div></li>
</ol></div></body></html>
"""},
                               fail={"status": 429, "body": ""})],
           probe=["yahoo"]),
]


def _keys():
    return [e for row in ENGINES for e in row["endpoints"]]


# ---- the fake services of web_search_e2e.sh, the demo and the benchmark ----

def fake_routes(delay=0.0):
    """Every engine's /ok/ and /fail/ faces; /ok/ answers wait `delay` seconds."""
    routes = []
    for row in ENGINES:
        for route in row["routes"]:
            routes.append(dict(route, delay=delay) if route.get("path", "").startswith("/ok/") else route)
        for e in row["endpoints"]:
            if e["ok"]:
                routes.append(dict(e["ok"], path="/ok" + e["fake"], delay=delay))
            if e["fail"]:
                routes.append(dict(e["fail"], path="/fail" + e["fake"]))
    return routes


def fake_endpoints(base, mode):
    """KOVRA_DISCOVERY_ENDPOINTS members for one face: base is "http://127.0.0.1:8080"."""
    root = base + "/" + mode
    port = base.rsplit(":", 1)[1]
    out = {}
    for e in _keys():
        if e["fake"] is None:  # one fake host on every face
            parts = urlsplit(e["default"])
            out[e["key"]] = f"{parts.scheme}://{parts.hostname}:{port}{parts.path}"
        else:
            out[e["key"]] = root + e["fake"]
    return out


def pass_errors(base, query):
    return " | ".join(f"{row['report']}: " + row["fail_message"].format(fail=base + "/fail", query=query)
                      for row in ENGINES)


def timeouts():
    return " | ".join(f"{row['report']}: {row['timeout']} provider exceeded {row['seconds']}s timeout"
                      for row in ENGINES)


def ok_hits(base):
    """Every engine's hits on the /ok/ face in report order, each with its engine's weight
    and its address's host; base is "http://127.0.0.1:8080"."""
    host = urlsplit(base).hostname
    out = []
    for row in ENGINES:
        for h in row["hits"]:
            h = {k: v.format(base=base, host=host) for k, v in h.items()}
            out.append(dict(h, weight=row["weight"], source_domain=urlsplit(h["url"]).hostname or "unknown"))
    return out


# ---- the real-pages suite: the real pages on their real host names, over plain http ----

def real_hosts():
    hosts = []
    for row in ENGINES:
        for e in row["endpoints"]:
            host = urlsplit(e["default"]).hostname
            if e["fake"] is not None and host not in hosts:
                hosts.append(host)
        hosts += [h for h in row["real_hosts"] if h not in hosts]
    return hosts


def real_routes(realpages):
    routes = []
    for e in _keys():
        host = urlsplit(e["default"]).hostname
        for path, name, headers in e["real"]:
            routes.append({"host": host, "path": path, "headers": headers, "body_file": os.path.join(realpages, name)})
    return routes  # anything else: 404


def real_endpoints(values=None):
    """Every engine key on its real host over http. `values` replaces the path of engine
    keys and adds other keys as they are."""
    values = dict(values or {})
    out = {}
    for e in _keys():
        if e["fake"] is None:
            continue
        parts = urlsplit(e["default"])
        out[e["key"]] = f"http://{parts.hostname}{values.pop(e['key'], parts.path)}"
    out.update(values)
    return out


# ---- the probe suite ----

def probe_services():
    return [service for row in ENGINES for service in row["probe"]]


def probe_endpoints(ok_base, refused_base, answering):
    """Keys whose service answers (`answering`, a set of keys) on the fake server, the
    others at an address that refuses at once; both at the fake paths."""
    return {e["key"]: (ok_base if e["key"] in answering else refused_base) + e["fake"]
            for e in _keys() if e["fake"] is not None}


def _main(argv):
    command, args = argv[0], argv[1:]
    if command == "pass-errors":
        print(pass_errors(args[0], args[1]))
    elif command == "timeouts":
        print(timeouts())
    elif command == "real-hosts":
        print(" ".join(real_hosts()))
    elif command == "real-routes":
        with open(args[1], "w") as out:
            json.dump(real_routes(args[0]), out)
    elif command == "real-endpoints":
        print(json.dumps(real_endpoints(dict(a.split("=", 1) for a in args))))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    _main(sys.argv[1:])
