#!/usr/bin/env bash
# torrent-search end to end on the catalogue indexes' real search and detail pages
# (../shared/realpages), served under the mirrors' own host names inside a private
# network namespace: routing, the JSON output, and rows as the pages show them. The
# expected rows are read from each page here with patterns of its own markup.
#   bash tests/e2e/torrent_realpages_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
PAGES="$(cd "$(dirname "$0")/../.." && pwd)/../shared/realpages"
if [ ! -d "$PAGES" ]; then
  echo "SKIP: third-party data absent: ../shared/realpages (this test serves the services' real pages)"
  exit 0
fi
PAGES="$(realpath "$PAGES")"
NETNS_EXTRA_HOSTS="203.0.113.10 1337x.to unblockninja.com thepiratebay10.org www.limetorrents.lol eztvx.to
203.0.113.10 torrentgalaxy.to torrentz2.nz nyaa.si doh.example"
netns_enter "$0" "$@"

# The 1337x search page as a proxy would relay it, keeping 1337x's own absolute links.
sed 's#href="/torrent/#href="https://1337x.to/torrent/#g' "$PAGES/1337x/search_Silo-S03E06_nomercy_2026-08.html" \
  >"$NETNS_TMP/1337x-relayed.html"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<PY
PAGES = "$PAGES"
RELAYED = "$NETNS_TMP/1337x-relayed.html"
PY
cat >>"$routes" <<'PY'
import json, os
from urllib.parse import parse_qs

HTML = {"Content-Type": "text/html; charset=utf-8"}
CHALLENGE = ("<!DOCTYPE html><html><head><title>Just a moment...</title></head><body>"
             "<script>window._cf_chl_opt={cType: 'managed'};</script></body></html>")
PROXY = {"mode": "challenge"}  # what the 1337x proxy answers, switched through /mode/<name>

def page(path):
    return {"headers": HTML, "body_file": os.path.join(PAGES, path)}

def doh(request):
    name = parse_qs(request["query"]).get("name", [""])[0]
    return {"headers": {"Content-Type": "application/dns-json"},
            "body": json.dumps({"Status": 0, "Answer": [{"name": name + ".", "type": 1, "TTL": 60,
                                                         "data": "203.0.113.10"}]})}

def proxy(request):
    if PROXY["mode"] == "challenge":
        return {"status": 200, "headers": HTML, "body": CHALLENGE}
    return {"headers": HTML, "body_file": RELAYED}

def switch(request):
    PROXY["mode"] = request["path"].rsplit("/", 1)[1]
    return {"body": "ok"}

ROUTES = [
    {"host": "doh.example", "path": "/dns-query", "handler": doh},
    {"host": "doh.example", "prefix": "/mode/", "handler": switch},
    {"host": "unblockninja.com", "prefix": "/1337x/search/", "handler": proxy},
    {"host": "1337x.to", "prefix": "/search/", **page("1337x/search_Silo-S03E06_nomercy_2026-08.html")},
    {"host": "1337x.to", "prefix": "/torrent/6701056/",
     **page("1337x/detail_Silo-S03E06-G66_with-magnet_nomercy_2026-08.html")},
    {"host": "thepiratebay10.org", "prefix": "/search/",
     **page("thepiratebay/medusa_search_Arrow-S05E07_2019-02-15.html")},
    {"host": "www.limetorrents.lol", "prefix": "/search/all/",
     **page("limetorrents/search_Silo-S03E06_nomercy_2026-08.html")},
    {"host": "www.limetorrents.lol", "path": "/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877003.html",
     **page("limetorrents/detail_Silo-S03E06-CAKES_with-magnet_nomercy_2026-08.html")},
    {"host": "eztvx.to", "prefix": "/search/", **page("eztv/search_Silo-S03E06_nomercy_2026-08.html")},
    {"host": "torrentgalaxy.to", "path": "/torrents.php",
     **page("torrentgalaxy/search_Silo-S03E06_nomercy_2026-08.html")},
    {"host": "torrentz2.nz", "path": "/search", **page("torrentz2/search_Silo-S03E06_nomercy_2026-08.html")},
    {"host": "nyaa.si", "path": "/", **page("nyaa/pynyaa_search_q-smol-shelter_2025-08.html")},
]
PY
fake_web_start "$routes" 203.0.113.10:80
cd "$NETNS_TMP"

export KOVRA_DISCOVERY_ENDPOINTS='{"nyaa": "http://nyaa.si", "doh_primary": "http://doh.example/dns-query",
  "doh_fallback": "http://doh.example/dns-query", "torrent_indexes": {
  "1337x": {"clearnet": ["http://1337x.to"], "proxy": ["http://unblockninja.com/1337x"]},
  "thepiratebay": {"clearnet": ["http://thepiratebay10.org"], "proxy": []},
  "limetorrents": {"clearnet": ["http://www.limetorrents.lol"]},
  "eztv": {"clearnet": ["http://eztvx.to"]},
  "torrentgalaxy": {"clearnet": ["http://torrentgalaxy.to"]},
  "torrentz2": {"clearnet": ["http://torrentz2.nz"]}}}'

# Rows as each page shows them: title, detail path, size, seeders, leechers (None where
# the page shows none), in page order.
cat >"$NETNS_TMP/page_rows.py" <<'PY'
import html, re

def clean(text):
    return re.sub(r"\s+", " ", html.unescape(text)).strip()

def count(text):
    text = clean(re.sub(r"<[^>]+>", "", text))
    return None if text == "-" else int(text.replace(",", ""))

def rows_1337x(s):
    for r in re.findall(r"<tr>(.*?)</tr>", s, re.S)[1:]:
        link = re.search(r'<a href="(/torrent/[^"]+)">([^<]+)</a>', r)
        yield (clean(link.group(2)), link.group(1), clean(re.search(r'class="coll-4 size[^"]*">([^<]*)<', r).group(1)),
               count(re.search(r'class="coll-2 seeds">([^<]*)<', r).group(1)),
               count(re.search(r'class="coll-3 leeches">([^<]*)<', r).group(1)))

def rows_thepiratebay(s):
    table = s[s.find('id="searchResult"'):]
    for r in re.findall(r"<tr[^>]*>(.*?)</tr>", table[:table.find("</table>")], re.S)[1:]:
        link = re.search(r'<a href="(/torrent/[^"]+)" class="detLink"[^>]*>([^<]+)</a>', r)
        size = re.search(r"Size ([\d.]+)&nbsp;(\w+),", r)
        se, le = re.findall(r'<td align="right">([^<]*)</td>', r)
        yield clean(link.group(2)), link.group(1), size.group(1) + " " + size.group(2), count(se), count(le)

def rows_limetorrents(s):
    table = s[s.find('class="table2"'):]
    for r in re.findall(r"<tr[^>]*>(.*?)</tr>", table[:table.find("</table>")], re.S)[1:]:
        link = re.search(r'<a href="(/[^"]+-torrent-\d+\.html)">([^<]+)</a>', r)
        yield (clean(link.group(2)), link.group(1), clean(re.findall(r'<td class="tdnormal">([^<]*)</td>', r)[-1]),
               count(re.search(r'tdseed">([^<]*)<', r).group(1)), count(re.search(r'tdleech">([^<]*)<', r).group(1)))

def rows_eztv(s):
    for r in re.findall(r"<tr[^>]*forum_header_border[^>]*>(.*?)</tr>", s, re.S):
        link = re.search(r'<a href="(/ep/[^"]+)"[^>]*class="epinfo">([^<]+)</a>', r)
        size = re.findall(r'<td align="center" class="forum_thread_post">([^<]*)</td>', r)[0]
        yield (clean(link.group(2)), link.group(1), clean(size),
               count(re.search(r'class="forum_thread_post_end">(.*?)</td>', r, re.S).group(1)), None)

def rows_torrentgalaxy(s):
    for r in s.split('<div class="tgxtablerow')[1:]:
        link = re.search(r'href="(/post-detail/[^"]+)"><span\s+src="torrent"><b>(.*?)</b>', r, re.S)
        counts = re.search(r'title="Seeders/Leechers">\[<font\s+color="green"><b>([\d,]+)</b></font>/'
                           r'<font color="#ff0000"><b>([\d,]+)</b>', r)
        yield (clean(link.group(2)), link.group(1), clean(re.search(r'border-radius:4px;">([^<]*)</span>', r).group(1)),
               count(counts.group(1)), count(counts.group(2)))

def rows_torrentz2(s):
    for r in re.findall(r"<dl>(.*?)</dl>", s, re.S):
        link = re.search(r'<a href="(/torrent/[^"]+)">([^<]+)</a>', r)
        cell = lambda name: re.search(r'<span class="%s">([^<]*)</span>' % name, r).group(1)
        yield clean(link.group(2)), link.group(1), clean(cell("s")), count(cell("u")), count(cell("d"))

def rows_nyaa(s):
    body = s[s.find("<tbody>"):s.find("</tbody>")]
    for r in re.findall(r"<tr[^>]*>(.*?)</tr>", body, re.S):
        link = re.search(r'<a href="(/view/\d+)" title="[^"]*">([^<]+)</a>', r)
        # The cells holding only text: size, date, seeders, leechers, completed downloads.
        size, _, seeds, leeches, _ = re.findall(r'<td class="text-center"[^>]*>([^<]*)</td>', r)
        yield clean(link.group(2)), link.group(1), clean(size), count(seeds), count(leeches)

def nyaa_hashes(s):
    return re.findall(r'href="magnet:\?xt=urn:btih:([0-9A-Za-z]+)&', s)

def rows(site, path):
    with open(path, encoding="utf-8") as f:
        return list(globals()["rows_" + site](f.read()))
PY

# check_site ID PAGE BASE: the last run's JSON holds min(20, rows) results, each one a
# row of the page with its title, size, seeders and leechers.
check_site() {
  local id="$1" page="$2" base="$3"
  expect_eq "$id: exit status" 0 "$RUN_RC"
  expect_eq "$id: rows as the page shows them" "ok" "$(python3 - "$RUN_OUT" "$id" "$PAGES/$page" "$base" <<'PY'
import json, sys
sys.path.insert(0, ".")
from page_rows import rows
out, site, page, base = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
results = json.loads(out)
expected = {base + path: (title, size, seeds, leeches)
            for title, path, size, seeds, leeches in rows(site, page)}
# -m 20 asks the index for 40; a page gives at most 20 rows, and the output keeps 20.
assert len(results) == min(20, len(expected)), (len(results), len(expected))
for r in results:
    assert r["url"] in expected, ("not a row of the page", r["url"])
    title, size, seeds, leeches = expected[r["url"]]
    got = (r["title"], r.get("size"), r.get("seeds"), r.get("leeches"))
    assert got == (title, size, seeds, leeches), (got, expected[r["url"]])
    assert r["provider"] == site and r["engine"] == "mirror-catalog", r
    assert isinstance(r.get("size_bytes"), int) and r["size_bytes"] > 0, r
print("ok")
PY
)"
}

run_cmd "$EXE" torrent-search "Silo S03E06" --json --providers mirror,1337x -m 20
check_site 1337x 1337x/search_Silo-S03E06_nomercy_2026-08.html http://1337x.to
expect_eq "1337x: the challenged proxy first, then the mirror" "1 1" \
  "$(fake_web_count host=unblockninja.com) $(fake_web_count host=1337x.to path=/search/Silo%20S03E06/1/)"
expect_contains "1337x: reached directly, its host looked up" '"via": "clearnet-doh"' "$RUN_OUT"
expect_contains "1337x: sizes in bytes" '"size_bytes": 10307921510' "$RUN_OUT"  # 9.6 GB

run_cmd "$EXE" torrent-search "Arrow S05E07" --json --providers mirror,thepiratebay -m 20
check_site thepiratebay thepiratebay/medusa_search_Arrow-S05E07_2019-02-15.html http://thepiratebay10.org
expect_contains "thepiratebay: magnet links in rows give info hashes" \
  '"info_hash": "faaad71ebe82432bdfa5e8b8eafa43b569d279dd"' "$RUN_OUT"

run_cmd "$EXE" torrent-search "Silo S03E06" --json --providers mirror,limetorrents -m 20
check_site limetorrents limetorrents/search_Silo-S03E06_nomercy_2026-08.html http://www.limetorrents.lol
expect_not_contains "limetorrents: no sponsored row" "leet2" "$RUN_OUT"
expect_not_contains "limetorrents: no sponsored site" "torrentdownload" "$RUN_OUT"

for site in eztv:eztv/search_Silo-S03E06_nomercy_2026-08.html:http://eztvx.to \
  torrentgalaxy:torrentgalaxy/search_Silo-S03E06_nomercy_2026-08.html:http://torrentgalaxy.to \
  torrentz2:torrentz2/search_Silo-S03E06_nomercy_2026-08.html:http://torrentz2.nz; do
  IFS=: read -r id page scheme host <<<"$site"
  run_cmd "$EXE" torrent-search "Silo S03E06" --json --providers "mirror,$id" -m 20
  check_site "$id" "$page" "$scheme:$host"
done

# Nyaa: its rows with what their size, seeders and leechers cells show, and the hash of
# their magnet link.
run_cmd "$EXE" torrent-search "smol shelter" --json --providers nyaa -m 20
expect_eq "nyaa: exit status" 0 "$RUN_RC"
expect_eq "nyaa: rows as the page shows them" "ok" "$(python3 - "$RUN_OUT" "$PAGES/nyaa/pynyaa_search_q-smol-shelter_2025-08.html" <<'PY'
import json, sys
sys.path.insert(0, ".")
from page_rows import rows, nyaa_hashes
out, page = sys.argv[1], sys.argv[2]
results = json.loads(out)
expected = rows("nyaa", page)
hashes = nyaa_hashes(open(page, encoding="utf-8").read())
assert len(results) == len(expected) == len(hashes) == 1, (len(results), len(expected), len(hashes))
for r, (title, path, size, seeds, leeches), hash_ in zip(results, expected, hashes):
    got = (r["title"], r["url"], r.get("size"), r.get("seeds"), r.get("leeches"), r.get("info_hash"))
    assert got == (title, "http://nyaa.si" + path, size, seeds, leeches, hash_), got
    assert r["engine"] == "nyaa-html" and r["size_bytes"] > 0, r
print("ok")
PY
)"

# Detail pages give magnet links: the 1337x and LimeTorrents rows whose pages are served.
run_cmd "$EXE" torrent-search "Silo S03E06" --json --with-magnets --providers mirror,1337x,limetorrents -m 20
expect_eq "with magnets: exit status" 0 "$RUN_RC"
expect_eq "with magnets: the detail pages' links" "ok" "$(python3 -c '
import json, sys
by = {r["url"]: r for r in json.loads(sys.argv[1])}
g66 = by["http://1337x.to/torrent/6701056/Silo-S03E06-The-Drive-2160p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-DV-HDR-H-265-G66-mkv/"]
assert g66["info_hash"] == "00784AF82A96D3B9600AED78BCB2B4B3D40932F3", g66
assert g66["magnet_links"][0].startswith("magnet:?xt=urn:btih:00784AF82A96D3B9600AED78BCB2B4B3D40932F3&dn=Silo."), g66
cakes = by["http://www.limetorrents.lol/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877003.html"]
assert cakes["info_hash"] == "92D8A3F6864911EF292B4BE0DD5286406396D2B3", cakes
print("ok")' "$RUN_OUT")"

# Through the proxy, which keeps 1337x's own absolute links.
python3 -c 'import urllib.request; urllib.request.urlopen("http://doh.example/mode/relayed").read()'
run_cmd "$EXE" torrent-search "Silo S03E06" --json --providers mirror,1337x -m 20
check_site 1337x 1337x/search_Silo-S03E06_nomercy_2026-08.html https://1337x.to
expect_contains "1337x through the proxy" '"via": "proxy"' "$RUN_OUT"

finish
