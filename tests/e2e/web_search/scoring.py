"""The ranking rules of the web search, for the end-to-end suites: what the program must
print for the hits the engines' fake pages hold (engines.py), so that the expected list
follows from the engine table instead of being worked out by hand.

    scoring.py ranked BASE QUERY LIMIT   one line per result: score provider engine via url
    scoring.py text BASE QUERY LIMIT     the list as web-search prints it without --json

The rules: each hit weighs its engine's weight, + 0.15 when it names an upstream engine,
+ 0.15 for a snippet longer than 80 bytes, + 0.9 x the share of the query's terms found in
its title, snippet and address (- 0.3 when none is); the second and later hits of one
domain lose 0.18 each, in report order. Duplicates (the same address up to case, a
trailing slash and http/https) keep their first occurrence; results that name no term are
dropped; the rest are sorted by score, domain and title, and cut to the limit. Arithmetic
is done in the program's order, so the doubles come out the same.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engines  # noqa: E402

ENGINE_BONUS = 0.15
LONG_CONTENT_BONUS = 0.15
LONG_CONTENT_BYTES = 80
OVERLAP_WEIGHT = 0.9
LOW_OVERLAP = 0.01
LOW_OVERLAP_PENALTY = -0.3
SAME_DOMAIN_PENALTY = -0.18
MIN_TERM_BYTES = 3


def terms_of(query):
    terms = []
    for piece in query.split():
        term = piece.strip(".,;:!?'\"()[]{}").lower()
        if len(term.encode()) >= MIN_TERM_BYTES and term not in terms:
            terms.append(term)
    return terms


def overlap(hit, terms):
    text = f"{hit['title']} {hit['content']} {hit['url']}".lower()
    return (sum(1 for t in terms if t in text) / len(terms)) * OVERLAP_WEIGHT


def url_key(url):
    key = url.split("#", 1)[0].lower().rstrip("/")
    return key.replace("http://", "https://")


def cents(value):
    return math.copysign(math.floor(abs(value) * 100.0 + 0.5), value) / 100.0


def ranked(base, query, limit):
    terms = terms_of(query)
    seen, kept = set(), []
    for hit in engines.ok_hits(base):
        key = url_key(hit["url"])
        if key not in seen:
            seen.add(key)
            kept.append(dict(hit))
    counts = {}
    for hit in kept:
        count = counts.get(hit["source_domain"], 0)
        s = hit["weight"]
        if hit["engine"].strip():
            s = s + ENGINE_BONUS
        if len(hit["content"].encode()) > LONG_CONTENT_BYTES:
            s = s + LONG_CONTENT_BONUS
        o = overlap(hit, terms)
        v = s + o
        if o <= LOW_OVERLAP:
            v = v + LOW_OVERLAP_PENALTY
        hit["score"] = cents(count * SAME_DOMAIN_PENALTY + v)
        counts[hit["source_domain"]] = count + 1
    kept.sort(key=lambda h: (-h["score"], h["source_domain"], h["title"]))
    kept = [h for h in kept if overlap(h, terms) > LOW_OVERLAP]
    return kept[:limit]


def text(hits):
    """The numbered list as web-search prints it: title [engine | provider], the address,
    the snippet, each trimmed, with the renderer's words for a blank member."""
    out = ""
    for i, h in enumerate(hits, 1):
        title, engine, provider = (h[k].strip() or blank for k, blank in
                                   (("title", "(untitled)"), ("engine", "unknown"), ("provider", "broker")))
        out += f"{i}. {title} [{engine} | {provider}]\n   {h['url'].strip()}\n   {h['content'].strip()}\n\n"
    return out


if __name__ == "__main__":
    if sys.argv[1:2] not in (["ranked"], ["text"]) or len(sys.argv) != 5:
        sys.exit("usage: scoring.py ranked|text BASE QUERY LIMIT")
    hits = ranked(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    if sys.argv[1] == "text":
        sys.stdout.write(text(hits))
    else:
        for hit in hits:
            print(hit["score"], hit["provider"], hit["engine"], hit["via"], hit["url"])
