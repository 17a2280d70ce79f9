#!/usr/bin/env python3
"""Writes the hostile pages of the worst-case benchmark into a folder, one file per case,
each about 1.4 MB (under the 1,500,000-byte page limit, so nothing is cut before parsing).

    python3 hostile_pages.py OUT_DIR        prints "name size" for each page written

Each page is shaped against one cost: tree depth, text gathered once per nested match,
number of nodes, length of one text node, number of links. The catalogue parse reads them
with the generic row selector (tr, div.result, article, li), so rows are many and, apart
from the last case, none of them becomes a result: every row is looked at.
"""
import os
import sys

TARGET = 1_400_000
HEAD = "<!doctype html><html><head><title>Hostile page</title></head><body>"
TAIL = "</body></html>"
# Varied words with some multi-byte characters, so the UTF-8 paths run too.
WORDS = "ubuntu release notes café naïve déjà vu über straße 数据 linux kernel "


def words(size):
    return (WORDS * (size // len(WORDS.encode()) + 1)).encode()[:size].decode("utf-8", "ignore")


def fill(prefix_unit, suffix_unit, middle_size):
    """Nesting of prefix_unit/suffix_unit pairs around middle_size bytes of words, TARGET bytes in all."""
    pair = len(prefix_unit) + len(suffix_unit)
    levels = (TARGET - len(HEAD) - len(TAIL) - middle_size) // pair
    return HEAD + prefix_unit * levels + words(middle_size) + suffix_unit * levels + TAIL


def deep_nesting():
    # Plain <div>s nested as deep as the size allows (~280,000 levels), never closed.
    levels = (TARGET - len(HEAD) - len(TAIL) - 20) // len("<div>")
    return HEAD + "<div>" * levels + "ubuntu at the bottom" + TAIL


def nested_results():
    # content > article > result, thousands of levels deep, around 1.2 MB of words: every
    # level matches a content selector or a row selector and holds all the text below it.
    return fill('<div class="content"><article><div class="result">', "</div></article></div>", 1_200_000)


def tiny_elements():
    # 200,000 list items of two letters each: 200,000 rows, 400,000 nodes.
    count = 200_000
    unit = "<li>xy\n"
    return HEAD + "<ul>" + unit * count + "</ul>" + TAIL


def huge_text_node():
    # One text node of the whole size in one article.
    return HEAD + "<article>" + words(TARGET - len(HEAD) - len(TAIL) - 19) + "</article>" + TAIL


def many_links():
    # 50,000 rows of one link each whose text is too short to be a title, so no row is
    # taken and every row and every link is looked at.
    count = 50_000
    rows = "".join(f"<li><a href=/t/{i}>ab</a>" for i in range(count))
    return HEAD + "<ul>" + rows + "</ul>" + TAIL


CASES = {
    "deep-nesting": deep_nesting,
    "nested-results": nested_results,
    "tiny-elements": tiny_elements,
    "huge-text-node": huge_text_node,
    "many-links": many_links,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, build in CASES.items():
        data = build().encode()
        assert len(data) <= 1_500_000, (name, len(data))
        with open(os.path.join(out, name + ".html"), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
