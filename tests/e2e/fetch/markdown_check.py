#!/usr/bin/env python3
"""Checks the Markdown that web-fetch wrote for a page against the page itself and against
the plain text that web-fetch wrote for it (Python 3 standard library only).

    python3 markdown_check.py PAGE.html PAGE_URL TEXT_FILE MARKDOWN_FILE

TEXT_FILE and MARKDOWN_FILE hold the page text of the two forms, without the header lines.
Prints "ok", or one problem per line. What is checked:
  - the main block, found here with the same rule (article, main, .content, #content,
    .post, .article, body; the longest text wins), has the plain text's characters (white
    space aside: the plain text separates neighbouring blocks by a space): so this script
    reads the same block as the program;
  - every address in the Markdown is absolute and is one of the page's links or images
    (resolved against the page address);
  - no text of a script or style element is in the Markdown;
  - the Markdown, with its markup taken away, is the page's own prose in the page's order
    (the Markdown is the page's readable content, its furniture left out), and each of its
    headings is a heading of the page at the same level.
The Markdown writer's handling of each element (lists, code, tables) is checked on the
whole block by the unit tests, which give it the block directly.
"""
import re
import sys
from html.parser import HTMLParser
from urllib.parse import unquote, urljoin, urlsplit

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}
CLOSES_P = {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
            "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
            "hgroup", "hr", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "ul"}
HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"}
HIDDEN = {"script", "style", "template"}            # left out of the plain text
NOT_WRITTEN = HIDDEN | {"noscript", "iframe", "head"}  # left out of the Markdown
CODE = {"pre", "code", "kbd", "samp", "tt"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, attrs, parent, []

    def ancestors(self):
        node = self.parent
        while node is not None:
            yield node
            node = node.parent

    def walk(self, skip=()):
        """Descendant elements in document order, not entering tags in skip."""
        for child in self.children:
            if isinstance(child, Node):
                yield child
                if child.tag not in skip:
                    yield from child.walk(skip)

    def texts(self, skip):
        for child in self.children:
            if isinstance(child, str):
                yield child
            elif child.tag not in skip:
                yield from child.texts(skip)


class TreeBuilder(HTMLParser):
    """An HTML tree good enough for these pages: void elements, implied end tags of p, li,
    dt/dd, table parts and options, and end tags that close whatever is open inside them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {}, None)
        self.stack = [self.root]

    def close_to(self, tags, boundaries):
        for i in range(len(self.stack) - 1, 0, -1):
            tag = self.stack[i].tag
            if tag in tags:
                del self.stack[i:]
                return
            if tag in boundaries:
                return

    def handle_starttag(self, tag, attrs):
        if tag in ("html", "body") and any(n.tag == tag for n in self.stack):
            return
        if tag in CLOSES_P:
            self.close_to({"p"}, {"table", "td", "th", "button"})
        if tag == "li":
            self.close_to({"li"}, {"ul", "ol", "menu", "dir", "table", "td", "th"})
        elif tag in ("dt", "dd"):
            self.close_to({"dt", "dd"}, {"dl", "table", "td", "th"})
        elif tag == "tr":
            self.close_to({"tr"}, {"table"})
        elif tag in ("td", "th"):
            self.close_to({"td", "th"}, {"tr", "table"})
        elif tag in ("thead", "tbody", "tfoot"):
            self.close_to({"thead", "tbody", "tfoot"}, {"table"})
        elif tag == "option":
            self.close_to({"option"}, {"select", "datalist"})
        elif tag == "a":
            self.close_to({"a"}, {"table", "td", "th"})
        if tag in HEADINGS and self.stack[-1].tag in HEADINGS:
            self.stack.pop()
        first = {}
        for key, value in attrs:
            first.setdefault(key, value if value is not None else "")
        node = Node(tag, first, self.stack[-1])
        self.stack[-1].children.append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID and self.stack[-1].tag == tag:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in ("html", "body"):
            return
        self.close_to({tag}, set())

    def handle_data(self, data):
        self.stack[-1].children.append(data)


def words(text):
    return " ".join(text.split())


def readable(node):
    return words("".join(node.texts(HIDDEN)))


def main_block(root):
    body = next((n for n in root.walk() if n.tag == "body"), root)
    tests = [lambda n: n.tag == "article", lambda n: n.tag == "main",
             lambda n: "content" in n.attrs.get("class", "").split(), lambda n: n.attrs.get("id") == "content",
             lambda n: "post" in n.attrs.get("class", "").split(),
             lambda n: "article" in n.attrs.get("class", "").split(), lambda n: n is body]
    elements = [root] + list(root.walk())
    for test in tests:
        best, best_text = None, ""
        for node in elements:
            if test(node):
                text = readable(node)
                if len(text.encode()) > len(best_text.encode()):
                    best, best_text = node, text
        if best is not None:
            return best, best_text
    return None, ""


def normal_url(url):
    """A URL compared without the spellings the two resolvers may differ in."""
    parts = urlsplit(url)
    scheme = parts.scheme.lower()
    host = (parts.hostname or "").lower()
    port = parts.port
    if port is not None and (scheme, port) not in (("http", 80), ("https", 443)):
        host += f":{port}"
    path = parts.path or ("/" if scheme in ("http", "https") else "")
    return (scheme, host, unquote(path), unquote(parts.query), unquote(parts.fragment))


def base_url(root, page_url):
    for node in root.walk():
        if node.tag == "base" and node.attrs.get("href", "").strip():
            declared = urljoin(page_url, node.attrs["href"].strip())
            if urlsplit(declared).scheme in ("http", "https"):
                return declared
    return page_url


# --- Reading the Markdown -----------------------------------------------------------------

DEST = r"(?:\\.|[^\s()\\]|\((?:\\.|[^\s()\\])*\))*"
IMAGE = re.compile(r"!\[(?:\\.|[^\\\]])*\]\(" + DEST + r"\)")
LINK = re.compile(r"\[((?:\\.|[^\\\[\]])*)\]\(" + DEST + r"\)")
AUTOLINK = re.compile(r"(?<!\\)<[A-Za-z][A-Za-z0-9+.\-]{1,31}:[^<>\s]*>")
UNESCAPE = re.compile(r"\\([!-/:-@\[-`{-~])")
PREFIX = re.compile(r"(?:>[ ]?|[ ]+|-[ ]|\d{1,9}\.[ ])")
MARKER = re.compile(r"-[ ]|\d{1,9}\.[ ]")
FENCE = re.compile(r"(`{3,})([^`]*)$")


def split_prefix(line):
    """The container prefix of a line (quote marks, list markers, indentation) and the rest."""
    at = 0
    while True:
        m = PREFIX.match(line, at)
        if not m or m.end() == at:
            return line[:at], line[at:]
        at = m.end()


def read_markdown(md):
    """Lines of prose (prefix taken away), fenced code blocks, headings, list markers and
    pipe-table delimiter rows of the Markdown."""
    prose, fences, headings, markers, delimiters = [], [], [], 0, 0
    lines = md.split("\n")
    i = 0
    while i < len(lines):
        prefix, body = split_prefix(lines[i])
        i += 1
        markers += len(MARKER.findall(prefix))
        fence = FENCE.match(body)
        if fence:
            inner = re.sub(r"[-0-9.]", " ", prefix)
            code = []
            while i < len(lines):
                line = lines[i]
                i += 1
                if line.startswith(inner) and line[len(inner):] == fence.group(1):
                    break
                code.append(line[len(inner):] if line.startswith(inner) else line[len(inner.rstrip()):])
            fences.append("\n".join(code))
            prose.append("\n".join(code))
            continue
        if re.fullmatch(r"\|(?: --- \|)+", body):
            delimiters += 1
            continue
        if body == "---":  # a rule
            continue
        heading = re.match(r"(#{1,6}) (.*)", body)
        if heading:
            headings.append((len(heading.group(1)), inline_text(heading.group(2))))
            body = heading.group(2)
        prose.append(body)
    return prose, fences, headings, markers, delimiters


def inline_text(text):
    """Prose of a Markdown line: images and addresses out, link text kept, escapes undone."""
    text = IMAGE.sub("", text)
    text = LINK.sub(lambda m: m.group(1), text)
    text = AUTOLINK.sub("", text)
    text = UNESCAPE.sub(r"\1", text)
    return words(text.replace("*", "").replace("`", ""))


def destinations(md):
    """Every link and image address in the Markdown, escapes undone."""
    found = []
    for m in re.finditer(r"\]\(", md):
        if m.start() > 0 and md[m.start() - 1] == "\\":
            continue  # an escaped bracket: text that looks like a link
        at, depth, dest = m.end(), 0, []
        while at < len(md):
            c = md[at]
            if c == "\\" and at + 1 < len(md):
                dest.append(md[at + 1])
                at += 2
                continue
            if c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    break
                depth -= 1
            elif c.isspace():
                break
            dest.append(c)
            at += 1
        found.append("".join(dest))
    found += [UNESCAPE.sub(r"\1", m.group(0)[1:-1]) for m in AUTOLINK.finditer(md)]
    return found


def squeeze(text):
    return re.sub(r"\s+", "", text).replace("*", "").replace("`", "").replace("|", "")


def first_difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return f"at {n}: plain ...{a[max(0, n - 60):n + 60]!r}... markdown ...{b[max(0, n - 60):n + 60]!r}..."


def inside(node, tags):
    return any(a.tag in tags for a in node.ancestors())


def table_is_simple(table):
    rows, columns, complex_ = [], 0, False
    for node in table.walk(skip={"table"}):
        if node.tag != "tr":
            continue
        width = 0
        for cell in node.children:
            if not isinstance(cell, Node) or cell.tag not in ("td", "th"):
                continue
            if int(cell.attrs.get("rowspan", "1").strip() or 1) > 1:
                complex_ = True
            width += max(1, int(cell.attrs.get("colspan", "1").strip() or 1))
            for inner in cell.walk(skip=NOT_WRITTEN):
                if inner.tag in {"ul", "ol", "menu", "dir", "li", "blockquote", "hr", "table"} | HEADINGS:
                    complex_ = True
                if inner.tag == "pre" and words("".join(inner.texts(NOT_WRITTEN))):
                    complex_ = True
        if width:
            rows.append(width)
            columns = max(columns, width)
    has_text = bool(readable(table))
    return has_text and not complex_ and len(rows) >= 2 and 2 <= columns <= 64


BLOCKS = CLOSES_P | {"br", "li", "dd", "dt", "td", "th", "tr", "caption", "tbody", "thead", "tfoot"}


def spaced_texts(node):
    """The readable text below a node, with a space around every block's text."""
    for child in node.children:
        if isinstance(child, str):
            yield child
        elif child.tag not in HIDDEN:
            spaced = child.tag in BLOCKS
            if spaced:
                yield " "
            yield from spaced_texts(child)
            if spaced:
                yield " "


def check(page, page_url, text, md):
    problems = []
    builder = TreeBuilder()
    builder.feed(page)
    builder.close()
    root = builder.root
    block, block_text = main_block(root)
    if block is None or squeeze(block_text) != squeeze(text):
        got = first_difference(squeeze(text), squeeze(block_text))
        return [f"this script's main block is not the program's: {got}"]

    # Links: all absolute, each one the page has.
    base = base_url(root, page_url)
    on_page = {normal_url(urljoin(base, re.sub(r"[\t\n\r]", "", v).strip()))
               for n in root.walk() for k, v in n.attrs.items() if k in ("href", "src") and v}
    for d in destinations(md):
        if not urlsplit(d).scheme:
            problems.append(f"address not absolute: {d!r}")
        elif normal_url(d) not in on_page:
            problems.append(f"address not on the page: {d!r}")

    # No script or style text: its long names, unless the page shows them elsewhere.
    body = next((n for n in root.walk() if n.tag == "body"), root)
    shown = "".join(body.texts(HIDDEN)) + " " + " ".join(v for n in root.walk() for v in n.attrs.values())
    for node in root.walk():
        if node.tag in ("script", "style"):
            for token in set(re.findall(r"[A-Za-z_][A-Za-z0-9_]{7,}", "".join(node.texts(())))):
                if token in md and token not in shown:
                    problems.append(f"{node.tag} text in the Markdown: {token!r}")

    # The Markdown's prose is the page's own, in the page's order: each word is (part of) a
    # word of the page, after the one before it; the page's words are split at block
    # boundaries as the Markdown's lines are. The line of what the page says about itself
    # (byline, date, site name), when it opens the Markdown, comes from its head.
    prose, fences, headings, markers, delimiters = read_markdown(md)
    page_words = "".join(spaced_texts(body)).split()
    at, missing = 0, 0
    for i, line in enumerate(prose):
        if i == 0 and md.startswith("*"):
            continue
        for word in (inline_text(line) if line not in fences else line).replace("|", " ").split():
            found = next((k for k in range(at, len(page_words)) if word in page_words[k]), None)
            if found is None:
                missing += 1
                if missing <= 3:
                    problems.append(f"prose not on the page in order: {word!r} in {line[:80]!r}")
                continue
            at = found + 1

    # Each heading is one of the page's, at its level.
    page_headings = {(int(h.tag[1]), words("".join(h.texts(NOT_WRITTEN)))) for h in root.walk() if h.tag in HEADINGS}
    for level, heading in headings:
        if heading and not any(lv == level and heading in ws for lv, ws in page_headings):
            problems.append(f"heading not on the page: {(level, heading)}")
    return problems


def main():
    page_file, page_url, text_file, md_file = sys.argv[1:5]
    read = lambda path: open(path, encoding="utf-8", errors="replace").read()
    problems = check(read(page_file), page_url, read(text_file), read(md_file))
    print("\n".join(problems[:20]) if problems else "ok")


if __name__ == "__main__":
    main()
