#!/usr/bin/env bash
# torrent-search end to end: fake Nyaa, Internet Archive, SearXNG, DNS-over-HTTPS and
# catalogue mirrors (every search style, the YTS API, detail pages with magnet links) at
# an address that looks public (203.0.113.10), inside a private network namespace. A
# loopback and a 10.0.0.5 listener stand for private addresses that scraped pages name,
# so the request log proves they were never contacted.
#   bash tests/e2e/torrent_search_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
FIXTURES="$(cd "$(dirname "$0")/../fixtures" && pwd)"
NETNS_EXTRA_HOSTS="203.0.113.10 nyaa.example archive.example searx.example doh.example down.example
203.0.113.10 m1337x.example proxy.example tpb.example yts.example tgx.example eztv.example
203.0.113.10 kat.example lime.example solid.example bt4g.example tz2.example nodoh.example"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<PY
FIXTURES = "$FIXTURES"
PY
cat >>"$routes" <<'PY'
import json
from urllib.parse import parse_qs

HTML = {"Content-Type": "text/html; charset=utf-8"}
JSON = {"Content-Type": "application/json"}

def fixture(name):
    with open(FIXTURES + "/" + name, encoding="utf-8") as f:
        return f.read()

# DoH: every mirror host resolves except nodoh.example.
def doh(request):
    query = parse_qs(request["query"])
    name, kind = query.get("name", [""])[0], query.get("type", [""])[0]
    answers = []
    if name != "nodoh.example" and kind == "A":
        answers = [{"name": name + ".", "type": 1, "TTL": 60, "data": "203.0.113.10"}]
    return {"headers": {"Content-Type": "application/dns-json"},
            "body": json.dumps({"Status": 0, "Answer": answers})}

SEARX = {"results": [
    {"title": "Ubuntu 24.04 on a torrent site", "url": "http://public.example/s0", "content": "first hit",
     "engine": "piratebay"},
    {"title": "Ubuntu torrent index page", "url": "http://public.example/s1", "content": "second hit",
     "engine": "nyaa"},
    {"title": "Third SearXNG hit", "url": "http://public.example/s2", "content": "third hit", "engine": ""},
    {"title": "Same page as the Archive item", "url": "http://archive.example/details/ubuntu-sixth",
     "content": "dup", "engine": "archive.org"},
]}

ARCHIVE = {"response": {"docs": [
    {"identifier": "ubuntu-24.04-desktop", "title": "Ubuntu 24.04 Desktop", "description": "The desktop image."},
    {"identifier": "ubuntu-sixth", "title": "Sixth item"},
]}}

TGX = """<html><body><table class="table"><tbody>
<tr><td><a href="/torrent/9001/ubuntu-tgx">Ubuntu TGX Edition</a></td><td>3.3GB</td><td>14</td><td>2</td></tr>
<tr><td><a href="http://private.example/torrent/secret">Ubuntu private detail</a></td><td>1.0GB</td></tr>
<tr><td><a href="http://10.0.0.5/torrent/secret2">Ubuntu private literal</a></td><td>1.1GB</td></tr>
<tr><td><a href="/torrent/9004/redirecting">Ubuntu redirecting detail</a></td><td>1.2GB</td></tr>
</tbody></table></body></html>"""

# Nyaa's answer for "harbor": rows in its table's shape, each with its own size, seeders
# and leechers cells ("-" where a cell shows none): (episode, size, seeders, leechers, hash).
SHARED_HASH = "ad596c24e64424aa6fe02c04c20eb25e57dbb0ff"  # also a ThePirateBay row's, in upper case
HARBOR_ROWS = [
    ("01", "350.2 MiB", "5", "1", "01" * 20),
    ("02", "1.4 GiB", "310", "12", "02" * 20),
    ("03", "700 MiB", "-", "-", "03" * 20),
    ("04", "12.0 GiB", "0", "0", "04" * 20),
    ("05", "2.1 GiB", "42", "3", "05" * 20),
    ("06", "4.4 GiB", "1204", "77", "06" * 20),
    ("07", "515.0 MiB", "17", "2", "07" * 20),
    ("08", "1.4 GiB", "99", "9", SHARED_HASH),
]
NYAA_HARBOR = ('<html><body><table class="table torrent-list"><thead><tr>'
    '<th class="hdr-category">Category</th><th class="hdr-name">Name</th><th class="hdr-comments" title="Comments"></th>'
    '<th class="hdr-link">Link</th><th class="hdr-size">Size</th><th class="hdr-date" title="In UTC">Date</th>'
    '<th class="hdr-seeders" title="Seeders"></th><th class="hdr-leechers" title="Leechers"></th>'
    '<th class="hdr-downloads" title="Completed downloads"></th></tr></thead><tbody>' + "".join(
    '<tr><td><a href="/?c=1_2">Anime</a></td>'
    '<td colspan="2"><a href="/view/90%s">Harbor Lights - %s</a></td>'
    '<td class="text-center"><a href="/download/90%s.torrent"></a>'
    '<a href="magnet:?xt=urn:btih:%s&amp;dn=harbor"></a></td><td class="text-center">%s</td>'
    '<td class="text-center">2024-05-01 10:00</td><td class="text-center">%s</td><td class="text-center">%s</td>'
    '<td class="text-center">100</td></tr>' % (ep, ep, ep, hash_, size, seeds, leeches)
    for ep, size, seeds, leeches, hash_ in HARBOR_ROWS) + "</tbody></table></body></html>")
# ThePirateBay's answer for "harbor": one row, holding the shared hash in upper case.
TPB_HARBOR = (fixture("catalog/thepiratebay.html")
              .replace("1111111111111111111111111111111111111111", SHARED_HASH.upper())
              .replace("Ubuntu 24.04 Desktop ISO", "Harbor Lights - 08 WEB")
              .replace("Ubuntu_24.04_Desktop_ISO", "Harbor_Lights_08_WEB"))

def detail(hash_):
    return {"headers": HTML, "body": '<html><body><a href="magnet:?xt=urn:btih:%s&amp;dn=detail">Magnet</a>'
            '<p>magnet:?xt=urn:btih:%s-ALT</p></body></html>' % (hash_, hash_)}

ROUTES = [
    # Private addresses named by scraped pages: any request here is a failure.
    {"listen": "127.0.0.1:80", "body": "private"},
    {"listen": "10.0.0.5:80", "body": "private"},

    {"host": "doh.example", "path": "/dns-query", "handler": doh},
    {"host": "down.example", "status": 404, "body": ""},

    {"host": "nyaa.example", "path": "/", "query": "f=0&c=0_0&q=harbor", "headers": HTML, "body": NYAA_HARBOR},
    {"host": "nyaa.example", "path": "/", "headers": HTML, "body": fixture("nyaa/search.html")},
    {"host": "archive.example", "path": "/advancedsearch.php", "headers": JSON, "body": json.dumps(ARCHIVE)},
    {"host": "searx.example", "path": "/search", "headers": JSON, "body": json.dumps(SEARX)},
    {"host": "public.example", "path": "/s0", "headers": HTML,
     "body": '<a href="magnet:?xt=urn:btih:SEARX0&amp;dn=s0">m</a>'},
    {"host": "public.example", "path": "/s1", "headers": HTML, "body": "<p>magnet:?xt=urn:btih:SEARX1</p>"},
    {"host": "public.example", "path": "/s2", "headers": HTML, "body": "<p>magnet:?xt=urn:btih:SEARX2</p>"},

    # 1337x: the proxy fails, the direct mirror answers; rows link detail pages.
    {"host": "proxy.example", "prefix": "/1337x/", "status": 503, "body": "busy"},
    {"host": "m1337x.example", "path": "/search/ubuntu/1/", "headers": HTML, "body": fixture("catalog/1337x.html")},
    {"host": "m1337x.example", "prefix": "/torrent/5551234/", **detail("DETAIL1337A")},
    {"host": "m1337x.example", "prefix": "/torrent/5551299/", **detail("DETAIL1337B")},
    # ThePirateBay through its proxy (path prefix /tpb), rows with magnet links.
    {"host": "proxy.example", "path": "/tpb/search/ubuntu/1/99/0", "headers": HTML,
     "body": fixture("catalog/thepiratebay.html")},
    {"host": "proxy.example", "prefix": "/tpb/torrent/7002/", **detail("DETAILTPB")},
    {"host": "proxy.example", "path": "/tpb/search/harbor/1/99/0", "headers": HTML, "body": TPB_HARBOR},
    {"host": "yts.example", "path": "/api/v2/list_movies.json", "headers": JSON, "body": fixture("yts/list_movies.json")},
    {"host": "nodoh.example", "path": "/torrents.php", "headers": HTML, "body": TGX},
    {"host": "nodoh.example", "prefix": "/torrent/9001/", **detail("DETAILTGX")},
    {"host": "nodoh.example", "prefix": "/torrent/9004/", "redirect": "http://private.example/torrent/secret3"},

    {"host": "eztv.example", "path": "/search/ubuntu", "headers": HTML, "body": fixture("catalog/eztv.html")},
    {"host": "solid.example", "path": "/search", "headers": HTML, "body": fixture("catalog/solidtorrents.html")},
    {"host": "solid.example", "prefix": "/view/", **detail("DETAILSOLID")},
    {"host": "bt4g.example", "path": "/search", "headers": HTML, "body": fixture("catalog/bt4g.html")},
    {"host": "bt4g.example", "prefix": "/magnet/", **detail("DETAILBT4G")},
    {"host": "tz2.example", "path": "/search", "headers": HTML, "body": fixture("catalog/torrentz2.html")},
    {"host": "tz2.example", "prefix": "/6666", **detail("DETAILTZ2")},
    {"host": "kat.example", "path": "/usearch/ubuntu/", "headers": HTML, "body": TGX.replace("TGX", "KAT")},
    {"host": "lime.example", "path": "/search/all/ubuntu/", "headers": HTML, "body": "<p>no rows</p>"},
]
PY
fake_web_start "$routes" 203.0.113.10:80 127.0.0.1:80 10.0.0.5:80
cd "$NETNS_TMP"

endpoints() { # $1: nyaa/archive host, $2: mirror host override for every entry (or empty)
  python3 - "$@" <<'PY'
import json, sys
svc = sys.argv[1]
down = len(sys.argv) > 2 and sys.argv[2] == "down"
def m(*urls):
    return ["http://down.example"] if down else list(urls)
indexes = {
    "1337x": {"clearnet": m("http://m1337x.example"), "proxy": m("http://proxy.example/1337x"), "onion": []},
    "thepiratebay": {"clearnet": m("http://down.example"), "proxy": m("http://proxy.example/tpb"), "onion": []},
    "yts": {"clearnet": m("http://yts.example"), "proxy": [], "onion": []},
    "torrentgalaxy": {"clearnet": m("http://nodoh.example"), "proxy": [], "onion": []},
    "eztv": {"clearnet": m("http://eztv.example"), "proxy": [], "onion": []},
    "kickass": {"clearnet": m("http://kat.example"), "proxy": [], "onion": []},
    "limetorrents": {"clearnet": m("http://lime.example"), "proxy": [], "onion": []},
    "solidtorrents": {"clearnet": m("http://solid.example"), "proxy": [], "onion": []},
    "bt4g": {"clearnet": m("http://bt4g.example"), "proxy": [], "onion": []},
    "torrentz2": {"clearnet": m("http://tz2.example"), "proxy": [], "onion": []},
}
print(json.dumps({"nyaa": "http://%s" % svc, "archive": "http://%s" % svc.replace("nyaa", "archive"),
                  "doh_primary": "http://doh.example/dns-query", "doh_fallback": "http://doh.example/dns-query",
                  "torrent_indexes": indexes}))
PY
}
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints nyaa.example)"
export KOVRA_DISCOVERY_SEARXNG_URLS="http://searx.example"

# Python checks over the JSON output: $1 the JSON text, $2 a program reading `r`.
json_check() {
  python3 -c "import json, sys
r = json.loads(sys.argv[1])
$2" "$1"
}

# --- the full search, every pass, with magnets -------------------------------------------
run_cmd "$EXE" torrent-search ubuntu --json --with-magnets -m 20
expect_eq "full search: exit status" 0 "$RUN_RC"
expect_eq "full search: stderr" "" "$RUN_ERR"
FULL="$RUN_OUT"
expect_eq "full search: engine-rank order and every pass" "ok" "$(json_check "$FULL" '
def rank(e):
    e = e.lower()
    for i, k in enumerate(["mirror", "nyaa", "searx", "archive"]):
        if k in e: return 5 - i
    return 1
ranks = [rank(x["engine"]) for x in r]
assert ranks == sorted(ranks, reverse=True), ranks
providers = {x["provider"] for x in r}
for p in ["1337x", "thepiratebay", "yts", "torrentgalaxy", "nyaa", "searx", "archive"]:
    assert p in providers, (p, providers)
assert len(r) == 18, len(r)  # every row except the two TGX rows linking other sites
print("ok")')"

expect_eq "full search: catalogue rows" "ok" "$(json_check "$FULL" '
by = {x["title"]: x for x in r}
a = by["Ubuntu 24.04 Desktop amd64"]
assert a["provider"] == "1337x" and a["via"] == "clearnet-doh", a
assert a["source_url"] == "http://m1337x.example/search/ubuntu/1/", a
assert a["size"] == "5.7GB" and a["size_bytes"] == 6120328396 and a["seeds"] == 37 and a["leeches"] == 5, a
assert a["magnet_links"] == ["magnet:?xt=urn:btih:DETAIL1337A&dn=detail", "magnet:?xt=urn:btih:DETAIL1337A-ALT"], a
assert a["info_hash"] == "DETAIL1337A", a
t = by["Ubuntu 24.04 Desktop ISO"]
assert t["via"] == "proxy" and t["info_hash"] == "1111111111111111111111111111111111111111", t
assert t["url"] == "http://proxy.example/tpb/torrent/7001/Ubuntu_24.04_Desktop_ISO", t
assert by["Ubuntu 24.04 Server ISO"]["info_hash"] == "DETAILTPB"
y = by["Night of the Living Dead (1968)"]
assert y["provider"] == "yts" and y["via"] == "clearnet-doh" and y["seeds"] == 55, y
assert y["size"] == "700.3 MB" and y["size_bytes"] == 734317772, y
assert y["magnet_links"] == ["magnet:?xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01"], y
g = by["Ubuntu TGX Edition"]
assert g["via"] == "clearnet" and g["info_hash"] == "DETAILTGX", g
# Rows linking other sites (here private addresses) are no rows of the index at all.
assert "Ubuntu private detail" not in by and "Ubuntu private literal" not in by
d = by["Ubuntu redirecting detail"]
assert "magnet_links" not in d and "info_hash" not in d, d
print("ok")')"

expect_eq "full search: nyaa, searx and archive rows" "ok" "$(json_check "$FULL" '
by = {x["title"]: x for x in r}
n = by["[Kobo] Harbor Lights - 01 [1080p].mkv"]
assert n["engine"] == "nyaa-html" and n["url"] == "http://nyaa.example/view/1800001", n
assert n["source_url"] == "http://nyaa.example/?f=0&c=0_0&q=ubuntu" and len(n["magnet_links"]) == 1, n
# What its size, seeders and leechers cells show, and the hash of its magnet link.
assert (n["size"], n["size_bytes"], n["seeds"], n["leeches"]) == ("1.4 GiB", 1503238553, 120, 4), n
assert n["info_hash"] == "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567", n
s0 = by["Ubuntu 24.04 on a torrent site"]
assert s0["engine"] == "piratebay" and s0["provider"] == "searx" and s0["via"] == "searx", s0
assert s0["source_url"] == "http://searx.example", s0
assert s0["magnet_links"] == ["magnet:?xt=urn:btih:SEARX0&dn=s0"], s0
assert by["Ubuntu torrent index page"]["magnet_links"] == ["magnet:?xt=urn:btih:SEARX1"]
assert "magnet_links" not in by["Third SearXNG hit"]
assert by["Third SearXNG hit"]["engine"] == "searx"
a = by["Ubuntu 24.04 Desktop"]
assert a["engine"] == "archive-search" and a["url"] == "http://archive.example/details/ubuntu-24.04-desktop", a
assert a["source_url"] == "http://archive.example/advancedsearch.php?q=ubuntu&fl[]=identifier,title,description&rows=40&page=1&output=json", a
assert list(a.keys()) == ["title", "url", "content", "engine", "provider", "via", "source_url"], list(a.keys())
assert "Sixth item" not in by  # same page as a SearXNG hit merged before it
assert by["Same page as the Archive item"]["engine"] == "archive.org"
print("ok")')"

expect_eq "SearXNG asked with the normalized query" 1 \
  "$(fake_web_count host=searx.example path=/search 'query=q=ubuntu%20torrent&format=json&language=en-US')"
expect_eq "only the first two SearXNG hits looked up" "1 1 0" \
  "$(fake_web_count path=/s0) $(fake_web_count path=/s1) $(fake_web_count path=/s2)"
expect_eq "1337x: proxy first, then the direct mirror" "1 1" \
  "$(fake_web_count host=proxy.example path=/1337x/search/ubuntu/1/) $(fake_web_count host=m1337x.example path=/search/ubuntu/1/)"
expect_eq "DoH asked for direct mirror hosts" 1 \
  "$(fake_web_count host=doh.example 'query=name=m1337x.example&type=A')"
expect_eq "detail pages fetched once each" "1 1 1" \
  "$(fake_web_count host=m1337x.example path=/torrent/5551234/Ubuntu-24-04-Desktop-amd64/) $(fake_web_count host=proxy.example path=/tpb/torrent/7002/Ubuntu_24.04_Server_ISO) $(fake_web_count host=nodoh.example path=/torrent/9001/ubuntu-tgx)"
expect_eq "the redirecting detail page was asked, its private target never" 1 \
  "$(fake_web_count host=nodoh.example path=/torrent/9004/redirecting)"
expect_eq "only four catalogue entries without a filter" 0 "$(fake_web_count host=eztv.example)"

# --- the same search again: detail-page magnets come from the cache ----------------------
# Detail-page requests so far (the redirecting one is never cached, so it is left out).
detail_requests() {
  python3 - "$FAKE_WEB_LOG" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
print(sum(1 for e in entries if "/torrent/" in e["path"] and "/9004/" not in e["path"]))
PY
}
before="$(detail_requests)"
run_cmd "$EXE" torrent-search ubuntu --json --with-magnets -m 20
expect_eq "second search: exit status" 0 "$RUN_RC"
expect_eq "second search: no detail page fetched again" "$before" "$(detail_requests)"
expect_eq "second search: cached links (one per detail page)" "ok" "$(json_check "$RUN_OUT" '
by = {x["title"]: x for x in r}
assert by["Ubuntu 24.04 Desktop amd64"]["magnet_links"] == ["magnet:?xt=urn:btih:DETAIL1337A&dn=detail"]
assert by["Ubuntu TGX Edition"]["info_hash"] == "DETAILTGX"
print("ok")')"
expect_contains "cache file holds the detail page" '"http://m1337x.example/torrent/5551234/Ubuntu-24-04-Desktop-amd64/"' \
  "$(cat "$KOVRA_DATA_DIR/discovery/magnet_cache.json")"

# --- every other search style, through the filter -----------------------------------------
other_passes="$(fake_web_count host=nyaa.example) $(fake_web_count host=searx.example) $(fake_web_count host=archive.example)"
run_cmd "$EXE" torrent-search ubuntu --json --with-magnets -m 20 \
  --providers mirror,EZTV,solidtorrents --providers bt4g,torrentz2,kickass,limetorrents
expect_eq "styles: exit status" 0 "$RUN_RC"
expect_eq "styles: rows of every style" "ok" "$(json_check "$RUN_OUT" '
by = {x["title"]: x for x in r}
assert {x["provider"] for x in r} == {"eztv", "solidtorrents", "bt4g", "torrentz2", "kickass"}, {x["provider"] for x in r}
assert by["Ubuntu Weekly S01E02 1080p WEB"]["info_hash"] == "2222222222222222222222222222222222222222"
assert by["Ubuntu 24.04 LTS"]["info_hash"] == "3333333333333333333333333333333333333333"
assert by["Ubuntu Budgie 24.04"]["info_hash"] == "DETAILSOLID"
assert by["ubuntu-24.04-desktop-amd64.iso"]["info_hash"] == "DETAILBT4G"
assert by["ubuntu-24.04-desktop-amd64.iso"]["size_bytes"] == 6120328396
assert by["Ubuntu 24.04 desktop amd64 iso"]["info_hash"] == "DETAILTZ2"
assert "magnet_links" not in by["Kubuntu 24.04 iso"]
assert by["Ubuntu KAT Edition"]["provider"] == "kickass"
assert all(x["engine"] == "mirror-catalog" for x in r)
print("ok")')"
expect_eq "styles: no other pass ran" "$other_passes" \
  "$(fake_web_count host=nyaa.example) $(fake_web_count host=searx.example) $(fake_web_count host=archive.example)"

# --- only Nyaa, as text ----------------------------------------------------------------------
count_all() { wc -l <"$FAKE_WEB_LOG"; }
before_all="$(count_all)"
before_nyaa="$(fake_web_count host=nyaa.example)"
# Without links kept, the best-seeded rank first.
run_cmd "$EXE" torrent-search "  ubuntu  " --providers ' Nyaa' -m 2
expect_run "nyaa only, text" 0 "1. [Kobo] Harbor Lights - 01 [1080p].mkv [nyaa-html]
   http://nyaa.example/view/1800001
   3 [Kobo] Harbor Lights - 01 [1080p].mkv | 1.4 GiB | 2024-04-24 23:06 | 120 | 4 | 900

2. Harbor Lights Batch [nyaa-html]
   http://nyaa.example/view/1800002
   Harbor Lights Batch | 12.0 GiB | 2024-04-13 09:20 | 45 | 2 | 310

" ""
expect_eq "nyaa only: one request, to Nyaa" "1 1" \
  "$(( $(count_all) - before_all )) $(( $(fake_web_count host=nyaa.example) - before_nyaa ))"
expect_eq "nyaa only: browser-like agent" "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36" \
  "$(fake_web_header host=nyaa.example user-agent)"

# With links kept, more links rank first.
run_cmd "$EXE" torrent-search ubuntu --providers nyaa -m 1 --with-magnets
expect_run "nyaa only with magnets, text" 0 "1. Harbor Lights Batch [nyaa-html]
   http://nyaa.example/view/1800002
   Harbor Lights Batch | 12.0 GiB | 2024-04-13 09:20 | 45 | 2 | 310

   magnet: magnet:?xt=urn:btih:BBBB&dn=batch
   magnet: magnet:?xt=urn:btih:BBBB&dn=batch

" ""

# --- Nyaa's counts: the order by seeders and one result per info hash -----------------------
# With -m 5 the kept Nyaa rows are the five best-seeded of the page, most first.
run_cmd "$EXE" torrent-search harbor --json --providers nyaa -m 5
expect_eq "nyaa -m 5: exit status" 0 "$RUN_RC"
expect_eq "nyaa -m 5: the best-seeded rows, with their cells" "ok" "$(json_check "$RUN_OUT" '
from routes import HARBOR_ROWS
rows = {"http://nyaa.example/view/90" + ep: (size, seeds, leeches, hash_) for ep, size, seeds, leeches, hash_ in HARBOR_ROWS}
known = sorted((int(s) for _, s, _, _ in rows.values() if s != "-"), reverse=True)
assert [x.get("seeds") for x in r] == known[:5], [x.get("seeds") for x in r]
for x in r:
    size, seeds, leeches, hash_ = rows[x["url"]]
    assert (x["size"], x["seeds"], x["leeches"], x["info_hash"]) == (size, int(seeds), int(leeches), hash_), x
    assert isinstance(x["size_bytes"], int) and x["size_bytes"] > 0, x
print("ok")')"

# Nyaa and the catalogue find the same torrent (ThePirateBay writes its hash in upper case):
# one result, the catalogue's, which ranks higher; unknown counts come after every known one.
run_cmd "$EXE" torrent-search harbor --json --providers nyaa,mirror,thepiratebay -m 20
expect_eq "shared hash: exit status" 0 "$RUN_RC"
expect_eq "shared hash: once, the catalogue's" "ok" "$(json_check "$RUN_OUT" '
from routes import SHARED_HASH
same = [x for x in r if x.get("info_hash", "").lower() == SHARED_HASH]
assert len(same) == 1 and same[0]["provider"] == "thepiratebay", same
assert same[0]["title"] == "Harbor Lights - 08 WEB" and same[0]["seeds"] == 1200, same
assert r[0] is same[0]
assert [x["title"][-2:] for x in r[1:]] == ["06", "02", "05", "07", "01", "04", "03"], [x["title"] for x in r]
assert "seeds" not in r[-1] and "leeches" not in r[-1] and r[-1]["size"] == "700 MiB", r[-1]
print("ok")')"

run_cmd "$EXE" torrent-search ubuntu --providers 1337x
expect_run "catalogue id alone opens no pass" 1 "" $'Error: torrent search returned no results\n'

# --- every pass fails -------------------------------------------------------------------------
KOVRA_DISCOVERY_ENDPOINTS="$(endpoints down.example down)" KOVRA_DISCOVERY_SEARXNG_URLS="http://down.example" \
  run_cmd "$EXE" torrent-search ubuntu
expect_eq "all fail: exit status" 1 "$RUN_RC"
expect_eq "all fail: stdout" "" "$RUN_OUT"
expect_contains "all fail: mirror and nyaa first" \
  "Error: torrent search failed across providers: mirror: mirror catalog returned no results | nyaa: Nyaa provider failed: HTTP 404 Not Found | searx: all searx endpoints failed: http://down.example -> " \
  "$RUN_ERR"
expect_contains "all fail: archive last" " | archive: Archive provider failed: HTTP 404 Not Found"$'\n' "$RUN_ERR"

# --- nothing reached a private address --------------------------------------------------------
expect_eq "no request reached 127.0.0.1" 0 "$(fake_web_count listen=127.0.0.1:80)"
expect_eq "no request reached 10.0.0.5" 0 "$(fake_web_count listen=10.0.0.5:80)"

finish
