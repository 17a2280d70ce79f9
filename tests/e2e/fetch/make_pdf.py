"""Writes small PDF documents from text the caller knows, so tests and benches can check
what a PDF reader gives back against what was written.

  make_pdf(pages, title=None, author=None) -> bytes
    pages: a list of pages; a page is a list of columns; a column is a list of lines.
    One column fills the page's width; two columns sit side by side.

Run as a script: make_pdf.py OUT.pdf "line one|line two" "page two" ... writes one page
per argument, lines split at "|".
"""
import sys
import zlib


def _escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def _content(columns):
    ops = ["BT", "/F1 11 Tf", "14 TL"]
    width = 500 / len(columns)
    for index, lines in enumerate(columns):
        ops.append(f"1 0 0 1 {50 + index * (width + 10):.0f} 750 Tm")
        for line in lines:
            ops.append(f"({_escape(line)}) Tj T*")
    ops.append("ET")
    return "\n".join(ops).encode("latin-1")


def make_pdf(pages, title=None, author=None):
    objects = []  # bodies of objects 1..n

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pages_id = len(objects) + 1 + 2 * len(pages)  # after every page and its content
    page_ids = []
    for columns in pages:
        data = zlib.compress(_content(columns))
        content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                            b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (pages_id, content, font)))
    kids = b" ".join(b"%d 0 R" % i for i in page_ids)
    assert add(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_ids))) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    info_fields = []
    if title is not None:
        info_fields.append(b"/Title (%s)" % _escape(title).encode("latin-1"))
    if author is not None:
        info_fields.append(b"/Author (%s)" % _escape(author).encode("latin-1"))
    info = add(b"<< " + b" ".join(info_fields) + b" >>")

    return assemble(objects, root=catalog, extra_trailer=b"/Info %d 0 R " % info, version=b"1.5")


def assemble(objects, root=1, extra_trailer=b"", xref=True, version=b"1.7"):
    """A PDF of the numbered object bodies (1..n) with a correct cross-reference table
    (or none, with xref false)."""
    out = bytearray(b"%PDF-" + version + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    start = len(out)
    if xref:
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, root, extra_trailer, start)
    return bytes(out)


if __name__ == "__main__":
    pages = [[arg.split("|")] for arg in sys.argv[2:]]
    with open(sys.argv[1], "wb") as f:
        f.write(make_pdf(pages, title="Generated", author="Tests"))
