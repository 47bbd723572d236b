"""The served tree as a client sees it: redirects, error replies, the listing bytes, ranges,
conditional requests, HEAD, sniffing and connection reuse, checked with raw requests."""
import os
import socket
import unittest

from folio_harness import FIXED_HTTP_DATE, Server

TEXT = b"Hello, text file.\nSecond line.\n"
BIG = bytes((b"0123456789abcdef"[i % 16] for i in range(4096)))
INDEX = b"<html><body>withindex index</body></html>\n"

TREE = {
    "text.txt": TEXT,
    "big.bin": BIG,
    "binary.bin": b"\x00\x01\x02\x03\xff\xfe\xfdbinary\x00",
    "page.unknownext": b"<!DOCTYPE html><p>sniffed html</p>\n",
    "style.css": b"body { margin: 0 }\n",
    "app.wasm": b"\x00asm\x01\x00\x00\x00",
    "empty.bin": b"",
    "withindex/index.html": INDEX,
    "new\nline.txt": b"name with a line feed\n",
    "locked.txt": b"secret\n",
    "list/*": b"star",
    "list/.hidden": b"h",
    "list/a b.txt": b"s",
    "list/amp&": b"a",
    "list/linkdir": ("link", "sub"),
    'list/q"uote': b"q",
    "list/sub": None,
    "list/x:y": b"c",
    "list/\u00fcn\u00ef.txt": b"u",
    "empty": None,
}

LISTING = (
    b"<pre>\n"
    b'<a href="*">*</a>\n'
    b'<a href=".hidden">.hidden</a>\n'
    b'<a href="a%20b.txt">a b.txt</a>\n'
    b'<a href="amp&">amp&amp;</a>\n'
    b'<a href="linkdir">linkdir</a>\n'
    b'<a href="q%22uote">q&#34;uote</a>\n'
    b'<a href="sub/">sub/</a>\n'
    b'<a href="./x:y">x:y</a>\n'
    b'<a href="%C3%BCn%C3%AF.txt">\xc3\xbcn\xc3\xaf.txt</a>\n'
    b"</pre>\n"
)


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def get(path, *headers, method="GET", version="1.1"):
    return "\n".join(["%s %s HTTP/%s" % (method, path, version), "Host: test.example"] + list(headers))


class ServedTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Read-only, so that the listing keeps its plain form whatever page stages exist.
        cls.server = Server(["-ro"], tree=TREE).__enter__()
        os.chmod(os.path.join(cls.server.workdir, "public", "locked.txt"), 0)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def fetch(self, head, body=b""):
        return self.server.request(head, body)

    def test_redirects(self):
        cases = [
            ("/a//b/", "/a/b/"),
            ("/./text.txt", "/text.txt"),
            ("/list/../text.txt?x=1&y", "/text.txt?x=1&y"),
            ("/%2e%2e/%2E%2E/etc/passwd", "/etc/passwd"),
            ("/list%2F..%2Ftext.txt", "/text.txt"),
            ("/withindex/index.html?a=1", "./?a=1"),
            ("/nowhere/index.html", "./"),
            ("/withindex", "withindex/"),
            ("/withindex?q", "withindex/?q"),
            ("/text.txt/", "../text.txt"),
            ("/text.txt/?q=1", "../text.txt?q=1"),
            ("/new%0Aline.txt/", "../new line.txt"),
        ]
        for path, location in cases:
            r = self.fetch(get(path))
            self.assertEqual(r.status, 301, path)
            self.assertEqual(r.header("Location"), location, path)
            for name, value in r.headers:
                self.assertNotIn("\n", value)
                self.assertNotIn("\r", value)

    def test_router_redirect_reply_body(self):
        r = self.fetch(get("/list/../text.txt?x=1&y"))
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(r.body, b'<a href="/text.txt?x=1&amp;y">Moved Permanently</a>.\n\n')

    def test_traversal_stays_inside_the_root(self):
        for path in ("/etc/passwd", "/..%2f..%2fetc/passwd", "/%00/etc/passwd"):
            with self.server.connect() as c:
                c.send_raw(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
                r = c.response()
            self.assertIn(r.status, (301, 400, 404, 500), path)
            self.assertNotIn(b"root:", r.body, path)

    def test_error_replies(self):
        cases = [
            ("/nope.txt", 404, b"404 page not found\n"),
            ("/text.txt%00.bin", 500, b"500 Internal Server Error\n"),
            ("/list%00", 500, b"500 Internal Server Error\n"),
        ]
        if os.geteuid() != 0:
            cases.append(("/locked.txt", 403, b"403 Forbidden\n"))
        for path, status, body in cases:
            r = self.fetch(get(path))
            self.assertEqual((r.status, r.body), (status, body), path)
            self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8", path)
            self.assertEqual(r.header("X-Content-Type-Options"), "nosniff", path)
            self.assertIsNone(r.header("Last-Modified"), path)

    def test_listing_bytes(self):
        r = self.fetch(get("/list/"))
        self.assertEqual(r.status, 200)
        self.assertIn(LISTING, r.body)
        self.assertTrue(r.body.endswith(b"</pre>\n") or r.body.endswith(b"</pre>\n\n"), r.body[-20:])
        r = self.fetch(get("/empty/"))
        self.assertIn(b"<pre>\n</pre>\n", r.body)

    def test_plain_file(self):
        r = self.fetch(get("/text.txt"))
        self.assertEqual((r.status, r.body), (200, TEXT))
        self.assertEqual(r.header("Content-Length"), "31")
        self.assertEqual(r.header("Accept-Ranges"), "bytes")
        self.assertEqual(r.header("Last-Modified"), FIXED_HTTP_DATE)
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertIsNotNone(r.header("Date"))
        r = self.fetch(get("/withindex/"))
        self.assertEqual((r.status, r.body), (200, INDEX))

    def test_content_types(self):
        cases = [
            ("/binary.bin", "application/octet-stream"),
            ("/page.unknownext", "text/html; charset=utf-8"),
            ("/big.bin", "text/plain; charset=utf-8"),
            ("/style.css", "text/css"),
            ("/app.wasm", "application/wasm"),
        ]
        for path, ctype in cases:
            self.assertEqual(self.fetch(get(path)).header("Content-Type"), ctype, path)
        r = self.fetch(get("/empty.bin"))
        self.assertEqual((r.status, r.body, r.header("Content-Length")), (200, b"", "0"))

    def test_single_ranges(self):
        cases = [
            ("bytes=0-9", BIG[0:10], "bytes 0-9/4096"),
            ("bytes=-5", BIG[-5:], "bytes 4091-4095/4096"),
            ("bytes=4090-", BIG[4090:], "bytes 4090-4095/4096"),
            ("bytes=4000-9999", BIG[4000:], "bytes 4000-4095/4096"),
        ]
        for spec, body, content_range in cases:
            r = self.fetch(get("/big.bin", "Range: " + spec))
            self.assertEqual(r.status, 206, spec)
            self.assertEqual(r.body, body, spec)
            self.assertEqual(r.header("Content-Range"), content_range, spec)
            self.assertEqual(r.header("Content-Length"), str(len(body)), spec)

    def test_several_ranges(self):
        r = self.fetch(get("/text.txt", "Range: bytes=0-3,10-12,-2"))
        self.assertEqual(r.status, 206)
        ctype = r.header("Content-Type")
        self.assertTrue(ctype.startswith("multipart/byteranges; boundary="), ctype)
        boundary = ctype.split("boundary=", 1)[1].encode()
        self.assertEqual(r.header("Content-Length"), str(len(r.body)))
        parts = r.body.split(b"--" + boundary)
        self.assertEqual(parts[0], b"")
        self.assertEqual(parts[-1], b"--\r\n")
        got = []
        for part in parts[1:-1]:
            head, _, data = part.partition(b"\r\n\r\n")
            fields = dict(line.split(b": ", 1) for line in head.strip(b"\r\n").split(b"\r\n"))
            self.assertEqual(fields[b"Content-Type"], b"text/plain; charset=utf-8")
            got.append((fields[b"Content-Range"], data[:-2]))
        self.assertEqual(got, [(b"bytes 0-3/31", TEXT[0:4]), (b"bytes 10-12/31", TEXT[10:13]),
                               (b"bytes 29-30/31", TEXT[29:31])])

    def test_unsatisfiable_range(self):
        r = self.fetch(get("/text.txt", "Range: bytes=1000-2000"))
        self.assertEqual(r.status, 416)
        self.assertEqual(r.header("Content-Range"), "bytes */31")

    def test_conditional_requests(self):
        earlier, later = "Wed, 03 Mar 2021 05:06:07 GMT", "Fri, 05 Mar 2021 05:06:07 GMT"
        cases = [
            ("GET", ["If-Modified-Since: " + FIXED_HTTP_DATE], 304),
            ("GET", ["If-Modified-Since: " + later], 304),
            ("HEAD", ["If-Modified-Since: " + FIXED_HTTP_DATE], 304),
            ("GET", ["If-Modified-Since: " + earlier], 200),
            ("GET", ["If-Modified-Since: yesterday"], 200),
            ("POST", ["If-Modified-Since: " + FIXED_HTTP_DATE, "Content-Length: 0"], 200),
            ("GET", ["If-Unmodified-Since: " + earlier], 412),
            ("GET", ["If-Unmodified-Since: " + FIXED_HTTP_DATE], 200),
            ("GET", ["If-None-Match: *"], 304),
            ("POST", ["If-None-Match: *", "Content-Length: 0"], 412),
            ("GET", ['If-None-Match: "abc"', "If-Modified-Since: " + later], 200),
            ("GET", ['If-Match: "abc"'], 412),
            ("GET", ["If-Match: *"], 200),
            ("GET", ["Range: bytes=0-4", "If-Range: " + FIXED_HTTP_DATE], 206),
            ("GET", ["Range: bytes=0-4", "If-Range: " + later], 200),
            ("GET", ["Range: bytes=0-4", 'If-Range: "abc"'], 200),
        ]
        for method, headers, status in cases:
            r = self.fetch(get("/text.txt", *headers, method=method))
            self.assertEqual(r.status, status, (method, headers))
            if status in (304, 412):
                self.assertEqual(r.body, b"")
                self.assertEqual(r.header("Last-Modified"), FIXED_HTTP_DATE)
            if status == 200:
                self.assertEqual(r.body, TEXT if method != "HEAD" else b"")
        r = self.fetch(get("/list/", "If-Modified-Since: " + FIXED_HTTP_DATE))
        self.assertIn(r.status, (200, 304))

    def test_head_sends_headers_only_and_keeps_the_connection(self):
        with self.server.connect() as c:
            for path in ("/text.txt", "/big.bin", "/nope", "/list/"):
                c.send(get(path))
                full = c.response()
                c.send(get(path, method="HEAD"))
                head = c.response("HEAD")
                self.assertEqual(head.status, full.status, path)
                self.assertEqual(head.body, b"", path)
                self.assertEqual(head.header("Content-Type"), full.header("Content-Type"), path)
                if full.header("Accept-Ranges"):
                    self.assertEqual(head.header("Content-Length"), str(len(full.body)), path)
            c.send(get("/text.txt"))
            self.assertEqual(c.response().body, TEXT)

    def test_pipelined_requests_are_answered_in_order(self):
        with self.server.connect() as c:
            c.send_raw(b"".join(
                ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % p).encode()
                for p in ("/text.txt", "/nope", "/big.bin", "/withindex/")))
            got = [(r.status, r.body) for r in (c.response() for _ in range(4))]
        self.assertEqual(got, [(200, TEXT), (404, b"404 page not found\n"), (200, BIG), (200, INDEX)])

    def test_connection_ends_when_asked(self):
        for head in (get("/text.txt", "Connection: close"), "GET /text.txt HTTP/1.0"):
            with self.server.connect() as c:
                c.send(head)
                r = c.response()
                self.assertEqual(r.body, TEXT, head)
                self.assertTrue(c.closed_by_peer(), head)
        with self.server.connect() as c:
            c.send("GET /text.txt HTTP/1.0\nConnection: keep-alive")
            self.assertEqual(c.response().body, TEXT)
            c.send(get("/nope"))
            self.assertEqual(c.response().status, 404)

    def test_read_only_mode_has_no_upload_or_delete(self):
        for head in (get("/text.txt/__delete__"), get("/list/__delete__"),
                     get("/__upload__", "Content-Type: multipart/form-data; boundary=x", "Content-Length: 0",
                         method="POST")):
            r = self.fetch(head)
            self.assertEqual((r.status, r.body), (404, b"404 page not found\n"), head)
        public = os.path.join(self.server.workdir, "public")
        self.assertTrue(os.path.isfile(os.path.join(public, "text.txt")))
        self.assertTrue(os.path.isdir(os.path.join(public, "list")))

    def test_star_targets(self):
        self.assertEqual(self.fetch("OPTIONS * HTTP/1.1\nHost: x").status, 200)
        self.assertEqual(self.fetch("GET * HTTP/1.1\nHost: x").status, 400)

    def test_bad_requests_get_400_and_the_server_goes_on(self):
        for raw in (b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", b"G(T / HTTP/1.1\r\nHost: x\r\n\r\n",
                    b"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", b"\x00\x01garbage\r\n\r\n"):
            with self.server.connect() as c:
                c.send_raw(raw)
                self.assertEqual(c.response().status, 400, raw)
        self.assertEqual(self.fetch(get("/text.txt")).body, TEXT)


class HttpsOnly(unittest.TestCase):
    def test_every_plain_request_is_sent_to_https(self):
        cases = [
            ("GET /text.txt?a=1 HTTP/1.1\nHost: h.example:8443", "https://h.example:8443/text.txt?a=1",
             "/text.txt?a=1", True),
            ("HEAD /x HTTP/1.1\nHost: h.example", "https://h.example/x", "/x", False),
            ("POST /x HTTP/1.1\nHost: h.example\nContent-Length: 0", "https://h.example/x", "/x", False),
            ("GET /names/with%20space.txt HTTP/1.1\nHost: h", "https://h/names/with%20space.txt",
             "/names/with%20space.txt", True),
            ("GET http://user:pw@other.example/x HTTP/1.1\nHost: h", "https://other.example/x",
             "http://user:xxxxx@other.example/x", True),
        ]
        with Server(["-https"], tree=TREE) as s:
            for head, location, logged, has_body in cases:
                r = s.request(head)
                self.assertEqual(r.status, 303, head)
                self.assertEqual(r.header("Location"), location, head)
                if has_body:
                    self.assertEqual(r.body, b'<a href="%s">See Other</a>.\n\n' % location.encode())
                else:
                    self.assertEqual(r.body, b"")
            r = s.request("GET /text.txt HTTP/1.0")
            self.assertEqual(r.header("Location"), "https://127.0.0.1:%d/text.txt" % s.port)
            # The redirect comes before the compressing stage: never gzipped.
            r = s.request("GET /gz HTTP/1.1\nHost: h\nAccept-Encoding: gzip")
            self.assertEqual((r.status, r.header("Content-Encoding")), (303, None))
            self.assertEqual(r.body, b'<a href="https://h/gz">See Other</a>.\n\n')
            r = s.request("GET https://other.example/text.txt HTTP/1.1\nHost: h")
            self.assertEqual((r.status, r.body), (200, TEXT))
            logged = ["redirecting: " + c[2] for c in cases] + ["redirecting: /text.txt", "redirecting: /gz"]
            if ipv6_loopback():
                with socket.create_connection(("::1", s.port), timeout=5) as raw:
                    raw.sendall(b"GET /v6 HTTP/1.0\r\n\r\n")
                    got = b""
                    while chunk := raw.recv(65536):
                        got += chunk
                self.assertIn(b"\r\nLocation: https://[::1]:%d/v6\r\n" % s.port, got)
                logged.append("redirecting: /v6")
            lines = [line[20:] for line in s.log_lines()[1:]]
            self.assertEqual(lines, logged)
            self.assertNotIn("pw", "".join(lines))


if __name__ == "__main__":
    unittest.main()
