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
    b'<a href="amp&amp;">amp&amp;</a>\n'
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
            for name, value in r.fields:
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


    def test_every_range_on_an_empty_file_is_416(self):
        for spec in ("bytes=0-", "bytes=0-0", "bytes=-1", "bytes=3-9"):
            r = self.fetch(get("/empty.bin", "Range: " + spec))
            self.assertEqual((r.status, r.header("Content-Range")), (416, "bytes */0"), spec)

    def test_other_protocol_versions_and_bad_hosts(self):
        cases = [
            (b"GET /text.txt HTTP/2.0\r\nHost: x\r\n\r\n", 505),
            (b"GET /text.txt HTTP/3.0\r\nHost: x\r\n\r\n", 505),
            (b"GET /text.txt HTTP/0.9\r\nHost: x\r\n\r\n", 505),
            (b"GET /text.txt HTTP/12.0\r\nHost: x\r\n\r\n", 400),
            (b"GET /text.txt HTTP/1.1\r\nHost: h\xc3\xa9.example\r\n\r\n", 400),
            (b"GET /text.txt HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
            (b"GET /text.txt HTTP/1.1\r\nHost: a\x01b\r\n\r\n", 400),
            (b"GET /text.txt HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 200),
        ]
        for raw, status in cases:
            with self.server.connect() as c:
                c.send_raw(raw)
                self.assertEqual(c.response().status, status, raw)

    def test_compressed_files_keep_their_own_type(self):
        cases = [
            ("/text.txt", "text/plain; charset=utf-8"),
            ("/binary.bin", "application/octet-stream"),
            ("/style.css", "text/css"),
            ("/app.wasm", "application/wasm"),
            ("/withindex/", "text/html; charset=utf-8"),
        ]
        for path, ctype in cases:
            r = self.fetch(get(path, "Accept-Encoding: gzip"))
            self.assertEqual((r.header("Content-Encoding"), r.header("Content-Type")), ("gzip", ctype), path)
        # A HEAD's empty gzip stream is not the GET's body: no length for it.
        r = self.fetch(get("/text.txt", "Accept-Encoding: gzip", method="HEAD"))
        self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertIsNone(r.header("Content-Length"))
        # Redirects and directory pages keep what they have.
        r = self.fetch(get("/withindex", "Accept-Encoding: gzip"))
        self.assertEqual((r.status, r.header("Content-Type")), (301, None))
        self.assertEqual(self.fetch(get("/list/", "Accept-Encoding: gzip")).header("Content-Type"), "text/html")

    def test_directory_without_its_slash_is_redirected(self):
        for path, location in (("/list", "list/"), ("/list?a=1", "list/?a=1"), ("/empty", "empty/")):
            r = self.fetch(get(path))
            self.assertEqual((r.status, r.header("Location"), r.body), (301, location, b""), path)


def form(filename, content, boundary="B"):
    return (b"--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n\r\n%s\r\n--%s--\r\n"
            % (boundary.encode(), filename.encode(), content, boundary.encode()))


CLICK = ("Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: navigate", "Sec-Fetch-User: ?1")


class ChangedTree(unittest.TestCase):
    """Uploads and deletes: what a failure answers, who may change the tree, where the
    redirect leads."""

    def setUp(self):
        self.server = Server([], tree={"docs/a.txt": b"a\n", "docs/b.txt": b"b\n", "we ird#?%/f.txt": b"f",
                                       "page.md": "# \u00dcber \u00e7a\n".encode()}).__enter__()
        self.public = os.path.join(self.server.workdir, "public")

    def tearDown(self):
        self.server.__exit__(None, None, None)

    def upload(self, path, filename, content=b"x", *headers):
        body = form(filename, content)
        return self.server.request(get(path, "Content-Type: multipart/form-data; boundary=B",
                                       "Content-Length: %d" % len(body), *headers, method="POST"), body)

    def test_failures_are_error_replies_with_their_status(self):
        cases = [
            (self.upload("/docs/__upload__", "a.txt"), 409, b"already exists\n"),
            (self.upload("/docs/__upload__", ".."), 409, b"open public: is a directory\n"),
            (self.upload("/nodir/__upload__", "n.txt"), 404, b"open public/nodir/n.txt: no such file or directory\n"),
            (self.server.request(get("/docs/__upload__")), 400, b"request Content-Type isn't multipart/form-data\n"),
            (self.server.request(get("/docs/none/__delete__", "Content-Length: 0", method="POST")), 404,
             b"stat public/docs/none: no such file or directory\n"),
            (self.server.request(get("/__delete__", method="DELETE")), 403, b"cannot delete the root directory\n"),
        ]
        for r, status, body in cases:
            self.assertEqual((r.status, r.body), (status, body))
            self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
            self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")
        with open(os.path.join(self.public, "docs/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a\n")

    def test_links_and_other_sites_change_nothing(self):
        not_clicked = (b"not deleted: a delete link followed without a click; delete with POST or DELETE, "
                       b"or with the page's button\n")
        other_site = b"refused: the request comes from another site\n"
        cases = [
            (get("/docs/a.txt/__delete__"), not_clicked),
            (get("/docs/a.txt/__delete__", method="HEAD"), b""),
            (get("/docs/a.txt/__delete__", "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: navigate"), not_clicked),
            (get("/docs/a.txt/__delete__", "Sec-Fetch-Site: cross-site", "Sec-Fetch-User: ?1"), other_site),
            (get("/docs/a.txt/__delete__", "Sec-Fetch-Site: same-site", "Content-Length: 0", method="POST"),
             other_site),
        ]
        for head, body in cases:
            r = self.server.request(head)
            self.assertEqual((r.status, r.body), (403, body), head)
        r = self.upload("/docs/__upload__", "csrf.txt", b"x", "Sec-Fetch-Site: cross-site")
        self.assertEqual((r.status, r.body), (403, other_site))
        self.assertEqual(sorted(os.listdir(os.path.join(self.public, "docs"))), ["a.txt", "b.txt"])

        # A click, a typed address and scripts delete.
        for head in (get("/docs/a.txt/__delete__", *CLICK),
                     get("/docs/b.txt/__delete__", "Sec-Fetch-Site: none", "Sec-Fetch-User: ?1")):
            self.assertEqual(self.server.request(head).status, 303, head)
        self.assertEqual(os.listdir(os.path.join(self.public, "docs")), [])
        r = self.upload("/docs/__upload__", "c.txt")
        self.assertEqual(r.status, 303)
        r = self.server.request(get("/docs/c.txt/__delete__", "Content-Length: 0", method="POST"))
        self.assertEqual((r.status, r.header("Location")), (303, "/docs/"))

    def test_redirects_after_changes_are_escaped(self):
        r = self.upload("/we%20ird%23%3F%25/__upload__", "g.txt")
        self.assertEqual((r.status, r.header("Location")), (303, "/we%20ird%23%3F%25/"))
        r = self.server.request(get("/we%20ird%23%3F%25/f.txt/__delete__", *CLICK))
        self.assertEqual((r.status, r.header("Location")), (303, "/we%20ird%23%3F%25/"))
        self.assertEqual(r.body, b'<a href="/we%20ird%23%3F%25/">See Other</a>.\n\n')

    def test_unread_body_closes_the_connection_and_says_so(self):
        # Refused before its body was read, beyond what the server drains: the connection ends.
        with self.server.connect() as c:
            c.send(get("/docs/__upload__", "Sec-Fetch-Site: cross-site",
                       "Content-Type: multipart/form-data; boundary=B", "Content-Length: 10000000", method="POST"))
            r = c.response()
            self.assertEqual((r.status, r.header("Connection")), (403, "close"))
            self.assertTrue(c.closed_by_peer())
        # A client that waits for "100 Continue" never sends the body it was not asked for.
        with self.server.connect() as c:
            c.send(get("/docs/__upload__", "Sec-Fetch-Site: cross-site", "Expect: 100-continue",
                       "Content-Type: multipart/form-data; boundary=B", "Content-Length: 100", method="POST"))
            r = c.response()
            self.assertEqual((r.status, r.header("Connection")), (403, "close"))
        # A small body is read and dropped: the connection goes on, without the header.
        with self.server.connect() as c:
            c.send(get("/docs/__upload__", "Sec-Fetch-Site: cross-site",
                       "Content-Type: multipart/form-data; boundary=B", "Content-Length: 5", method="POST"), b"xxxxx")
            r = c.response()
            self.assertEqual((r.status, r.header("Connection")), (403, None))
            c.send(get("/docs/a.txt"))
            self.assertEqual(c.response().body, b"a\n")

    def test_markdown_pages_say_utf8(self):
        for headers in ((), ("Accept-Encoding: gzip",)):
            r = self.server.request(get("/page.md", *headers))
            self.assertEqual((r.status, r.header("Content-Type")), (200, "text/html; charset=utf-8"), headers)
        r = self.server.request(get("/page.md"))
        self.assertIn("\u00dcber \u00e7a".encode(), r.body)


class HttpsOnly(unittest.TestCase):
    def test_every_plain_request_is_sent_to_https(self):
        cases = [
            # https has its own port: the plain one names no TLS listener.
            ("GET /text.txt?a=1 HTTP/1.1\nHost: h.example:8443", "https://h.example/text.txt?a=1",
             "/text.txt?a=1", True),
            ("GET /x HTTP/1.1\nHost: [::1]:8080", "https://[::1]/x", "/x", True),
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
            self.assertEqual(r.header("Location"), "https://127.0.0.1/text.txt")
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
                self.assertIn(b"\r\nLocation: https://[::1]/v6\r\n", got)
                logged.append("redirecting: /v6")
            lines = [line[20:] for line in s.log_lines()[1:]]
            self.assertEqual(lines, logged)
            self.assertNotIn("pw", "".join(lines))


if __name__ == "__main__":
    unittest.main()
