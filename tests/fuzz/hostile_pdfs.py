#!/usr/bin/env python3
"""Writes PDFs that a PDF library finds hard to read: cut-off and lying cross-reference
tables, deep nesting, huge or looping page trees, broken streams and filters, bogus
encryption, fonts with broken character maps. They seed the `pdf` fuzz target (seeds.py)
so that a campaign starts where poppler's own parser is weakest.

    hostile_pdfs.py OUT_DIR      writes each as OUT_DIR/<name>.pdf
"""
import pathlib
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e" / "fetch"))
from make_pdf import assemble, make_pdf  # noqa: E402


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def one_page(content, resources=b"<< /Font << /F1 4 0 R >> >>", count=1, more=()):
    """Catalog 1, Pages 2, Page 3, Font 4, Contents 5, then `more`."""
    return [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count %d >>" % count,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources %s >>" % resources,
        FONT,
        content,
        *more,
    ]


TEXT = b"BT /F1 12 Tf 72 700 Td (Hello hostile world) Tj ET"


def hostile():
    valid = make_pdf([[["a first page", "of two lines"]], [["a second page"]]], title="Hostile", author="Seeds")
    cases = {}
    # Cross-reference tables cut short, pointing nowhere, or missing.
    xref_at = valid.rindex(b"xref\n")
    cases["xref-truncated"] = valid[: xref_at + 40]
    cases["xref-missing-trailer"] = valid[: valid.rindex(b"trailer")]
    cases["startxref-past-end"] = valid.replace(b"startxref\n%d" % xref_at, b"startxref\n99999999")
    cases["startxref-negative"] = valid.replace(b"startxref\n%d" % xref_at, b"startxref\n-5")
    cases["xref-offsets-zero"] = valid[:xref_at] + valid[xref_at:].replace(b" 00000 n", b" 00000 n").replace(
        b"00000000", b"00000009")
    cases["xref-huge-size"] = assemble(one_page(stream(TEXT))).replace(b"/Size 6", b"/Size 2147483647")
    cases["xref-huge-subsection"] = valid[:xref_at] + b"xref\n0 999999999\n0000000000 65535 f \n" + \
        valid[valid.rindex(b"trailer"):]
    cases["no-xref"] = assemble(one_page(stream(TEXT)), xref=False)
    cases["truncated-half"] = valid[: len(valid) // 2]
    cases["header-only"] = b"%PDF-1.7\n"
    cases["prev-loop"] = assemble(one_page(stream(TEXT))).replace(b"/Root 1 0 R", b"/Root 1 0 R /Prev 9")
    # A cross-reference stream that is garbage, and an object stream with a lying header.
    cases["xref-stream-garbage"] = (
        b"%PDF-1.7\n1 0 obj\n" + stream(zlib.compress(b"\xff" * 64), b"/Type /XRef /Size 5 /W [1 4 2] /Root 2 0 R ")
        + b"\nendobj\nstartxref\n9\n%%EOF\n")
    objstm_header = b"6 0 7 99999 8 -4 "
    cases["object-stream-lies"] = assemble(one_page(stream(TEXT), more=[
        stream(objstm_header + b"<< /A 1 >> [1 2] 3", b"/Type /ObjStm /N 1000000 /First %d " % len(objstm_header))]))
    # Deep nesting of arrays, dictionaries and the page tree; reference loops.
    depth = 20000  # inputs stay under the campaigns' 64 KiB
    cases["deep-arrays"] = assemble(one_page(stream(TEXT), more=[b"[" * depth + b"]" * depth]))
    cases["deep-dicts"] = assemble(one_page(stream(TEXT), more=[b"<</A" * (depth // 2) + b">>" * (depth // 2)]))
    cases["deep-array-in-contents"] = assemble(one_page(stream(b"[" * depth + TEXT)))
    nest = 500
    tree = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for level in range(nest):
        tree.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (level + 3))
    tree.append(b"<< /Type /Page /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << /Font << /F1 %d 0 R >> >> >>"
                % (nest + 4, nest + 5))
    tree += [stream(TEXT), FONT]
    cases["deep-page-tree"] = assemble(tree)
    cases["page-tree-loop"] = assemble([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 3 >>",
        b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>"])
    cases["reference-loop"] = assemble(one_page(b"<< /Length 6 0 R >>\nstream\n" + TEXT + b"\nendstream",
                                                more=[b"7 0 R", b"6 0 R"]))
    cases["contents-self"] = assemble(one_page(b"5 0 R"))
    # Page counts far beyond the pages there are, and very many real pages.
    cases["count-int-max"] = assemble(one_page(stream(TEXT), count=2147483647))
    cases["count-negative"] = assemble(one_page(stream(TEXT), count=-1))
    cases["count-huge-real"] = assemble(one_page(stream(TEXT), count=10**30))
    kids = 400
    many = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (i + 5) for i in range(kids)), kids),
            stream(b"BT /F1 8 Tf 10 10 Td (p) Tj ET"), FONT]
    many += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 3 0 R /Resources << /Font << /F1 4 0 R "
             b">> >> >>"] * kids
    cases["many-pages"] = assemble(many)
    cases["one-page-many-times"] = assemble([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count 8000 >>" % (b"3 0 R " * 8000),
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(TEXT), FONT])
    cases["kids-all-missing"] = assemble([b"<< /Type /Catalog /Pages 2 0 R >>",
                                          b"<< /Type /Pages /Kids [%s] /Count 500 >>" %
                                          b" ".join(b"%d 0 R" % (i + 100) for i in range(500))])
    # Streams whose length lies, whose filters are garbage or chained without end.
    cases["stream-length-long"] = assemble(one_page(b"<< /Length 999999 >>\nstream\n" + TEXT + b"\nendstream"))
    cases["stream-length-negative"] = assemble(one_page(b"<< /Length -20 >>\nstream\n" + TEXT + b"\nendstream"))
    cases["stream-unterminated"] = assemble(one_page(b"<< /Length 5 >>\nstream\n" + TEXT))
    cases["flate-garbage"] = assemble(one_page(stream(b"x\x9c" + bytes(range(256)), b"/Filter /FlateDecode ")))
    cases["flate-truncated"] = assemble(one_page(stream(zlib.compress(TEXT * 50)[:40], b"/Filter /FlateDecode ")))
    cases["flate-bomb"] = assemble(one_page(stream(zlib.compress(b"BT " + b"0 0 Td " * 2000000 + b"ET", 9),
                                                   b"/Filter /FlateDecode ")))
    cases["lzw-garbage"] = assemble(one_page(stream(b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01" * 40,
                                                    b"/Filter /LZWDecode ")))
    cases["filter-chain"] = assemble(one_page(stream(b"<>" * 10, b"/Filter [" + b"/ASCIIHexDecode " * 500 + b"] ")))
    cases["predictor-bogus"] = assemble(one_page(stream(zlib.compress(TEXT), b"/Filter /FlateDecode /DecodeParms "
                                                        b"<< /Predictor 15 /Columns 2147483647 /Colors 60 /BitsPerComponent 16 >> ")))
    cases["ascii85-broken"] = assemble(one_page(stream(b"<~" + b"zzzz!!!!~~~~\xff" * 20, b"/Filter /ASCII85Decode ")))
    cases["runlength-broken"] = assemble(one_page(stream(b"\x7f" * 300, b"/Filter /RunLengthDecode ")))
    cases["dct-in-contents"] = assemble(one_page(stream(b"\xff\xd8\xff\xe0" + b"\x00" * 50, b"/Filter /DCTDecode ")))
    # Content streams that ask a lot of the text extractor.
    cases["deep-save-restore"] = assemble(one_page(stream(zlib.compress(b"q " * 100000 + TEXT + b" Q" * 100000),
                                                          b"/Filter /FlateDecode ")))
    cases["many-text-ops"] = assemble(one_page(stream(zlib.compress(b"BT /F1 1 Tf " + b"1 0 Td (a) Tj " * 40000 + b"ET"),
                                                      b"/Filter /FlateDecode ")))
    cases["huge-font-size"] = assemble(one_page(stream(b"BT /F1 1e38 Tf 1e38 1e38 Td (big) Tj ET")))
    cases["nan-matrix"] = assemble(one_page(stream(b"BT /F1 12 Tf 0 0 0 0 0 0 Tm (flat) Tj 1e308 0 0 1e308 0 0 cm ET")))
    cases["undefined-font"] = assemble(one_page(stream(b"BT /F9 12 Tf 72 700 Td (nofont) Tj ET")))
    cases["unbalanced-bt"] = assemble(one_page(stream(b"ET ET BT BT BT (x) Tj")))
    cases["form-xobject-self"] = assemble(one_page(
        stream(b"/X1 Do " + TEXT),
        resources=b"<< /Font << /F1 4 0 R >> /XObject << /X1 6 0 R >> >>",
        more=[stream(b"/X1 Do (inner) Tj", b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                     b"/Resources << /XObject << /X1 6 0 R >> >> ")]))
    # Fonts with broken encodings and character maps.
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            b"endcodespacerange 2 beginbfrange <00> <FF> <D800> <41> <FFFFFFFF> [<DC00> <0000>] endbfrange "
            b"1 beginbfchar <48> <DBFFDFFFDBFF> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")
    broken_font = one_page(stream(TEXT), more=[stream(cmap)])
    broken_font[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"
    cases["tounicode-broken"] = assemble(broken_font)
    cases["type0-no-descendants"] = assemble(one_page(stream(b"BT /F1 12 Tf 72 700 Td <00410042> Tj ET"), more=[])[:3] + [
        b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [] >>",
        stream(b"BT /F1 12 Tf 72 700 Td <00410042> Tj ET")])
    cases["type3-recursive"] = assemble(one_page(stream(TEXT), more=[stream(b"0 0 d0 BT /F1 1 Tf (A) Tj ET")])[:3] + [
        b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /A 6 0 R >> "
        b"/Encoding << /Differences [0 " + b"/A " * 256 + b"] >> /FirstChar 0 /LastChar 255 /Widths [] "
        b"/Resources << /Font << /F1 4 0 R >> >> >>", stream(TEXT), stream(b"0 0 d0 BT /F1 1 Tf (A) Tj ET")])
    cases["embedded-font-garbage"] = assemble(one_page(stream(TEXT), more=[stream(b"\x00\x01\x00\x00" + b"\xff" * 500)])[:3] + [
        b"<< /Type /Font /Subtype /TrueType /BaseFont /Bad /FontDescriptor 7 0 R >>", stream(TEXT),
        stream(b"\x00\x01\x00\x00" + b"\xff" * 500),
        b"<< /Type /FontDescriptor /FontName /Bad /Flags 32 /FontFile2 6 0 R >>"])
    # Encryption that cannot be right, and metadata that is not text.
    cases["encrypt-bogus"] = assemble(one_page(stream(TEXT), more=[
        b"<< /Filter /Standard /V 5 /R 6 /Length 256 /O <00> /U <00> /P -1 >>"]), extra_trailer=b"/Encrypt 6 0 R ")
    cases["encrypt-unknown"] = assemble(one_page(stream(TEXT), more=[b"<< /Filter /Nope /V 99 >>"]),
                                        extra_trailer=b"/Encrypt 6 0 R /ID [<00> <00>] ")
    cases["info-binary"] = assemble(one_page(stream(TEXT), more=[
        b"<< /Title <FEFFD800D800DC00> /Author (\xff\xfe\x00\xd8\x80\x81) >>"]), extra_trailer=b"/Info 6 0 R ")
    cases["info-utf16-odd"] = assemble(one_page(stream(TEXT), more=[
        b"<< /Title <FEFF004> /Author <FFFE41> >>"]), extra_trailer=b"/Info 6 0 R ")
    cases["info-deep"] = assemble(one_page(stream(TEXT), more=[b"<< /Title " + b"[" * 5000 + b"]" * 5000 + b" >>"]),
                                  extra_trailer=b"/Info 6 0 R ")
    return cases


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in hostile().items():
        (out / f"{name}.pdf").write_bytes(data)


if __name__ == "__main__":
    main()
