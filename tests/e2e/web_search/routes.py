"""Fake search services for the web-search end-to-end test, the demo and the benchmark.

Every engine has three faces, chosen by the first path segment, so one server serves
them all and KOVRA_DISCOVERY_ENDPOINTS picks one:
    /ok/...    answers with the pages under pages/ (and tests/fixtures/searx/)
    /fail/...  fails the way real services do (404, 403, 500, 503, captcha, error page)
    /hang/...  never answers in time
The engines' faces come from engines.py, one row per engine. SearXNG instances live under
/ok/searx-<kind> and /fail/searx-404; the onion service of Ahmia answers on the host name
ahmiaonionfake.onion (resolved by the SOCKS proxy only). The demo also gets a page on
203.0.113.10:80 and the Nyaa and Internet Archive searches.

WEB_SEARCH_FAKE_DELAY (seconds, default 0) delays every /ok/ answer: the benchmark uses it.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import engines  # noqa: E402

DELAY = float(os.environ.get("WEB_SEARCH_FAKE_DELAY", "0"))

ROUTES = engines.fake_routes(DELAY) + [
    # The direct probe finds exactly one site: kovra.org.
    dict(engines.page("probe.html", engines.HTML), path="/fail/probe/kovra.org"),

    {"prefix": "/hang/", "delay": 60, "status": 200, "body": ""},

    # For the demo: a page at an address that looks public (web-fetch, torrent-extract),
    # and the two torrent indexes with a search of their own (pages of their own tests).
    dict(engines.page("article.html", engines.HTML), listen="203.0.113.10:80", path="/release-notes"),
    {"path": "/ok/nyaa/", "headers": engines.HTML, "body_file": os.path.join(engines.FIXTURES, "nyaa", "search.html")},
    {"path": "/ok/archive/advancedsearch.php", "headers": engines.JSON,
     "body_file": os.path.join(engines.FIXTURES, "archive", "search.json")},
]


def endpoints(base, mode):
    """KOVRA_DISCOVERY_ENDPOINTS for one face: base is "http://127.0.0.1:8080"."""
    root = base + "/" + mode
    return json.dumps(dict(engines.fake_endpoints(base, mode), direct_probe=root + "/probe/{label}.{tld}",
                           nyaa=root + "/nyaa", archive=root + "/archive"))


if __name__ == "__main__":
    print(endpoints(sys.argv[1], sys.argv[2]))
