#!/usr/bin/env python3
"""Raw-socket conformance table: framing and request-smuggling cases against the built binary.

Each case sends raw bytes (in parts, when the server must wait for the rest) and names the
answers a careful HTTP/1.1 server may give: the statuses of the responses in order and the state
of the connection after them. "open" means a follow-up request on the same connection is
answered; "closed" means the server ends the connection and answers nothing more, so bytes
smuggled behind an ambiguous body are never taken as a request.
"""
import concurrent.futures
import os
import shutil
import sys
import tempfile
import threading
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folio_server import Folio  # noqa: E402
from wire import Closed, Conn, Malformed, Timeout, multipart_body, request  # noqa: E402

OK_BODY = b"inside\n"
PROBE = request("GET", "/ok.txt?probe")
SMUGGLED = request("GET", "/smuggled")  # 404 when it is ever answered


@dataclass
class Interim:
    """Wait for an interim response (such as 100 Continue) before sending the next part."""
    status: int


@dataclass
class Case:
    name: str
    parts: list                 # bytes to send; the server must stay quiet between two of them
    alts: list                  # [(statuses, state)]: statuses a list of int or set of int
    methods: list = field(default_factory=list)  # the request method of each response (HEAD has no body)
    uploads: dict = field(default_factory=dict)  # files under up/ that the case creates

    def max_responses(self):
        return max(len(s) for s, _ in self.alts)


def one(raw, statuses, state, **kw):
    return dict(parts=[raw], alts=[(statuses, state)], **kw)


def bad(raw, statuses=(400,)):
    """A malformed request: an error status, then the connection closed with nothing more answered."""
    return dict(parts=[raw + SMUGGLED], alts=[([set(statuses)], "closed")])


def upload(name, content, extra_headers=(), chunked=False):
    body, ctype = multipart_body("file", name, content)
    headers = [("Content-Type", ctype)] + list(extra_headers)
    if chunked:
        headers.append(("Transfer-Encoding", "chunked"))
        return request("POST", "/up/__upload__", headers), body
    headers.append(("Content-Length", str(len(body))))
    return request("POST", "/up/__upload__", headers), body


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def content_length_cases():
    post = lambda headers, body: request("POST", "/ok.txt", headers, body)
    cases = [
        Case("cl body then pipelined GET and HEAD",
             methods=["POST", "GET", "HEAD"],
             **one(post([("Content-Length", "5")], b"hello") + request() + request("HEAD"), [200, 200, 200], "open")),
        Case("cl zero", **one(post([("Content-Length", "0")], b"") + request(), [200, 200], "open")),
        Case("cl duplicate equal", parts=[post([("Content-Length", "5")] * 2, b"hello") + request()],
             alts=[([400], "closed"), ([200, 200], "open")]),
        Case("cl list equal", parts=[post([("Content-Length", "5, 5")], b"hello") + request()],
             alts=[([400], "closed"), ([200, 200], "open")]),
        Case("cl duplicate conflicting", **bad(post([("Content-Length", "5"), ("Content-Length", "6")], b"hello"))),
        Case("cl list conflicting", **bad(post([("Content-Length", "5, 6")], b"hello"))),
    ]
    cases.append(Case("cl with leading zeros", **one(post([("Content-Length", "005")], b"hello") + request(),
                                                       [200, 200], "open")))
    # A declared body far beyond what the server drains: answered, then the connection ends,
    # since whatever comes next would still be body.
    cases.append(Case("cl of a terabyte, body unread", **one(post([("Content-Length", str(1 << 40))], b"x" * 1000)
                                                             + SMUGGLED, [200], "closed")))
    for value in [b"+5", b"-5", b"0x5", b"5a", b"5 5", b"", b"5.0", b"1e1", b"\xd9\xa5", b"5\x00"]:
        cases.append(Case(f"cl malformed {value!r}", **bad(post([b"Content-Length: " + value], b"hello"))))
    for value in ["18446744073709551616", "99999999999999999999999999"]:
        cases.append(Case(f"cl overflow {value}", **bad(post([("Content-Length", value)], b""), (400, 413))))
    return cases


def transfer_encoding_cases():
    te = lambda value, *more: [("Transfer-Encoding", value)] + list(more)
    post = lambda headers, body, version="HTTP/1.1": request("POST", "/ok.txt", headers, body, version)
    body = chunk(b"hello") + b"0\r\n\r\n"
    cases = [
        Case("chunked then pipelined GET", **one(post(te("chunked"), body) + request(), [200, 200], "open")),
        Case("chunked, extensions and trailer",
             **one(post(te("chunked"), b"5;a=b;c=\"d\"\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n") + request(),
                   [200, 200], "open")),
        Case("chunked coding name in capitals", **one(post(te("CHUNKED"), body) + request(), [200, 200], "open")),
        Case("chunked size with leading zeros",
             **one(post(te("chunked"), b"0005\r\nhello\r\n000\r\n\r\n") + request(), [200, 200], "open")),
    ]
    # Content-Length next to Transfer-Encoding: the chunked framing wins or the request is refused;
    # either way the connection must end, so whatever hides behind the body is never answered.
    smuggle_cl = str(len(b"0\r\n\r\n" + SMUGGLED))
    for name, headers in [("cl then te", [("Content-Length", "4")] + te("chunked")),
                          ("te then cl", te("chunked", ("Content-Length", "4"))),
                          ("cl covering a smuggled request", [("Content-Length", smuggle_cl)] + te("chunked"))]:
        cases.append(Case(f"{name}", parts=[post(headers, b"0\r\n\r\n" + SMUGGLED)],
                          alts=[([400], "closed"), ([200], "closed")]))
    cases.append(Case("te on HTTP/1.0 keep-alive",
                      parts=[post(te("chunked", ("Connection", "keep-alive")), b"0\r\n\r\n" + SMUGGLED, "HTTP/1.0")],
                      alts=[([400], "closed"), ([200], "closed")]))
    for value in ["gzip", "chunked, gzip", "identity", "xchunked", "chunked, chunked", "chunked;q=1"]:
        cases.append(Case(f"te {value!r}", **bad(post(te(value), body), (400, 501))))
    cases.append(Case("te header twice", **bad(post(te("chunked") + te("chunked"), body), (400, 501))))
    # Broken chunked framing: whatever the handler answered, the connection ends there.
    for name, chunks in [("chunk size overflow", b"ffffffffffffffffff\r\nhello\r\n0\r\n\r\n"),
                         ("chunk size past 64 bits", b"10000000000000000\r\nhello\r\n0\r\n\r\n"),
                         ("chunk size negative", b"-5\r\nhello\r\n0\r\n\r\n"),
                         ("chunk size not hex", b"zz\r\nhello\r\n0\r\n\r\n"),
                         ("chunk size 0x prefix", b"0x5\r\nhello\r\n0\r\n\r\n"),
                         ("chunk size empty", b"\r\nhello\r\n0\r\n\r\n"),
                         ("chunk data without CRLF", b"5\r\nhelloXX0\r\n\r\n"),
                         ("chunk data longer than its size", b"3\r\nhello\r\n0\r\n\r\n")]:
        cases.append(Case(name, parts=[post(te("chunked"), chunks) + SMUGGLED],
                          alts=[([400], "closed"), ([200], "closed")]))
        head, _ = upload("never.txt", b"", chunked=True)
        cases.append(Case(f"{name}, body read by upload", parts=[head + chunks + SMUGGLED],
                          alts=[([400], "closed"), ([200], "closed")]))
    return cases


def header_cases():
    get = lambda *lines, host="localhost": request("GET", "/ok.txt", list(lines), host=host)
    cases = [
        Case("obs-fold in a field", parts=[get(b"X-Fold: a", b" b") + request()],
             alts=[([400], "closed"), ([200, 200], "open")]),
        Case("obs-fold of Content-Length", **bad(request("POST", "/ok.txt", [b"Content-Length: 5", b" 6"], b"hello"))),
        Case("whitespace line before the first field",
             parts=[b"GET /ok.txt HTTP/1.1\r\n X-A: b\r\nHost: localhost\r\n\r\n" + request()],
             alts=[([400], "closed"), ([200, 200], "open")]),
        Case("tab and obs-text in a value are allowed",
             **one(get(b"X-A: a\tb\xff\x80") + request(), [200, 200], "open")),
        Case("lone LF line ends", parts=[b"GET /ok.txt HTTP/1.1\nHost: localhost\n\n" + request()],
             alts=[([400], "closed"), ([200, 200], "open")]),
    ]
    for name, line in [("NUL in a value", b"X-A: a\x00b"), ("SOH in a value", b"X-A: a\x01b"),
                       ("DEL in a value", b"X-A: a\x7fb"), ("bare CR in a value", b"X-A: a\rb"),
                       ("ESC in a value", b"X-A: \x1b[31m"), ("NUL in a name", b"X\x00A: b"),
                       ("space before the colon", b"Host : localhost"), ("space in a name", b"Bad Header: x"),
                       ("empty name", b": x"), ("separator in a name", b"X(A): b"), ("no colon", b"NoColon"),
                       ("non-ASCII name", b"X-\xc3\xa4: b"), ("space before CL colon", b"Content-Length : 0")]:
        cases.append(Case(name, **bad(get(line))))
    # Host: required on 1.1, exactly once, well formed.
    cases += [
        Case("missing Host on 1.1", **bad(get(host=None))),
        Case("duplicate Host", **bad(get(b"Host: other"))),
        Case("duplicate equal Host", **bad(get(b"Host: localhost"))),
        Case("Host with a blank", **bad(get(host="local host"))),
        Case("Host with a slash", **bad(get(host="local/host"))),
        Case("HTTP/1.0 without Host", **one(request(version="HTTP/1.0", host=None) + SMUGGLED, [200], "closed")),
        Case("HTTP/1.0 keep-alive", **one(request(headers=[("Connection", "keep-alive")], version="HTTP/1.0", host=None)
                                          + request(), [200, 200], "open")),
        Case("absolute form with another Host",
             **one(request(target="http://elsewhere.example/ok.txt") + request(), [200, 200], "open")),
    ]
    return cases


def request_line_cases():
    cases = []
    for version in ["HTTP/1.1.1", "HTTP/1", "http/1.1", "HTTP/ 1.1", "HTTP/1.x", "HTTP/01.1", "HTTP/1.1 x",
                    "HTTP/0.9", "HTTP/-1.1", "HTTP/1.1\x00"]:
        cases.append(Case(f"version {version!r}", **bad(request(version=version), (400, 505))))
    for version in ["HTTP/2.0", "HTTP/3.0", "HTTP/9.9"]:
        cases.append(Case(f"version {version}", **bad(request(version=version), (400, 505))))
    for name, line in [("no version", b"GET /ok.txt"), ("two spaces", b"GET  /ok.txt HTTP/1.1"),
                       ("leading space", b" GET /ok.txt HTTP/1.1"), ("tab separator", b"GET\t/ok.txt HTTP/1.1"),
                       ("no target", b"GET HTTP/1.1"), ("method not a token", b"G(T /ok.txt HTTP/1.1"),
                       ("NUL in the target", b"GET /ok\x00.txt HTTP/1.1"), ("space in the target", b"GET /o k.txt HTTP/1.1"),
                       ("TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"),
                       ("binary noise", bytes(range(256)))]:
        cases.append(Case(name, **bad(line + b"\r\nHost: localhost\r\n\r\n")))
    cases += [
        Case("target of 2 MiB", **bad(request(target="/" + "a" * (2 << 20)), (400, 414, 431))),
        Case("header of 2 MiB", **bad(request(headers=[("X-Big", "b" * (2 << 20))]), (400, 431))),
        Case("1,001 header fields", **bad(request(headers=[(f"X-F{i}", "v") for i in range(1001)]), (400, 431))),
        # Ten thousand overlapping ranges of a small file: a bounded answer, the connection kept.
        Case("range bomb", parts=[request(headers=[("Range", "bytes=" + ",".join(["0-"] * 10000))]) + request()],
             alts=[([200, 200], "open"), ([206, 200], "open"), ([416, 200], "open")]),
        Case("bad percent escape", parts=[request(target="/%zz") + request()],
             alts=[([400], "closed"), ([400, 200], "open")]),
        Case("OPTIONS *", **one(request("OPTIONS", "*") + request(), [200, 200], "open")),
        Case("GET *", parts=[request("GET", "*") + request()], alts=[([400], "closed"), ([400, 200], "open")]),
    ]
    return cases


def connection_cases():
    return [
        Case("Connection: close", **one(request(headers=[("Connection", "close")]) + SMUGGLED, [200], "closed")),
        Case("close on the second of three",
             **one(request() + request(headers=[("Connection", "close")]) + SMUGGLED, [200, 200], "closed")),
        Case("HTTP/1.0 closes", **one(request(version="HTTP/1.0") + SMUGGLED, [200], "closed")),
        Case("HEAD then GET", methods=["HEAD", "GET"], **one(request("HEAD") + request(), [200, 200], "open")),
        # Answers whose length is not known in advance (a compressed directory page) and their
        # HEAD counterparts, with requests pipelined behind them.
        Case("compressed page then GET", **one(request(target="/up/", headers=[("Accept-Encoding", "gzip")])
                                               + request(), [200, 200], "open")),
        Case("HEAD of a compressed page then GET", methods=["HEAD", "GET"],
             **one(request("HEAD", "/up/", [("Accept-Encoding", "gzip")]) + request(), [200, 200], "open")),
        Case("HTTP/1.0 compressed page", **one(request(target="/up/", headers=[("Accept-Encoding", "gzip")],
                                                       version="HTTP/1.0") + SMUGGLED, [200], "closed")),
        # The client waits for "100 Continue" that a handler not reading the body never causes:
        # a final answer, and the connection cannot be reused (its next bytes may be the body).
        Case("Expect: 100-continue, body never read",
             **one(request("POST", "/ok.txt", [("Content-Length", "5"), ("Expect", "100-continue")]), [200], "closed")),
        Case("unknown expectation", **bad(request("POST", "/ok.txt", [("Content-Length", "0"), ("Expect", "teapot")]),
                                          (417,))),
        Case("unread non-multipart body is drained",
             **one(request("POST", "/up/__upload__", [("Content-Type", "text/plain"), ("Content-Length", "5")], b"hello")
                   + request(), [400, 200], "open")),
    ]


def waiting_cases():
    head, body = upload("waited.txt", b"waited\n")
    chead, cbody = upload("chunk-waited.txt", b"chunk waited\n", chunked=True)
    xhead, xbody = upload("chunk-cut.txt", b"chunk cut\n", chunked=True)
    ehead, ebody = upload("continued.txt", b"continued\n", [("Expect", "100-continue")])
    phead, pbody = upload("piped.txt", b"piped\n")
    return [
        Case("head cut inside a field", parts=[b"GET /ok.txt HTTP/1.1\r\nHost: local", b"host\r\n\r\n"],
             alts=[([200], "open")]),
        Case("head without its final CRLF", parts=[b"GET /ok.txt HTTP/1.1\r\nHost: localhost\r\n", b"\r\n"],
             alts=[([200], "open")]),
        Case("head cut after CR", parts=[b"GET /ok.txt HTTP/1.1\r\nHost: localhost\r\n\r", b"\n"],
             alts=[([200], "open")]),
        Case("upload body cut in half", parts=[head + body[:len(body) // 2], body[len(body) // 2:]],
             alts=[([303], "open")], uploads={"waited.txt": b"waited\n"}),
        Case("chunked upload cut between chunks",
             parts=[chead + chunk(cbody[:40]), chunk(cbody[40:]) + b"0\r\n\r\n"],
             alts=[([303], "open")], uploads={"chunk-waited.txt": b"chunk waited\n"}),
        Case("chunked upload cut inside a size line",
             parts=[xhead + b"1", b"0\r\n" + xbody[:16] + b"\r\n" + chunk(xbody[16:]) + b"0\r\n\r\n"],
             alts=[([303], "open")], uploads={"chunk-cut.txt": b"chunk cut\n"}),
        Case("Expect: 100-continue", parts=[ehead, Interim(100), ebody], alts=[([303], "open")],
             uploads={"continued.txt": b"continued\n"}),
        Case("upload then pipelined GET of the new file", methods=["POST", "GET"],
             **one(phead + pbody + request(target="/up/piped.txt"), [303, 200], "open"),
             uploads={"piped.txt": b"piped\n"}),
    ]


def run_case(port, case):
    """Returns None when the case behaves as one of its alternatives, else a description."""
    with Conn(port, timeout=10) as c:
        try:
            for i, part in enumerate(case.parts):
                if isinstance(part, Interim):
                    r = c.read_response(timeout=10)
                    if r.status != part.status:
                        return f"wanted interim {part.status}, got {r.status}"
                    continue
                if i > 0 and not isinstance(case.parts[i - 1], Interim) and not c.quiet(0.4):
                    return "answered or closed before the request was complete"
                if i == len(case.parts) - 1 and len(part) > 65536:
                    # A server may answer an oversized head before reading all of it; keep reading meanwhile.
                    sender = threading.Thread(target=send_quietly, args=(c, part))
                    sender.start()
                    statuses, state = read_all(c, case)
                    sender.join()
                    break
                c.send(part)
            else:
                statuses, state = read_all(c, case)
        except (Closed, Timeout, Malformed) as e:
            return f"while sending: {type(e).__name__} {e}"
    for want, want_state in case.alts:
        if len(want) == len(statuses) and all(s in (w if isinstance(w, set) else {w}) for s, w in zip(statuses, want)) \
                and (want_state == state or (want_state == "either" and state in ("open", "closed"))):
            return None
    return f"got {statuses} then {state}; wanted one of {case.alts}"


def send_quietly(c, data):
    try:
        c.send(data)
    except (Closed, OSError):
        pass


def read_all(c, case):
    statuses = []
    while len(statuses) < case.max_responses():
        method = case.methods[len(statuses)] if len(statuses) < len(case.methods) else "GET"
        try:
            r = c.read_response(method, timeout=10)
        except Closed:
            return statuses, "closed"
        except Timeout:
            break
        except Malformed as e:
            return statuses, f"malformed ({e})"
        statuses.append(r.status)
        if r.close_delimited:
            return statuses, "closed"
    try:
        c.send(PROBE)
        r = c.read_response(timeout=10)
    except Closed:
        return statuses, "closed"
    except Timeout:
        return statuses, "hung"
    except Malformed as e:
        return statuses, f"malformed ({e})"
    if r.status == 200 and r.body == OK_BODY:
        return statuses, "open"
    return statuses + [r.status], "answered more"


def main():
    binary = sys.argv[1]
    cases = content_length_cases() + transfer_encoding_cases() + header_cases() + request_line_cases() \
        + connection_cases() + waiting_cases()
    base = tempfile.mkdtemp(prefix="folio-conformance-")
    root = os.path.join(base, "pub")
    os.makedirs(os.path.join(root, "up"))
    with open(os.path.join(root, "ok.txt"), "wb") as f:
        f.write(OK_BODY)
    failures = []
    try:
        with Folio(binary, ["-d", root], cwd=base) as srv:
            with concurrent.futures.ThreadPoolExecutor(16) as pool:
                results = list(pool.map(lambda c: (c, run_case(srv.port, c)), cases))
            failures += [f"{c.name}: {err}" for c, err in results if err]
            alive = srv.alive()
        if srv.sanitizer_report():
            failures.append("sanitizer: " + srv.sanitizer_report())
        if not alive:
            failures.append("the server died")
        failures += check_uploads(root, cases)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases)} cases; {len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def check_uploads(root, cases):
    """The tree holds exactly the uploads that succeeded, nothing that a broken or smuggled body made."""
    want = {}
    for c in cases:
        want.update(c.uploads)
    got = {}
    for name in os.listdir(os.path.join(root, "up")):
        with open(os.path.join(root, "up", name), "rb") as f:
            got[name] = f.read()
    if got != want:
        return [f"tree: wanted {sorted(want)}, found {sorted(got)} ({ {k: v[:40] for k, v in got.items()} })"]
    return []


if __name__ == "__main__":
    sys.exit(main())
