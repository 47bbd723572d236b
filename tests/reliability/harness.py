"""Starts the built folio binary on a free loopback port and speaks raw HTTP to it."""
import os
import socket
import subprocess
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Folio:
    def __init__(self, binary, args, cwd, env=None):
        self.binary, self.args, self.cwd = os.path.abspath(binary), args, cwd
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                self.env[k] = os.environ[k]
        self.env.update(env or {})
        self.port = None
        self.proc = None

    def __enter__(self):
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen([self.binary, "-p", str(self.port)] + self.args, cwd=self.cwd,
                                         env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self._wait_listening():
                return self
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("folio did not start")

    def _wait_listening(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.02)
        return False

    def alive(self):
        return self.proc.poll() is None

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stderr.close()

    def sanitizer_report(self):
        """The first lines of a sanitizer report in the server's log, or "" (call after exit)."""
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            at = self.stderr.find(marker)
            if at >= 0:
                return self.stderr[max(0, at - 200):at + 1500]
        return ""


def exchange(port, raw, timeout=5.0, half_close=False):
    """Sends raw bytes on a new connection and returns everything received until close or timeout."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        if half_close:
            s.shutdown(socket.SHUT_WR)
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


def multipart_body(field, filename, content, boundary="canaryboundary"):
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{filename}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode("latin-1") + content + \
           f"\r\n--{boundary}--\r\n".encode("latin-1")
    return body, f"multipart/form-data; boundary={boundary}"
