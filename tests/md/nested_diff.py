#!/usr/bin/env python3
"""Compares two builds of folio-md over the fixtures' inputs and generated
mixes of nested containers; any difference in the output is printed.

    nested_diff.py [--count N] [--seed S] [--keep DIR] [--inline | --mix] OLD_FOLIO_MD NEW_FOLIO_MD [FIXTURE_DIR]

The generated documents mix list items of every kind, quotes, indented and
fenced code, lazy lines, blank lines, headings and rules, with random
indentation (blanks and tabs), so that every rule that decides where a
container ends is met at many depths. With --inline they are paragraphs of
links, images, brackets and emphasis nested in each other instead, so that
every way a link text's "]" is found is met at many depths. With --mix
they are runs of headings (repeated thousands of times, suffix-like texts,
explicit ids, in quotes and items), includes, tables, tiny paragraphs and
open and closed links, so that the fast paths for runs of one shape meet
their neighbours. With --keep
the first differing inputs are written to DIR. Exits 1 when any output
differs.
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

MARKERS = ["* ", "- ", "+ ", "1. ", "2) ", "10. ", ": ", ":\t", "*\t", "3.\t"]
QUOTES = [">", "> ", "  > ", ">>", "> > ", "   >"]
TEXTS = ["text", "more *words*", "a `code` span", "[link](/u)", "lazy line", "# heading",
         "## h2 {#id}", "***", "- - -", "___", "Term", "x | y", "|---|---|", "<div>", "</div>",
         "$$", "{{inc}}", "%title", "[r]: /ref", "-", "*", "1.", ":", "=====", "-----",
         "    indented", "\tcode", "```", "~~~", "```py", "Table: cap"]


def indent(rng):
    r = rng.random()
    if r < 0.35:
        return ""
    if r < 0.85:
        return " " * rng.choice([1, 2, 3, 4, 4, 5, 6, 8, 8, 9, 12, 16])
    return rng.choice(["\t", "\t\t", " \t", "    \t", "\t "])


def line(rng, depth):
    parts = []
    for _ in range(rng.randint(0, depth)):
        r = rng.random()
        if r < 0.45:
            parts.append(indent(rng))
        elif r < 0.75:
            parts.append(rng.choice(QUOTES))
        else:
            parts.append(rng.choice(MARKERS))
    r = rng.random()
    if r < 0.18:
        return "".join(parts).rstrip(" >") if rng.random() < 0.5 else ""
    if r < 0.3:
        parts.append(rng.choice(MARKERS))
    parts.append(rng.choice(TEXTS))
    return "".join(parts)


def nested_list(rng):
    """A list whose levels go up and down, with blank lines between some."""
    out, level = [], 0
    for _ in range(rng.randint(3, 25)):
        level = max(0, min(8, level + rng.choice([-2, -1, 0, 0, 1, 1])))
        step = rng.choice([2, 3, 4, 4, 4])
        prefix = rng.choice(["", "> ", ">"]) if rng.random() < 0.2 else ""
        pad = "\t" * level if rng.random() < 0.15 else " " * (step * level)
        out.append(prefix + pad + rng.choice(MARKERS) + rng.choice(TEXTS))
        if rng.random() < 0.25:
            out.append("")
        if rng.random() < 0.2:
            out.append(pad + " " * rng.choice([0, 2, 4, 6]) + rng.choice(TEXTS))
    return out


def quote_tree(rng):
    """Quotes and items inside each other, the way nested documents write
    them, with lazy lines and blank lines (prefixed or not) between."""
    out, depth = [], 1
    for _ in range(rng.randint(3, 25)):
        depth = max(0, min(7, depth + rng.choice([-1, 0, 0, 1])))
        prefix = "".join(rng.choice(["> ", ">", "    ", "  ", "* ", "1. "]) for _ in range(depth))
        r = rng.random()
        if r < 0.15:
            out.append(prefix.rstrip() if rng.random() < 0.6 else "")
        elif r < 0.25:
            out.append(rng.choice(TEXTS))  # lazy
        else:
            out.append(prefix + rng.choice(TEXTS))
    return out


def document(rng):
    lines = []
    for _ in range(rng.randint(1, 6)):
        r = rng.random()
        if r < 0.3:
            lines += quote_tree(rng)
        elif r < 0.65:
            lines += nested_list(rng)
        else:
            depth = rng.randint(1, 6)
            lines += [line(rng, depth) for _ in range(rng.randint(2, 20))]
        if rng.random() < 0.5:
            lines.append("")
    text = "\n".join(lines)
    if rng.random() < 0.8:
        text += "\n"
    return text.encode()


INLINE_ATOMS = ["x", "a b", "*", "**", "_", "~~", "`", "\\[", "\\]", "\\", "[", "]", "](/u)",
                "][r]", "][]", "](/u \"t\")", "](<a b>)", "(", ")", "!", "\n", "  \n", "&amp;",
                "<b>", "http://e.x", "$"]


def bracket_nest(rng, depth):
    """A link text or a plain bracket holding more of the same, then a tail
    that may make it a link (inline, full, collapsed or shortcut) or not."""
    if depth <= 0 or rng.random() < 0.25:
        return "".join(rng.choice(INLINE_ATOMS) for _ in range(rng.randint(0, 3)))
    inner = "".join(bracket_nest(rng, depth - 1) for _ in range(rng.choice([1, 1, 1, 2, 3])))
    head = rng.choice(["[", "[", "[", "![", "*[", "\\[", "[*"])
    tail = rng.choice(["](/u%d)" % depth, "](/u%d)" % depth, "][r]", "][]", "]", "](", "]x",
                       "]*", "] (/v)", "](/w \"t\")", ""])
    return head + inner + tail


def inline_document(rng):
    paras = []
    for _ in range(rng.randint(1, 4)):
        paras.append("".join(bracket_nest(rng, rng.randint(1, 16))
                             for _ in range(rng.randint(1, 4))))
    if rng.random() < 0.5:
        paras.append("[r]: /ref\n[x]: /x 'title'")
    return ("\n\n".join(paras) + "\n").encode()


HEADS = ["a", "a-1", "a-2", "A", "\u00e9", "\u00dcn\u00efcode w\u00f6rd", "a *b*", "a `c`", "\"q\"",
         "x_y_", "a {#a}", "b {#a-1}", "a {#a-3}", "123", "", "a-b--c", "Z", "section 1", "section-1",
         "**a**", "[l](/u)", "a & b", "'s"]
PLAIN_HEADS = ["a", "a 1", "A", "Z", "section 1", "123", "b c d", "x" * 40, "y" * 4000, "a1"]
LINK_BITS = ["[a](", "[a]", "](b)", "(", ")", "\\(", "\\)", "\\[", "\\]", "\\\\", "[", "]", "a", " ",
             "\"t\"", "'", "*", "_", "`", "<", ">", "http://x.y", "![i](", "[a](b \"t\")", "\n", "x" * 60,
             "((", "))", "[[", "]]"]
CONTAINER_PREFIXES = ["", "", "", "> ", "- ", "1. ", "  "]


def mix_piece(rng, plain):
    r = rng.random()
    if plain and r < 0.6:
        head = "#" * rng.choice([1, 1, 2, 3]) + " " + rng.choice(PLAIN_HEADS) + "\n"
        return (rng.choice(CONTAINER_PREFIXES) + head) * rng.choice([1, 2, 5, 30, 200, 3000])
    if plain and r < 0.8:
        return rng.choice(["x\n\n", "a\n", "> q\n\n", "- i\n", "{{x\n\n"]) * rng.randint(1, 5)
    if r < 0.3:
        head = "#" * rng.randint(1, 6) + " " + rng.choice(HEADS) + "\n"
        return head * rng.choice([1, 1, 2, 5, 30])
    if r < 0.45:
        return rng.choice(["{{x\n\n", "{{x}}\n\n", "{{ a b }}\n", "{{x\n", "{{\n\n"]) * rng.choice([1, 3, 20])
    if r < 0.55:
        return "| a | b |\n|---|:-:|\n" + "| x | *y* |\n" * rng.randint(0, 4) + "\n"
    if r < 0.7:
        return rng.choice(["x\n\n", "a\n", "\"a\"\n\n", "--\n\n", "1/2\n\n", "...\n\n"]) * rng.randint(1, 30)
    return "".join(rng.choice(LINK_BITS) for _ in range(rng.choice([5, 50, 300, 1500]))) + "\n\n"


def mix_document(rng):
    plain = rng.random() < 0.35
    return "".join(mix_piece(rng, plain) for _ in range(rng.randint(1, 40))).encode()


def run(program, data):
    p = subprocess.run([program], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    return p.returncode, p.stdout


def compare(args):
    old, new, data = args
    a, b = run(old, data), run(new, data)
    return data if a != b else None


def inputs(count, seed, fixture_dir, make):
    if fixture_dir and os.path.isdir(fixture_dir):
        for name in sorted(os.listdir(fixture_dir)):
            if name.endswith(".md") and name != "README.md":
                with open(os.path.join(fixture_dir, name), "rb") as f:
                    yield f.read()
    rng = random.Random(seed)
    for _ in range(count):
        yield make(rng)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep")
    kind = ap.add_mutually_exclusive_group()
    kind.add_argument("--inline", action="store_true")
    kind.add_argument("--mix", action="store_true")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("fixtures", nargs="?")
    a = ap.parse_args()
    make = inline_document if a.inline else mix_document if a.mix else document
    jobs = [(a.old, a.new, d) for d in inputs(a.count, a.seed, a.fixtures, make)]
    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for data in pool.map(compare, jobs, chunksize=16):
            if data is None:
                continue
            if a.keep and differ < 20:
                os.makedirs(a.keep, exist_ok=True)
                with open(os.path.join(a.keep, "diff%02d.md" % differ), "wb") as f:
                    f.write(data)
            differ += 1
    print("%d inputs, %d differ" % (len(jobs), differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
