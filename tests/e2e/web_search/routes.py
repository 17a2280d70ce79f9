"""Fake search services for the web-search end-to-end test, the demo and the benchmark.

Every provider has three faces, chosen by the first path segment, so one server serves
them all and KOVRA_DISCOVERY_ENDPOINTS picks one:
    /ok/...    answers with the pages under pages/ (and tests/fixtures/searx/)
    /fail/...  fails the way real services do (404, 403, 500, 503, captcha, error page)
    /hang/...  never answers in time
SearXNG instances live under /ok/searx-<kind> and /fail/searx-404; the onion service of
Ahmia answers on the host name ahmiaonionfake.onion (resolved by the SOCKS proxy only).
The demo also gets a page on 203.0.113.10:80 and the Nyaa and Internet Archive searches.

WEB_SEARCH_FAKE_DELAY (seconds, default 0) delays every /ok/ answer: the benchmark uses it.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
SEARX = os.path.join(FIXTURES, "searx")
DELAY = float(os.environ.get("WEB_SEARCH_FAKE_DELAY", "0"))

HTML = {"Content-Type": "text/html; charset=utf-8"}
JSON = {"Content-Type": "application/json"}
XML = {"Content-Type": "application/rss+xml; charset=utf-8"}


def page(name, headers, status=200, **extra):
    route = {"status": status, "headers": headers, "body_file": os.path.join(PAGES, name)}
    route.update(extra)
    return route


def ok(path, route, exact=True):
    route = dict(route, delay=DELAY)
    route["path" if exact else "prefix"] = "/ok" + path
    return route


ROUTES = [
    # Ahmia's onion service, reached through the SOCKS proxy.
    dict(page("ahmia_onion.html", HTML), host="ahmiaonionfake.onion", path="/search/"),

    # SearXNG instances: rate limited, answering HTML, unavailable, and one good one.
    ok("/searx-429/search", {"status": 429, "headers": HTML,
                             "body_file": os.path.join(SEARX, "rate_limited.html")}),
    ok("/searx-html/search", {"status": 200, "headers": HTML, "body_file": os.path.join(SEARX, "blocked.html")}),
    ok("/searx-503/search", {"status": 503, "body": ""}),
    ok("/searx-good/search", {"status": 200, "headers": JSON, "body_file": os.path.join(SEARX, "results.json")}),
    ok("/w/api.php", page("wikipedia.json", JSON)),
    ok("/news/rss/search", page("news.xml", XML)),
    ok("/brave/search", page("brave.html", HTML)),
    ok("/ddg/lite/", page("duckduckgo_lite.html", HTML)),
    ok("/ddg/html/", page("duckduckgo_lite.html", HTML)),
    ok("/bing/search", page("bing.xml", XML)),
    ok("/ahmia/search/", page("ahmia.html", HTML)),

    {"path": "/fail/searx-404/search", "status": 404, "body": "not found"},
    {"path": "/fail/w/api.php", "status": 500, "body": "oops"},
    {"path": "/fail/news/rss/search", "status": 503, "body": ""},
    dict(page("captcha.html", HTML), path="/fail/brave/search"),
    {"path": "/fail/ddg/lite/", "status": 503, "body": ""},
    {"path": "/fail/ddg/html/", "status": 403, "body": "forbidden"},
    dict(page("bing_error.html", HTML), path="/fail/bing/search"),
    {"path": "/fail/ahmia/search/", "status": 404, "body": ""},
    # The direct probe finds exactly one site: kovra.org.
    dict(page("probe.html", HTML), path="/fail/probe/kovra.org"),

    {"prefix": "/hang/", "delay": 60, "status": 200, "body": ""},

    # For the demo: a page at an address that looks public (web-fetch, torrent-extract),
    # and the two torrent indexes with a search of their own (pages of their own tests).
    dict(page("article.html", HTML), listen="203.0.113.10:80", path="/release-notes"),
    {"path": "/ok/nyaa/", "headers": HTML, "body_file": os.path.join(FIXTURES, "nyaa", "search.html")},
    {"path": "/ok/archive/advancedsearch.php", "headers": JSON,
     "body_file": os.path.join(FIXTURES, "archive", "search.json")},
]


def endpoints(base, mode):
    """KOVRA_DISCOVERY_ENDPOINTS for one face: base is "http://127.0.0.1:8080"."""
    import json
    root = base + "/" + mode
    return json.dumps({
        "duckduckgo_lite": root + "/ddg/lite/",
        "duckduckgo_html": root + "/ddg/html/",
        "brave": root + "/brave/search",
        "bing": root + "/bing/search",
        "google_news": root + "/news/rss/search",
        "wikipedia": root + "/w/api.php",
        "ahmia": root + "/ahmia/search/",
        "ahmia_onion": "http://ahmiaonionfake.onion:" + base.rsplit(":", 1)[1] + "/search/",
        "direct_probe": root + "/probe/{label}.{tld}",
        "nyaa": root + "/nyaa",
        "archive": root + "/archive",
    })


if __name__ == "__main__":
    import sys
    print(endpoints(sys.argv[1], sys.argv[2]))
