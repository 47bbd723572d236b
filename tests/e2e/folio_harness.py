"""Runs the built folio binary in a scratch directory on a free loopback port and speaks
raw HTTP/1.x to it. Standard library only."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folio_server import Folio, default_binary, free_port, run_to_exit  # noqa: E402,F401
import wire  # noqa: E402

BINARY = default_binary()
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
# 2021-03-04 05:06:07 UTC, the modification time every generated entry gets.
FIXED_MTIME = 1614834367
FIXED_HTTP_DATE = "Thu, 04 Mar 2021 05:06:07 GMT"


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


class Server:
    """The binary serving a scratch directory's public/ tree; a context manager. A sanitizer
    report in the server's log fails the test that ran it."""

    def __init__(self, args=(), tree=None, env=None, port_args=None, ready=None):
        self.tree = tree or {}
        self.workdir = None
        self.folio = Folio(BINARY, args, env=env, port_args=port_args, ready=ready)

    @property
    def port(self):
        return self.folio.port

    def __enter__(self):
        self.workdir = tempfile.mkdtemp(prefix="folio-e2e-")
        make_tree(os.path.join(self.workdir, "public"), self.tree)
        self.folio.cwd = self.workdir
        try:
            self.folio.start()
        except BaseException:
            shutil.rmtree(self.workdir, ignore_errors=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.folio.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
        if self.folio.sanitizer_report() and exc_type is None:
            raise AssertionError("sanitizer report in the server's log:\n" + self.log())

    def log_lines(self, settle=0.05):
        time.sleep(settle)
        return self.folio.log_text().splitlines()

    def log(self):
        return self.folio.log_text()

    def alive(self):
        return self.folio.alive()

    def connect(self, timeout=5.0):
        return Connection(self.port, timeout)

    def request(self, head, body=b"", method=None):
        """One request on a new connection; the response."""
        with self.connect() as c:
            c.send(head, body)
            return c.response(method or head.split(" ", 1)[0])


class Connection(wire.Conn):
    """A client connection that takes heads written with \\n and passes over interim answers."""

    def send(self, head, body=b""):
        """head: request line and header lines joined by \\n, sent with CRLF and an empty line."""
        if isinstance(head, str):
            head = head.encode("utf-8")
        self.send_raw(head.replace(b"\n", b"\r\n") + b"\r\n\r\n" + body)

    def send_raw(self, data):
        super().send(data)

    def response(self, method="GET"):
        while True:
            r = self.read_response(method)
            if not 100 <= r.status < 200:
                return r

    def closed_by_peer(self, wait=2.0):
        """True when the server closes the connection (nothing more arrives) within wait."""
        return self.closed_within(wait)
