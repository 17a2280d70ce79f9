#!/usr/bin/env python3
"""Scores the extraction bench's predictions with ../shared/extraction/score.py's rules and
prints one table: per set and form, mean precision, recall and F1 over all pages and over
the held-out half (the pages whose id sorts at an odd position, first, third, ...: no rule
was tuned on them), time per page, and the pages of lowest F1 of the Markdown form.

    report.py SHARED_EXTRACTION_DIR RESULTS_DIR SET...

RESULTS_DIR/<form>/<set>/<id>.txt are the texts (raw: the Markdown form is stripped here of
its marks and link targets) and <id>.ms their wall times; the forms are text, markdown,
readability-titled (Readability's title and text, as a reader is shown them) and readability
(its text alone).

The gate: on each set, over all pages and over the held-out half, the Markdown form's mean
F1 and precision above Readability's (titled); on the set `readability`, whose truth is
Readability's own text, its F1 within 0.03 of Readability's.
"""
import os
import re
import sys

FORMS = ["text", "markdown", "readability-titled", "readability"]
GATE_PEER = "readability-titled"
# The set whose truth is the peer's own output: there the gate asks for F1 within this margin.
OWN_TRUTH_SET, OWN_TRUTH_MARGIN = "readability", 0.03


def strip_markdown(md):
    """Markdown marks and link targets are no words of the page."""
    md = re.sub(r"\]\((?:[^()]|\([^()]*\))*\)", " ", md)  # link and image targets
    md = re.sub(r"<https?:[^>\s]*>", " ", md)              # autolinks
    return re.sub(r"[#|*\[\]`\\>_]", " ", md)


def main():
    extraction, results, sets = sys.argv[1], sys.argv[2], sys.argv[3:]
    sys.path.insert(0, extraction)
    import score  # noqa: E402  (the scorer of the sets, beside them)

    print("%-18s %-18s %6s  %-23s %-23s %9s" % ("set", "form", "pages", "all: P / R / F1",
                                                "held-out: P / R / F1", "ms/page"))
    gates = []
    for s in sets:
        means = {}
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
            print("%-18s %-18s %6d  %.3f / %.3f / %.3f   %.3f / %.3f / %.3f   %9s" % (
                s, form, len(rows), mean(rows, 1), mean(rows, 2), mean(rows, 3),
                mean(held, 1), mean(held, 2), mean(held, 3),
                "%.1f" % (sum(times) / len(times)) if times else "-"))
            means[form] = {"all": (mean(rows, 1), mean(rows, 3)), "held-out": (mean(held, 1), mean(held, 3))}
            if form == "markdown":
                worst = sorted(rows, key=lambda r: r[3])[:5]
                print("%-18s %-18s lowest F1: %s" % ("", "", ", ".join("%s %.2f" % (r[0], r[3]) for r in worst)))
        if "markdown" in means and GATE_PEER in means:
            for half in ("all", "held-out"):
                (p, f1), (peer_p, peer_f1) = means["markdown"][half], means[GATE_PEER][half]
                if s == OWN_TRUTH_SET:
                    held = f1 >= peer_f1 - OWN_TRUTH_MARGIN
                    gates.append("%s, %s: F1 %.4f within %.2f of %.4f: %s" % (
                        s, half, f1, OWN_TRUTH_MARGIN, peer_f1, "yes" if held else "NO"))
                else:
                    held = f1 > peer_f1 and p > peer_p
                    gates.append("%s, %s: F1 %.4f > %.4f and P %.4f > %.4f: %s" % (
                        s, half, f1, peer_f1, p, peer_p, "yes" if held else "NO"))
    print("gate (Markdown against Readability's title and text):")
    for line in gates:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
