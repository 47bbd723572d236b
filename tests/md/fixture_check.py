#!/usr/bin/env python3
"""Runs folio-md over every Markdown fixture and compares the fragment.

    fixture_check.py [--exact] FOLIO_MD FIXTURE_DIR [NAME ...]

Both sides are normalised first: white space between two tags is removed when
either is a block-level tag (and between text and a block-level tag),
collapsed to one blank otherwise, and trailing line feeds are ignored; "<"
before a digit counts the same written raw or escaped (it opens no tag).

Known disagreements between the fixtures and the Markdown rules (numbered as
in the fixtures' README) are handled in two ways. Where one shows in real
documents as a local rewrite, it is undone before comparing: XHTML images and
empty titles in the expected text (10), escaped named entities there (1), and
fractions with a zero numerator in our output (9); such a pass is reported
with the numbers undone. Fixtures listed in KNOWN show a disagreement that no
rewrite can undo; they are expected to differ. Any other difference fails.
Prints "skipped" and succeeds when the fixture folder is absent.

Each pass is also compared byte for byte, white space included, as the pages
served must match to the byte: the counts of exact matches, and of those
exact once the disagreements above are undone, are printed at the end; a pass
that is neither is listed as INEXACT. With --exact an INEXACT pass fails.
"""

import os
import re
import subprocess
import sys

# Fixture name -> number of the known disagreement it shows.
KNOWN = {
    "entities-numeric": 1,
    "autolink-file-scheme": 2,
    "id-explicit-text-after": 3,
    "special-dot-hash-heading": 4,
    "strikethrough-single-tilde": 5,
    "fence-info-multiple-words": 6,
    "intra-emphasis-opener-inside-word": 7,
    "smart-quotes-toc-state": 8,
    "smart-fraction-zero-numerator": 9,
    "images": 10,
    "heading-empty-text": 11,
    "backslash-line-break-end-of-paragraph": 13,
    "include-in-list-item": 14,
    "escapes-unescapable": 15,
    "math-escaped-dollar": 15,
    # Real documents with fenced code or quotes in tight list items.
    "libbenchmark-dev--benchmark_reducing_variance": 14,
    "pyenv--README": 14,
    # Also: a fence inside a block quote ("> ```") there swallows the rest of
    # the document into one code block in the expected text (a fault of the
    # reference output); here the quoted fence is a code block in the quote.
    "nodejs--BUILDING": 14,
}

BLOCK = {
    "p", "li", "ul", "ol", "dl", "dt", "dd", "table", "thead", "tbody", "tfoot", "tr", "th",
    "td", "h1", "h2", "h3", "h4", "h5", "h6", "nav", "pre", "div", "blockquote", "hr",
    "figure", "figcaption", "section", "article", "aside", "header", "footer", "details",
    "summary", "form", "fieldset", "iframe", "script", "style", "noscript", "main", "video",
    "canvas", "address", "hgroup", "output", "progress", "math", "dialog", "caption",
}

TOKEN = re.compile(rb"<!--.*?-->|<[^<>]*>|[^<]+|<", re.S)
NAME = re.compile(rb"</?([A-Za-z][A-Za-z0-9]*)")


def is_block(tok):
    if tok.startswith(b"<!--"):
        return True
    m = NAME.match(tok)
    return bool(m) and m.group(1).lower().decode() in BLOCK


IMG_XHTML = re.compile(rb'\s*/>$')
NAMED_ENTITY = re.compile(rb"&amp;([A-Za-z][A-Za-z0-9]*;)")
# "<" before a digit never opens a tag, so written raw or escaped it is the
# same text to a browser.
ZERO_FRACTION = re.compile(rb"<sup>(0[0-9]*)</sup>&frasl;<sub>([0-9]+)</sub>")
LT_DIGIT = re.compile(rb"&lt;(?=[0-9])")


def rewrite_expected(toks, fired):
    """Undoes, in an expected fragment, the known disagreements that show in
    real documents: XHTML images with empty titles (10) and escaped named
    entities (1). Records which rewrites changed something."""
    out = []
    in_code = 0
    for t in toks:
        if t.startswith(b"<img"):
            n = IMG_XHTML.sub(b">", t).replace(b' title=""', b"")
            if n != t:
                fired.add(10)
            t = n
        elif t.startswith(b"<"):
            m = NAME.match(t)
            if m and m.group(1).lower() in (b"code", b"pre"):
                in_code += -1 if t.startswith(b"</") else 1
        elif not in_code:
            n = NAMED_ENTITY.sub(rb"&\1", t)
            if n != t:
                fired.add(1)
            t = n
        out.append(t)
    return out


def normalise(data, fired=None):
    toks = TOKEN.findall(LT_DIGIT.sub(b"<", data))
    if fired is not None:
        toks = rewrite_expected(toks, fired)
    out = []
    for i, t in enumerate(toks):
        is_tag = t.startswith(b"<") and len(t) > 1 and not t[1:2].isdigit()
        if is_tag:
            out.append(t)
            continue
        prev_tag = toks[i - 1] if i > 0 and toks[i - 1].startswith(b"<") else None
        next_tag = toks[i + 1] if i + 1 < len(toks) and toks[i + 1].startswith(b"<") else None
        if t.strip() == b"":
            if prev_tag is None or next_tag is None:
                # leading or trailing white space of the fragment
                if prev_tag is None and next_tag is None:
                    out.append(t)
                continue
            if is_block(prev_tag) or is_block(next_tag):
                continue
            out.append(b" ")
            continue
        if prev_tag is not None and is_block(prev_tag):
            t = t.lstrip()
        if next_tag is not None and is_block(next_tag):
            t = t.rstrip()
        out.append(t)
    return b"".join(out).rstrip(b"\n")


def exact_after_undoing(got, want):
    """Whether got and want agree byte for byte once the known disagreements
    that normalise() undoes are undone, white space untouched."""
    w = b"".join(rewrite_expected(TOKEN.findall(LT_DIGIT.sub(b"<", want)), set()))
    g = LT_DIGIT.sub(b"<", got)
    return g == w or ZERO_FRACTION.sub(rb"\1/\2", g) == w


def first_difference(g, w):
    k = 0
    while k < min(len(g), len(w)) and g[k] == w[k]:
        k += 1
    print("   want:", w[max(0, k - 80):k + 120])
    print("   got: ", g[max(0, k - 80):k + 120])


def main():
    args = sys.argv[1:]
    strict = bool(args) and args[0] == "--exact"
    if strict:
        args = args[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    tool, folder = args[0], args[1]
    only = set(args[2:])
    if not os.path.isdir(folder):
        print("skipped: no fixture folder at", folder)
        return 0
    names = sorted(f[:-3] for f in os.listdir(folder) if f.endswith(".md") and f != "README.md")
    passed = failed = known = 0
    exact = undone = inexact = 0
    for name in names:
        if only and name not in only:
            continue
        with open(os.path.join(folder, name + ".md"), "rb") as f:
            src = f.read()
        with open(os.path.join(folder, name + ".html"), "rb") as f:
            want = f.read()
        res = subprocess.run([tool], input=src, capture_output=True, timeout=60)
        got = res.stdout
        fired = set()
        g, w = normalise(got), normalise(want, fired)
        if g != w:
            # fractions with a zero numerator (disagreement 9), written back
            g2 = ZERO_FRACTION.sub(rb"\1/\2", g)
            if g2 != g and g2 == w:
                g = g2
                fired.add(9)
        ok = res.returncode == 0 and got.endswith(b"\n") and g == w
        if ok:
            passed += 1
            if got == want:
                exact += 1
            elif exact_after_undoing(got, want):
                undone += 1
            else:
                inexact += 1
                print(f"INEXACT {name}: white space differs")
                first_difference(got, want)
            if fired:
                print(f"PASS {name} (after undoing disagreement "
                      f"{', '.join(str(x) for x in sorted(fired))})")
            continue
        if name in KNOWN:
            known += 1
            print(f"KNOWN {name}: differs by disagreement {KNOWN[name]}")
            continue
        failed += 1
        print(f"FAIL {name}")
        first_difference(g, w)
    print(f"{passed} passed, {failed} failed, {known} known disagreements")
    print(f"{exact} of {passed + failed + known} match byte for byte, {undone} more once the "
          f"disagreements are undone, {inexact} passes differ in white space")
    return 1 if failed or (strict and inexact) else 0


if __name__ == "__main__":
    sys.exit(main())
