#!/usr/bin/env python3
"""Scores the extraction bench's predictions with ../shared/extraction/score.py's rules and
prints one table: per set and form, mean precision, recall and F1 over all pages and over
the held-out half (the pages whose id sorts at an odd position, first, third, ...: no rule
was tuned on them), time per page, and the pages of lowest F1 of the Markdown form.

    report.py SHARED_EXTRACTION_DIR RESULTS_DIR SET...

RESULTS_DIR/<form>/<set>/<id>.txt are the texts (raw: the Markdown form is stripped here of
its marks and link targets) and <id>.ms their wall times; the forms are text, markdown and
readability.
"""
import os
import re
import sys

FORMS = ["text", "markdown", "readability"]


def strip_markdown(md):
    """Markdown marks and link targets are no words of the page."""
    md = re.sub(r"\]\((?:[^()]|\([^()]*\))*\)", " ", md)  # link and image targets
    md = re.sub(r"<https?:[^>\s]*>", " ", md)              # autolinks
    return re.sub(r"[#|*\[\]`\\>_]", " ", md)


def main():
    extraction, results, sets = sys.argv[1], sys.argv[2], sys.argv[3:]
    sys.path.insert(0, extraction)
    import score  # noqa: E402  (the scorer of the sets, beside them)

    print("%-16s %-12s %6s  %-23s %-23s %9s" % ("set", "form", "pages", "all: P / R / F1",
                                                "held-out: P / R / F1", "ms/page"))
    for s in sets:
        truth_dir = os.path.join(extraction, s)
        ids = sorted(n[:-4] for n in os.listdir(truth_dir) if n.endswith(".txt"))
        held_out = set(ids[0::2])
        for form in FORMS:
            pred_dir = os.path.join(results, form, s)
            if not os.path.isdir(pred_dir):
                continue
            rows, times = [], []
            for i in ids:
                pred = score.read(os.path.join(pred_dir, i + ".txt"))
                if form == "markdown":
                    pred = strip_markdown(pred)
                rows.append((i,) + score.page_score(score.read(os.path.join(truth_dir, i + ".txt")), pred))
                try:
                    times.append(float(open(os.path.join(pred_dir, i + ".ms")).read()))
                except (OSError, ValueError):
                    pass
            mean = lambda rs, k: sum(r[k] for r in rs) / max(1, len(rs))
            held = [r for r in rows if r[0] in held_out]
            print("%-16s %-12s %6d  %.3f / %.3f / %.3f   %.3f / %.3f / %.3f   %9.1f" % (
                s, form, len(rows), mean(rows, 1), mean(rows, 2), mean(rows, 3),
                mean(held, 1), mean(held, 2), mean(held, 3), sum(times) / max(1, len(times))))
            if form == "markdown":
                worst = sorted(rows, key=lambda r: r[3])[:5]
                print("%-16s %-12s lowest F1: %s" % ("", "", ", ".join("%s %.2f" % (r[0], r[3]) for r in worst)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
