"""SearXNG instances and Ahmia as they answer scripted clients today, for
service_rules_e2e.sh: each fake follows the rules the service itself applies.

On the listener 127.0.0.1:8080, SearXNG instances under path prefixes:
    /public/      a public instance: the limiter in front of every search, the link token,
                  HTML only (JSON is refused with 403 after the limiter let it through)
    /selfhosted/  an instance of one's own: JSON and HTML, no limiter
    /limited/     an instance whose limiter refuses every search (429)
On the listener 127.0.0.1:8081 (also the onion host through the SOCKS proxy), Ahmia with
its search form token: a hidden field whose name and value change every minute and stay
valid for an hour; a search without a valid pair is sent back to the front page.

Every refusal is appended to the file named by SERVICE_RULES_REFUSALS (one line: the
instance, the rule), so a test can tell why a request was turned away.
"""
import base64
import gzip
import html
import hashlib
import os
import re
import threading
import time
from urllib.parse import parse_qs, quote_plus

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
REFUSALS = os.environ.get("SERVICE_RULES_REFUSALS", os.devnull)

HTML = "text/html; charset=utf-8"

# ---- SearXNG's limiter ----------------------------------------------------------------

# User agents the limiter takes for bots (matched at the start of the header).
BOT_AGENTS = re.compile(
    r"(unknown|[Cc][Uu][Rr][Ll]|[wW]get|Scrapy|splash|JavaFX|FeedFetcher|python-requests|Go-http-client|Java"
    r"|Jakarta|okhttp|HttpClient|Jersey|Python|libwww-perl|Ruby|SynHttpClient|UniversalFeedParser|Googlebot"
    r"|GoogleImageProxy|bingbot|Baiduspider|yacybot|YandexMobileBot|YandexBot|Yahoo! Slurp|MJ12bot|AhrefsBot"
    r"|archive.org_bot|msnbot|SeznamBot|linkdexbot|Netvibes|SMTBot|zgrab|James BOT|Sogou|Abonti|Pixray"
    r"|Spinn3r|SemrushBot|Exabot|ZmEu|BLEXBot|bitlybot|HeadlessChrome)")

LINK_TOKEN = "k3v9r2a8d4i1s0c7"  # 16 lower-case letters and digits
PING_SECONDS = 3600
SUSPICIOUS_WINDOW, SUSPICIOUS_MAX = 30 * 24 * 3600, 3
BURST_WINDOW, BURST_MAX_SUSPICIOUS = 20, 2
API_WINDOW, API_MAX = 3600, 4

LOCK = threading.Lock()
PINGS = {}     # (address, Accept-Language, User-Agent) -> time of the ping
COUNTERS = {}  # (instance, counter) -> [times]


def refuse(instance, rule):
    with LOCK, open(REFUSALS, "a") as out:
        out.write(f"{instance} {rule}\n")


def count(instance, name, window):
    """Adds one to a sliding-window counter and returns its value."""
    now = time.time()
    with LOCK:
        times = [t for t in COUNTERS.get((instance, name), []) if now - t < window] + [now]
        COUNTERS[(instance, name)] = times
        return len(times)


def admits_html(accept):
    for item in accept.split(","):
        parts = [p.strip() for p in item.split(";")]
        q = 1.0
        for p in parts[1:]:
            if p.startswith("q="):
                try:
                    q = float(p[2:])
                except ValueError:
                    q = 0.0
        if parts[0] in ("text/html", "text/*", "*/*") and q > 0:
            return True
    return False


def ping_key(request):
    h = request["headers"]
    return ("127.0.0.1", h.get("accept-language", ""), h.get("user-agent", ""))


def limiter(instance, request):
    """None when the search may go on, else the answer the limiter gives."""
    h = request["headers"]
    too_many = {"status": 429, "headers": {"Content-Type": "text/plain"}, "body": "Too Many Requests"}
    agent = h.get("user-agent", "")
    if not agent or BOT_AGENTS.match(agent):
        refuse(instance, "user-agent")
        return too_many
    if not admits_html(h.get("accept", "")):
        refuse(instance, "accept")
        return too_many
    encodings = [e.strip() for e in h.get("accept-encoding", "").split(",")]
    if "gzip" not in encodings and "deflate" not in encodings:
        refuse(instance, "accept-encoding")
        return too_many
    if not h.get("accept-language", "").strip():
        refuse(instance, "accept-language")
        return too_many
    if h.get("connection", "").strip().lower() == "close":
        refuse(instance, "connection")
        return too_many
    fmt = parse_qs(request["query"]).get("format", ["html"])[0]
    if fmt != "html" and count(instance, "api", API_WINDOW) > API_MAX:
        refuse(instance, "api-window")
        return too_many
    with LOCK:
        pinged = time.time() - PINGS.get(ping_key(request), -PING_SECONDS) < PING_SECONDS
    if pinged:
        with LOCK:
            COUNTERS.pop((instance, "suspicious"), None)
        return None
    if count(instance, "suspicious", SUSPICIOUS_WINDOW) > SUSPICIOUS_MAX:
        refuse(instance, "suspicious-redirect")
        return {"status": 302, "redirect": f"/{instance}/", "body": ""}
    if count(instance, "burst", BURST_WINDOW) > BURST_MAX_SUSPICIOUS:
        refuse(instance, "suspicious-burst")
        return too_many
    return None


def encoded(request, body, content_type):
    """The body, gzip-compressed when the client asks for it."""
    data = body.encode("utf-8") if isinstance(body, str) else body
    headers = {"Content-Type": content_type}
    if "gzip" in [e.strip() for e in request["headers"].get("accept-encoding", "").split(",")]:
        data = gzip.compress(data)
        headers["Content-Encoding"] = "gzip"
    return {"status": 200, "headers": headers, "body_b64": base64.b64encode(data).decode("ascii")}


def read(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def front_page(instance):
    return (f'<!DOCTYPE html><html><head><title>SearXNG</title>'
            f'<link rel="stylesheet" href="/{instance}/static/themes/simple/css/searxng.min.css" type="text/css">'
            f'<link rel="stylesheet" href="/{instance}/client{LINK_TOKEN}.css" type="text/css"></head>'
            f'<body><form id="search" method="GET" action="/{instance}/search"><input name="q"></form></body></html>')


def searxng(instance, formats, limited):
    def handler(request):
        path = request["path"]
        if path == f"/{instance}/client{LINK_TOKEN}.css":
            with LOCK:
                PINGS[ping_key(request)] = time.time()
            return {"status": 200, "headers": {"Content-Type": "text/css"}, "body": ""}
        if path == f"/{instance}/":
            return encoded(request, front_page(instance), HTML)
        if path != f"/{instance}/search":
            return {"status": 404, "body": ""}
        if limited:
            refuse(instance, "limited")
            return {"status": 429, "headers": {"Content-Type": "text/plain"}, "body": "Too Many Requests"}
        if instance == "public":
            answer = limiter(instance, request)
            if answer is not None:
                return answer
        fmt = parse_qs(request["query"]).get("format", ["html"])[0]
        if fmt not in formats:
            refuse(instance, "format")
            return {"status": 403, "headers": {"Content-Type": HTML},
                    "body": "<!doctype html>\n<html lang=en>\n<title>403 Forbidden</title>\n<h1>Forbidden</h1>\n"
                            "<p>You don't have the permission to access the requested resource.</p>\n"}
        if fmt == "json":
            return encoded(request, read("searx/results.json"), "application/json")
        return encoded(request, read("searx/results_page.html"), HTML)
    return {"prefix": f"/{instance}/", "listen": "127.0.0.1:8080", "handler": handler}


# ---- Ahmia's search form token --------------------------------------------------------

def pair(minute):
    digest = hashlib.sha256(str(minute).encode()).hexdigest()
    return digest[:6], digest[6:12]


def current_pair():
    return pair(int(time.time() // 60))


def valid_pair(query):
    now = int(time.time() // 60)
    for minute in range(now - 59, now + 1):
        name, value = pair(minute)
        if query.get(name) == [value]:
            return True
    return False


def ahmia_form():
    name, value = current_pair()
    return (f'<form id="searchForm" action="/search/" method="get"><input type="text" name="q">'
            f'<input type="hidden" name="{name}" value="{value}"><button type="submit">Search</button></form>')


# Navigation and the time filter, as the real pages list them before the results.
AHMIA_NAV = ('<ul class="nav"><li><a href="/about/">About Ahmia</a></li><li><a href="/add/">Add Service</a></li>'
             '<li><a href="/privacy/">Privacy Policy</a></li><li><a href="/blacklist/">Blacklist</a></li>'
             '<li><a href="/stats/">Statistics</a></li><li><a href="/documentation/">Documentation</a></li>'
             '<li><a href="https://github.com/ahmia/">Contribute</a></li></ul>'
             '<ul class="filter"><li><a href="?d=">Any Time</a></li><li><a href="?d=1">Last Day</a></li>'
             '<li><a href="?d=7">Last Week</a></li><li><a href="?d=30">Last Month</a></li></ul>')

AHMIA_RESULTS = [
    ("http://rustdocsonionabc.onion/", "Rust async book mirror", "The async book, served as an onion service."),
    ("http://tokiomirrorxyz.onion/guide/", "Async Tokio guide &amp; tutorial", "Learn the Tokio runtime."),
]


def ahmia_results(query):
    q = html.escape(quote_plus(query.get("q", [""])[0]))
    items = "".join(
        f'<li class="result"><h4><a href="/search/redirect?search_term={q}&amp;redirect_url={url}">{title}</a></h4>'
        f'<p>{text}</p><p class="urlinfo"><cite>{url}</cite> <span class="lastSeen">- Last seen: 1 day ago</span></p>'
        f'</li>' for url, title, text in AHMIA_RESULTS)
    return (f'<!DOCTYPE html><html><head><title>Ahmia</title></head><body>{AHMIA_NAV}{ahmia_form()}'
            f'<div id="ahmiaResultsPage"><ol class="searchResults">{items}</ol></div></body></html>')


def ahmia(request):
    path = request["path"]
    if path == "/":
        return {"status": 200, "headers": {"Content-Type": HTML},
                "body": f"<!DOCTYPE html><html><body>{AHMIA_NAV}{ahmia_form()}</body></html>"}
    if path == "/search/":
        query = parse_qs(request["query"])
        if not valid_pair(query):
            refuse("ahmia", "token")
            return {"status": 302, "redirect": "/", "body": ""}
        return {"status": 200, "headers": {"Content-Type": HTML}, "body": ahmia_results(query)}
    return {"status": 404, "body": ""}


ROUTES = [
    searxng("public", formats=("html",), limited=False),
    searxng("selfhosted", formats=("html", "json"), limited=False),
    searxng("limited", formats=("html",), limited=True),
    {"listen": "127.0.0.1:8081", "handler": ahmia},
]
