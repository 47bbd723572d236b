"""Runs the built folio binary in a scratch directory on a free loopback port and speaks
raw HTTP/1.x to it. Standard library only."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

BINARY = os.environ.get("FOLIO_BIN", "")
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
# 2021-03-04 05:06:07 UTC, the modification time every generated entry gets.
FIXED_MTIME = 1614834367
FIXED_HTTP_DATE = "Thu, 04 Mar 2021 05:06:07 GMT"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def base_env(extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LANG": "C.UTF-8"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update(extra or {})
    return env


def make_tree(root, entries):
    """entries: {relative path: bytes (file) | None (directory) | ("link", target)}."""
    os.makedirs(root, exist_ok=True)
    for rel, content in sorted(entries.items(), key=lambda kv: kv[0]):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content is None:
            os.makedirs(path, exist_ok=True)
        elif isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                os.utime(path, (FIXED_MTIME, FIXED_MTIME))
    os.utime(root, (FIXED_MTIME, FIXED_MTIME))


class Run:
    """A finished run of the binary: exit status and standard error lines."""

    def __init__(self, code, stderr, stdout):
        self.code = code
        self.stderr = stderr
        self.stdout = stdout
        self.lines = stderr.splitlines()


def run_to_exit(args, env=None, cwd=None, timeout=10):
    proc = subprocess.run([BINARY] + list(args), cwd=cwd, env=base_env(env), capture_output=True,
                          timeout=timeout)
    return Run(proc.returncode, proc.stderr.decode("utf-8", "replace"), proc.stdout.decode("utf-8", "replace"))


class Server:
    """The binary serving a scratch directory; a context manager. Its standard error is read
    as it comes, so that a chatty server never blocks on a full pipe."""

    def __init__(self, args=(), tree=None, env=None, port_args=lambda port: ["-p", str(port)]):
        self.args = list(args)
        self.tree = tree or {}
        self.env = env
        self.port_args = port_args
        self.port = None
        self.proc = None
        self.workdir = None
        self._err = []
        self._lock = threading.Lock()

    def __enter__(self):
        self.workdir = tempfile.mkdtemp(prefix="folio-e2e-")
        make_tree(os.path.join(self.workdir, "public"), self.tree)
        for _ in range(5):
            self.port = free_port()
            args = self.port_args(self.port) + self.args
            self.proc = subprocess.Popen([BINARY] + args, cwd=self.workdir, env=base_env(self.env),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
            self._reader = threading.Thread(target=self._read_stderr, daemon=True)
            self._reader.start()
            if self._wait_listening():
                return self
            self._stop()
        self.__exit__(None, None, None)
        raise RuntimeError("folio did not start: " + self.log())

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self._lock:
                self._err.append(line.decode("utf-8", "replace").rstrip("\n"))

    def _wait_listening(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.02)
        return False

    def log_lines(self, settle=0.05):
        time.sleep(settle)
        with self._lock:
            return list(self._err)

    def log(self):
        return "\n".join(self.log_lines(0))

    def alive(self):
        return self.proc.poll() is None

    def _stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stderr.close()

    def __exit__(self, exc_type, exc, tb):
        if self.proc is not None:
            self._stop()
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        report = [line for line in self.log_lines(0) if SANITIZER_REPORT.search(line)]
        if report and exc_type is None:
            raise AssertionError("sanitizer report in the server's log:\n" + self.log())

    def connect(self, timeout=5.0):
        return Connection(self.port, timeout)

    def request(self, head, body=b"", method=None):
        """One request on a new connection; the response."""
        with self.connect() as c:
            c.send(head, body)
            return c.response(method or head.split(" ", 1)[0])


class Response:
    def __init__(self, version, status, reason, headers, body):
        self.version, self.status, self.reason = version, status, reason
        self.headers = headers  # [(name, value)] as received
        self.body = body

    def header(self, name, default=None):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return default

    def names(self):
        return sorted({n for n, _ in self.headers})

    def __repr__(self):
        return "<%s %d %r %r>" % (self.version, self.status, self.headers, self.body[:200])


class Connection:
    """One client connection; reads responses by their framing."""

    def __init__(self, port, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def send(self, head, body=b""):
        """head: request line and header lines joined by \\n, sent with CRLF and an empty line."""
        if isinstance(head, str):
            head = head.encode("utf-8")
        data = head.replace(b"\n", b"\r\n") + b"\r\n\r\n" + body
        self.sock.sendall(data)

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _exact(self, n):
        while len(self.buf) < n:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def closed_by_peer(self, wait=2.0):
        """True when the server closes the connection (nothing more arrives) within wait."""
        self.sock.settimeout(wait)
        try:
            return self.sock.recv(1) == b""
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True

    def response(self, method="GET"):
        while True:
            status_line = self._line().decode("latin-1")
            version, status, reason = (status_line.split(" ", 2) + [""])[:3]
            headers = []
            while True:
                line = self._line()
                if not line:
                    break
                name, _, value = line.decode("latin-1").partition(":")
                headers.append((name, value.strip(" \t")))
            status = int(status)
            if 100 <= status < 200:
                continue
            return Response(version, status, reason, headers, self._body(method, status, headers))

    def _body(self, method, status, headers):
        lower = {n.lower(): v for n, v in headers}
        if method == "HEAD" or status in (204, 304):
            return b""
        if "chunked" in lower.get("transfer-encoding", "").lower():
            body = b""
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():
                        pass
                    return body
                body += self._exact(size)
                self._exact(2)
        if "content-length" in lower:
            return self._exact(int(lower["content-length"]))
        body = self.buf
        self.buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            body += chunk
        return body
