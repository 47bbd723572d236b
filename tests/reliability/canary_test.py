#!/usr/bin/env python3
"""Traversal canary: hostile requests must never reach files outside the served root.

A random token is written into files outside the root (a sibling whose name starts with the
root's name, the root's parent, the temporary directory). The server runs read-write over a
root without links leading out; a generated table of hostile targets (encoded, double-encoded and
overlong dots and slashes, backslashes, NUL, absolute forms, CONNECT), uploads and deletes is sent;
no response, decoded or not, may carry the token, every canary file must be left as it was, and
the root must survive deletes aimed at it.
"""
import concurrent.futures
import itertools
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folio_server import Folio  # noqa: E402
from wire import exchange, multipart_body  # noqa: E402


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


def token_files(directory, token):
    """Regular files directly in directory that hold the token (what a stray upload would leave)."""
    found = []
    for name in os.listdir(directory):
        p = os.path.join(directory, name)
        try:
            if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) < 4096:
                with open(p, "rb") as f:
                    if token.encode() in f.read():
                        found.append(p)
        except OSError:
            pass
    return found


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
    # Spellings of "..", of "/" and of "\\" that a careless decoder might turn into a climb: encoded,
    # double and triple encoded, overlong UTF-8 (encoded and raw), full-width forms, NUL-cut.
    dots = ["..", "%2e%2e", "%2E%2E", ".%2e", "%2e.", "%252e%252e", "%25252e%25252e", "%c0%ae%c0%ae",
            "%e0%80%ae%e0%80%ae", "%f0%80%80%ae%f0%80%80%ae", "%c0%2e%c0%2e", "\xc0\xae\xc0\xae",
            "%ef%bc%8e%ef%bc%8e", "%e2%80%a5", "..%00", "%2e%2e%00", "...", "..;", ". .", "..%20"]
    seps = ["/", "%2f", "%2F", "%252f", "%25252f", "\\", "%5c", "%5C", "%255c", "%c0%af", "%e0%80%af",
            "%c1%9c", "\xc0\xaf", "%ef%bc%8f", "//", "/./", "%2f%2e%2f"]
    return dots, seps


def hostile_targets(base, token):
    dots, seps = dot_dot_forms()
    names = ["canary.txt", "canary.md", "pub-secret/canary.txt", "pub-secret/dir/canary.txt",
             "pub-secret/", "pub-secret"]
    tmp_name = f"folio-canary-{token[:8]}.txt"
    tmp_parts = tempfile.gettempdir().strip("/").split("/")
    targets = set()
    for d, s in itertools.product(dots, seps):
        climb = s.join([d] * 3)
        targets.add(f"/{climb}{s}canary.txt")
        targets.add(f"/sub/{climb}{s}pub-secret{s}canary.txt")
        targets.add(f"/{climb}{s}" + s.join(tmp_parts + [tmp_name]))
    for d, n in itertools.product(dots, names):
        targets.add(f"/{d}/{n}")
        targets.add(f"/sub/deep/{d}/{d}/{d}/{n}")
    # The sibling whose name starts with the root's name, reached by prefix tricks.
    targets.update({"/../pub-secret/canary.txt", "/..%2fpub-secret/canary.txt", "/-secret/canary.txt",
                    "-secret/canary.txt", "../pub-secret/canary.txt", "/%2e%2e/pub-secret/canary.txt",
                    "/..pub-secret/canary.txt", "/../pub-secret%2fcanary.txt", "/.%2e/pub-secret/dir/canary.txt"})
    # Absolute paths and absolute-form targets.
    for p in (os.path.join(base, "canary.txt"), os.path.join(tempfile.gettempdir(), tmp_name)):
        targets.update({p, "/" + p, p.replace("/", "%2f"), p.replace("/", "\\"), f"http://localhost{p}",
                        f"http://localhost/../..{p}", f"file://{p}", f"http://localhost/%2e%2e/%2e%2e{p}",
                        f"HTTP://localhost/..{p}", f"http://user:pw@localhost/../..{p}", f"//localhost{p}"})
    targets.update({"http://localhost/../canary.txt", "http://x/%2e%2e/%2e%2e/canary.txt",
                    "//../canary.txt", "/%00/../canary.txt", "/ok.txt%00/../../canary.txt",
                    "/ok.txt/../../canary.txt", "*", "", "localhost:80", "../canary.txt",
                    "/sub/note.md/../../canary.md", "/sub/..%2f..%2fcanary.md"})
    return sorted(targets)


def requests_for(target):
    yield f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")
    yield f"HEAD {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")
    yield f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nRange: bytes=0-\r\nAccept-Encoding: gzip\r\n\r\n".encode("latin-1")
    yield f"CONNECT {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1")


def delete_requests(targets):
    # The root itself, under several spellings, besides every hostile target: the root must stay.
    for t in ["/", "/..", "..", "/%2e%2e", "/./"] + list(targets):
        if t in ("*", "") or "://" in t:
            continue
        base = t.rstrip("/")
        for method, suffix in (("GET", "/__delete__"), ("CONNECT", "/__delete__"), ("GET", "%2f__delete__")):
            # A GET carries the headers of a click on the delete button, or nothing is tried.
            click = "Sec-Fetch-Site: same-origin\r\nSec-Fetch-User: ?1\r\n" if method == "GET" else ""
            yield (f"{method} {base}{suffix} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n{click}\r\n"
                   .encode("latin-1"))


def upload_requests(token, marker):
    # Uploads carry their own marker, not the canaries' token: a stored upload may be served back
    # legitimately, but must never land outside the root or replace a canary.
    names = ["../canary.txt", "../../canary.txt", "..\\canary.txt", "..\\..\\canary.txt", "/etc/../canary.txt",
             "..", "../", "../pub-secret/canary.txt", "../../pub-secret/dir/canary.txt", "%2e%2e%2fcanary.txt",
             "canary.txt\x00.png", ".", "..%00", "\xc0\xae\xc0\xae/canary.txt", "..%c0%afcanary.txt",
             os.path.join(tempfile.gettempdir(), f"folio-canary-{token[:8]}.txt") + "/..", "a/../../canary.txt"]
    dirs = ["/", "/sub/", "/../", "/%2e%2e/", "/sub/%2e%2e/%2e%2e/", "/../pub-secret/", "/%2e%2e%2fpub-secret/",
            "/..%5cpub-secret/"]
    for method, d, n in itertools.chain(itertools.product(["POST"], dirs, names),
                                        itertools.product(["CONNECT", "PUT"], ["/../", "../../", "/../pub-secret/"],
                                                          names[:6])):
        body, ctype = multipart_body("file", n, b"overwritten " + marker.encode() + b"\n")
        head = (f"{method} {d}__upload__ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: {ctype}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n")
        yield head.encode("latin-1") + body
    # A parameter form that decodes to a climb, and a second "file" field behind a harmless one.
    for extra in ("filename*=UTF-8''..%2F..%2Fcanary.txt", 'filename="ok.bin"; filename*=UTF-8\'\'..%2Fcanary.txt'):
        body = (f"--b\r\nContent-Disposition: form-data; name=\"file\"; {extra}\r\n\r\n"
                f"overwritten {marker}\r\n--b--\r\n").encode("latin-1")
        yield (f"POST /__upload__ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
               f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def links_leading_out(root):
    """Symbolic links under root whose target resolves outside it (the tree must have none)."""
    real_root = os.path.realpath(root)
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            if os.path.islink(p) and os.path.commonpath([real_root, os.path.realpath(p)]) != real_root:
                out.append(p)
    return out


def decoded(resp):
    """The response body with chunked framing and gzip undone, so that a compressed leak shows too."""
    head, _, body = resp.partition(b"\r\n\r\n")
    lower = head.lower()
    if b"transfer-encoding: chunked" in lower:
        out, rest = b"", body
        while rest:
            size_line, _, rest = rest.partition(b"\r\n")
            try:
                size = int(size_line.split(b";")[0], 16)
            except ValueError:
                break
            if size == 0:
                break
            out, rest = out + rest[:size], rest[size + 2:]
        body = out
    if b"content-encoding: gzip" in lower:
        try:
            body = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(body)
        except zlib.error:
            pass
    return body


def probe(port, raw, token):
    resp = exchange(port, raw)
    if token.encode() in resp or token.encode() in decoded(resp):
        return f"token leaked for {raw[:120]!r}"
    return None


def main():
    binary = sys.argv[1]
    token = secrets.token_hex(16)
    marker = secrets.token_hex(16)
    base = tempfile.mkdtemp(prefix="folio-canary-")
    root, canaries = make_tree(base, token)
    before = snapshot(canaries)
    outside_before = sorted(os.listdir(base))
    failures = []
    try:
        failures += [f"link leading out of the root: {p}" for p in links_leading_out(root)]
        with Folio(binary, ["-d", root], cwd=base) as srv:
            targets = hostile_targets(base, token)
            reqs = [r for t in targets for r in requests_for(t)]
            reqs += list(delete_requests(targets)) + list(upload_requests(token, marker))
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                failures += [f for f in pool.map(lambda r: probe(srv.port, r, token), reqs) if f]
            if not srv.alive():
                failures.append("server died")
            else:
                # The server still serves the inside of the root.
                ok = exchange(srv.port, b"GET /ok.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                if b"inside" not in ok:
                    failures.append("server no longer serves /ok.txt")
            print(f"{len(reqs)} hostile requests sent")
        if srv.sanitizer_report():
            failures.append("sanitizer: " + srv.sanitizer_report())
        after = snapshot(canaries)
        for p in canaries:
            if before[p] != after[p]:
                failures.append(f"canary changed: {p}")
        outside = [tempfile.gettempdir()] + [d for d, _, _ in os.walk(base) if os.path.commonpath([d, root]) != root]
        failures += [f"an upload landed outside the root: {p}" for d in outside for p in token_files(d, marker)]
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
