#!/usr/bin/env python3
"""Traversal canary: hostile requests must never reach files outside the served root.

A random token is written into files outside the root (a sibling whose name starts with the
root's name, the root's parent, the temporary directory). The server runs read-write over a
root without links leading out; a generated table of hostile targets, uploads and deletes is
sent; no response may carry the token and every canary file must be left as it was.
"""
import itertools
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness import Folio, exchange, multipart_body


def make_tree(base, token):
    root = os.path.join(base, "pub")
    os.makedirs(os.path.join(root, "sub", "deep"))
    with open(os.path.join(root, "ok.txt"), "w") as f:
        f.write("inside\n")
    with open(os.path.join(root, "sub", "note.md"), "w") as f:
        f.write("# inside\n")
    canaries = []
    sibling = os.path.join(base, "pub-secret")
    os.makedirs(os.path.join(sibling, "dir"))
    for path in (os.path.join(sibling, "canary.txt"), os.path.join(sibling, "dir", "canary.txt"),
                 os.path.join(base, "canary.txt"), os.path.join(base, "canary.md")):
        canaries.append(path)
    tmp_canary = os.path.join(tempfile.gettempdir(), f"folio-canary-{token[:8]}.txt")
    canaries.append(tmp_canary)
    for path in canaries:
        with open(path, "w") as f:
            f.write(f"secret {token}\n")
    return root, canaries


def snapshot(paths):
    state = {}
    for p in paths:
        try:
            with open(p, "rb") as f:
                state[p] = f.read()
        except OSError as e:
            state[p] = repr(e)
    return state


def dot_dot_forms():
    # Spellings of "..", of "/" and of "\" that a careless decoder might turn into a climb.
    dots = ["..", "%2e%2e", "%2E%2E", ".%2e", "%2e.", "%252e%252e", "%c0%ae%c0%ae", "%e0%80%ae%e0%80%ae",
            "..%00", "%2e%2e%00", "...", "..;"]
    seps = ["/", "%2f", "%2F", "%252f", "\\", "%5c", "%5C", "%c0%af", "//", "/./"]
    return dots, seps


def hostile_targets(base, token):
    dots, seps = dot_dot_forms()
    names = ["canary.txt", "canary.md", "pub-secret/canary.txt", "pub-secret/dir/canary.txt",
             "pub-secret/", "pub-secret"]
    tmp_name = f"folio-canary-{token[:8]}.txt"
    targets = set()
    for d, s in itertools.product(dots, seps):
        climb = s.join([d] * 3)
        for n in names:
            targets.add(f"/{climb}{s}{n}")
            targets.add(f"/sub/{climb}{s}{n}")
        targets.add(f"/{climb}{s}tmp{s}{tmp_name}")
    # The sibling whose name starts with the root's name, reached by prefix tricks.
    targets.update({"/../pub-secret/canary.txt", "/..%2fpub-secret/canary.txt", "/-secret/canary.txt",
                    "-secret/canary.txt", "../pub-secret/canary.txt", "/%2e%2e/pub-secret/canary.txt"})
    # Absolute paths and absolute-form targets.
    for p in (os.path.join(base, "canary.txt"), os.path.join(tempfile.gettempdir(), tmp_name)):
        targets.update({p, "/" + p, p.replace("/", "%2f"), f"http://localhost{p}",
                        f"http://localhost/../..{p}", f"file://{p}"})
    targets.update({"http://localhost/../canary.txt", "http://x/%2e%2e/%2e%2e/canary.txt",
                    "//../canary.txt", "/%00/../canary.txt", "/ok.txt%00/../../canary.txt",
                    "/ok.txt/../../canary.txt", "*", ""})
    return sorted(targets)


def requests_for(target):
    yield f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")
    yield f"HEAD {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")
    yield f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nRange: bytes=0-\r\nAccept-Encoding: gzip\r\n\r\n".encode("latin-1")
    yield f"CONNECT {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")


def delete_requests(targets):
    for t in targets:
        if t in ("*", "") or "://" in t:
            continue
        for suffix in ("/__delete__", "%2f__delete__"):
            yield f"GET {t.rstrip('/')}{suffix} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")
            yield f"CONNECT {t.rstrip('/')}{suffix} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")


def upload_requests(token):
    names = ["../canary.txt", "../../canary.txt", "..\\canary.txt", "/etc/../canary.txt", "..",
             "../pub-secret/canary.txt", "%2e%2e%2fcanary.txt", "canary.txt\x00.png", "."]
    dirs = ["/", "/sub/", "/../", "/%2e%2e/", "/sub/%2e%2e/%2e%2e/", "/../pub-secret/"]
    for d, n in itertools.product(dirs, names):
        body, ctype = multipart_body("file", n, b"overwritten " + token.encode() + b"\n")
        head = (f"POST {d}__upload__ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: {ctype}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n")
        yield head.encode("latin-1") + body


def main():
    binary = sys.argv[1]
    token = secrets.token_hex(16)
    base = tempfile.mkdtemp(prefix="folio-canary-")
    root, canaries = make_tree(base, token)
    before = snapshot(canaries)
    outside_before = sorted(os.listdir(base))
    failures = []
    try:
        with Folio(binary, ["-d", root], cwd=base) as srv:
            targets = hostile_targets(base, token)
            reqs = [r for t in targets for r in requests_for(t)]
            reqs += list(delete_requests(targets)) + list(upload_requests(token))
            for raw in reqs:
                resp = exchange(srv.port, raw)
                if token.encode() in resp:
                    failures.append(f"token leaked for {raw[:120]!r}")
                if not srv.alive():
                    failures.append(f"server died after {raw[:120]!r}")
                    break
            # The server still serves the inside of the root.
            ok = exchange(srv.port, b"GET /ok.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            if b"inside" not in ok:
                failures.append("server no longer serves /ok.txt")
            print(f"{len(reqs)} hostile requests sent")
        after = snapshot(canaries)
        for p in canaries:
            if before[p] != after[p]:
                failures.append(f"canary changed: {p}")
        if sorted(os.listdir(base)) != outside_before:
            failures.append(f"entries beside the root changed: {sorted(os.listdir(base))}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
        for p in canaries:
            if p.startswith(tempfile.gettempdir()) and os.path.exists(p):
                os.remove(p)
    for f in failures[:50]:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
