"""A small HTTP/1.1 client over a raw socket that frames responses itself.

It reads exactly what the server sends: a response is delimited by Content-Length, by chunked
framing or by the connection's close, so a test can tell how many responses came back and
whether the connection is still usable afterwards. Besides: raw requests, a one-file form, and
an exchange that keeps whatever comes back until the connection ends.
"""
import select
import socket
import time


class Closed(Exception):
    """The server closed (or reset) the connection."""


class Timeout(Exception):
    """Nothing (or not enough) arrived in time."""


class Malformed(Exception):
    """The bytes received are no valid HTTP/1.1 response."""


def by_name(fields):
    """Header values by lower-case name, each list in the order received."""
    out = {}
    for name, value in fields:
        out.setdefault(name.lower(), []).append(value)
    return out


class Response:
    """headers: lower-case name -> values in order; fields: (name, value) pairs as received."""

    def __init__(self, status, reason, fields, body, close_delimited=False):
        self.status, self.reason, self.fields, self.body = status, reason, fields, body
        self.headers = by_name(fields)
        self.close_delimited = close_delimited

    def header(self, name):
        values = self.headers.get(name.lower())
        return values[0] if values else None

    def __repr__(self):
        return f"<{self.status} {self.reason} {len(self.body)}B>"


class Conn:
    def __init__(self, port, timeout=5.0, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.timeout = timeout
        self.buf = b""
        self.eof = False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError) as e:
            raise Closed(str(e))

    def _fill(self, deadline):
        """Reads more bytes into buf; raises Closed at the end of the stream, Timeout at deadline."""
        if self.eof:
            raise Closed("eof")
        left = deadline - time.monotonic()
        if left <= 0:
            raise Timeout()
        poller = select.poll()
        poller.register(self.sock, select.POLLIN)
        if not poller.poll(left * 1000):
            raise Timeout()
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.eof = True
            raise Closed("eof")
        self.buf += data

    def _line(self, deadline, limit=1 << 20):
        while b"\r\n" not in self.buf:
            if len(self.buf) > limit:
                raise Malformed("line too long")
            self._fill(deadline)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _exactly(self, n, deadline):
        while len(self.buf) < n:
            self._fill(deadline)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def quiet(self, seconds):
        """True when nothing arrives and the connection stays open for the given time."""
        if self.buf:
            return False
        try:
            self._fill(time.monotonic() + seconds)
        except Timeout:
            return True
        except Closed:
            return False
        return False

    def closed_within(self, seconds):
        """True when the server ends the connection within the given time with nothing more sent."""
        try:
            while True:
                if self.buf:
                    return False
                self._fill(time.monotonic() + seconds)
        except Closed:
            return not self.buf
        except Timeout:
            return False

    def read_response(self, method="GET", timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        if not self.buf and self.eof:
            raise Closed("eof")
        try:
            status_line = self._line(deadline)
        except Closed:
            if self.buf:
                raise Malformed(f"truncated status line {self.buf[:60]!r}")
            raise
        parts = status_line.split(b" ", 2)
        if len(parts) < 2 or not parts[0].startswith(b"HTTP/1.") or not parts[1].isdigit() or len(parts[1]) != 3:
            raise Malformed(f"bad status line {status_line[:80]!r}")
        status = int(parts[1])
        reason = parts[2].decode("latin-1") if len(parts) > 2 else ""
        fields = []
        while True:
            line = self._line(deadline)
            if not line:
                break
            if b":" not in line:
                raise Malformed(f"bad header line {line[:80]!r}")
            name, value = line.split(b":", 1)
            fields.append((name.decode("latin-1"), value.strip(b" \t").decode("latin-1")))
        return self._body(method, status, reason, fields, deadline)

    def _body(self, method, status, reason, fields, deadline):
        if method == "HEAD" or status < 200 or status in (204, 304):
            return Response(status, reason, fields, b"")
        headers = by_name(fields)
        te = ",".join(headers.get("transfer-encoding", [])).lower()
        if te:
            if te.strip() != "chunked":
                raise Malformed(f"response transfer coding {te!r}")
            return Response(status, reason, fields, self._chunked(deadline))
        lengths = set(headers.get("content-length", []))
        if len(lengths) > 1:
            raise Malformed(f"conflicting response lengths {lengths}")
        if lengths:
            n = lengths.pop()
            if not n.isdigit():
                raise Malformed(f"bad response length {n!r}")
            return Response(status, reason, fields, self._exactly(int(n), deadline))
        body = b""
        try:
            while True:
                self._fill(deadline)
        except Closed:
            body, self.buf = self.buf, b""
        return Response(status, reason, fields, body, close_delimited=True)

    def _chunked(self, deadline):
        body = b""
        while True:
            size_line = self._line(deadline).split(b";", 1)[0].strip()
            try:
                size = int(size_line, 16)
            except ValueError:
                raise Malformed(f"bad chunk size {size_line!r}")
            if size == 0:
                while self._line(deadline):
                    pass
                return body
            body += self._exactly(size, deadline)
            if self._exactly(2, deadline) != b"\r\n":
                raise Malformed("chunk without CRLF")


def request(method="GET", target="/ok.txt", headers=None, body=b"", version="HTTP/1.1", host="localhost"):
    """Builds raw request bytes; headers is a list of (name, value) pairs or raw header lines."""
    lines = [f"{method} {target} {version}".encode("latin-1")]
    if host is not None:
        lines.append(b"Host: " + host.encode("latin-1"))
    for h in headers or []:
        if isinstance(h, tuple):
            lines.append(f"{h[0]}: {h[1]}".encode("latin-1"))
        else:
            lines.append(h if isinstance(h, bytes) else h.encode("latin-1"))
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def multipart_body(field, filename, content, boundary="canaryboundary"):
    """A form with one file part; (body, Content-Type value)."""
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{filename}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode("latin-1") + content + \
           f"\r\n--{boundary}--\r\n".encode("latin-1")
    return body, f"multipart/form-data; boundary={boundary}"


def exchange(port, raw, timeout=5.0):
    """Sends raw bytes on a new connection and returns everything received until close or timeout."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                data = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                break
            if not data:
                break
            chunks.append(data)
        return b"".join(chunks)
