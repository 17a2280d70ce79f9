#!/usr/bin/env python3
"""Writes the seed inputs of one fuzz target into a directory, from pages where they lie.

    seeds.py TARGET OUT_DIR [--own]

Harnesses take parameters from the front of an input (a reader chosen by the first byte,
a reading's start and length), so each page becomes a few inputs, one per set of
parameters. The `pdf` target gets the PDFs hostile_pdfs.py writes. Pages are read from
tests/fixtures/ and, unless --own is given, from
../shared/realpages/ and ../shared/testdata/whatwg-url/; the seeds are written into the
build tree only, never into the repository. With --own, only the project's own fixtures
are used: that is what the committed corpora are merged from.
"""
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
SHARED = ROOT.parent / "shared"
REALPAGES = SHARED / "realpages"
URL_DATA = SHARED / "testdata" / "whatwg-url" / "urltestdata.json"

# How many readers the engine and torrent harnesses choose among, at least: every
# selector byte below this is written, so a reader added later still gets seeds.
READERS = 16


def pages(own, patterns, shared_dirs=()):
    found = []
    for pattern in patterns:
        found += sorted(FIXTURES.glob(pattern))
    if not own:
        for name in shared_dirs:
            found += sorted(p for p in (REALPAGES / name).glob("*") if p.is_file())
    return found


def by_selector(files):
    return [(bytes([selector]), path) for path in files for selector in range(READERS)]


def page_readings(files):
    readings = [
        (0, 0, 15000),  # plain text, from the start
        (3, 0, 15000),  # Markdown at an address
        (1, 200, 700),  # Markdown without an address, a piece inside
        (2, 1000, 64),  # plain text, a short piece further on
    ]
    return [
        (bytes([flags]) + start.to_bytes(2, "big") + length.to_bytes(2, "big"), path)
        for path in files
        for flags, start, length in readings
    ]


def url_inputs(own):
    if own or not URL_DATA.is_file():
        return []
    inputs = []
    for case in json.loads(URL_DATA.read_text(encoding="utf-8")):
        if not isinstance(case, dict):
            continue
        text = case["input"]
        if case.get("base"):
            text += "\0" + case["base"]
        inputs.append(text.encode("utf-8", "surrogatepass"))
    return inputs


HTML_PAGES = ["**/*.html"]
WEB_SHARED = ["brave", "duckduckgo-html", "duckduckgo-lite", "googlenews-rss", "searxng", "wikipedia", "yahoo"]
TORRENT_SHARED = ["1337x", "eztv", "internetarchive", "limetorrents", "nyaa", "thepiratebay", "torrentgalaxy",
                  "torrentz2", "yts"]
ALL_SHARED = WEB_SHARED + TORRENT_SHARED


def seeds(target, own):
    """(prefix, file) pairs, or raw inputs as bytes."""
    if target == "url":
        return url_inputs(own)
    if target == "page":
        return page_readings(pages(own, HTML_PAGES, ALL_SHARED))
    if target == "engines":
        web = ["ahmia/*", "bing/*", "brave/*", "duckduckgo/*", "google_news/*", "searx/*", "wikipedia/*"]
        return by_selector(pages(own, web, WEB_SHARED))
    if target == "torrents":
        return by_selector(pages(own, ["catalog/*", "nyaa/*", "archive/*", "yts/*"], TORRENT_SHARED))
    if target == "feed":
        return [(bytes([40]), p) for p in pages(own, ["bing/*.xml", "google_news/*.xml"], ["googlenews-rss"])]
    if target == "magnets":
        return [(bytes([5]), p) for p in pages(own, ["catalog/*", "nyaa/*", "yts/*"], TORRENT_SHARED)]
    if target == "challenge":
        return [(b"", p) for p in pages(own, HTML_PAGES, ALL_SHARED)]
    if target == "pdf":
        # Our own: PDFs written to be hard to read (hostile_pdfs.py); no PDF is in the fixtures.
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
        from hostile_pdfs import hostile
        return list(hostile().values())
    return []  # the other targets start from their committed corpus alone


def main():
    target, out = sys.argv[1], pathlib.Path(sys.argv[2])
    own = "--own" in sys.argv[3:]
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    written = 0
    for index, seed in enumerate(seeds(target, own)):
        if isinstance(seed, bytes):
            data, name = seed, f"{index:05d}"
        else:
            prefix, path = seed
            data, name = prefix + path.read_bytes(), f"{index:05d}-{path.parent.name}-{path.name}"
        (out / name).write_bytes(data)
        written += 1
    print(f"{written} seeds for {target} in {out}")


if __name__ == "__main__":
    main()
