"""Runs the built folio binary for a test: on a free loopback port, until it serves or exits,
with its standard error kept whole; stops it within a bound and reads what the process holds
(RSS, descriptors, CPU time). Standard library only."""
import os
import socket
import subprocess
import tempfile
import time

# The lines that begin a sanitizer report on standard error.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
# Settings of the test run that the server must see too: the sanitizers' and the allocator's.
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "GLIBC_TUNABLES")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_env(extra=None):
    """A small fixed environment, so that no setting of the caller's (D, P, MD, ...) reaches folio."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LANG": "C.UTF-8"}
    env.update({key: os.environ[key] for key in PASSED_ON if key in os.environ})
    env.update(extra or {})
    return env


def default_binary():
    return os.environ.get("FOLIO_BIN", "")


class Exited:
    """A finished run of the binary: exit status, standard output and standard error."""

    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr
        self.lines = stderr.splitlines()


def run_to_exit(args, env=None, cwd=None, timeout=10, binary=None):
    proc = subprocess.run([binary or default_binary()] + list(args), cwd=cwd, env=server_env(env),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Exited(proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"))


class Folio:
    """The binary serving on a free loopback port; a context manager, and it may be started again
    after a stop. Its standard error goes to a file that outlives the process (a report written
    at exit is read after the stop) and never fills up as a pipe would."""

    def __init__(self, binary=None, args=(), cwd=None, env=None, port_args=None, ready=None, start_seconds=10):
        self.binary = os.path.abspath(binary or default_binary())
        self.args, self.cwd, self.env = list(args), cwd, server_env(env)
        self.port_args = port_args or (lambda port: ["-p", str(port)])
        self.ready = ready or Folio.connects
        self.start_seconds = start_seconds
        self.port = None
        self.proc = None
        fd, path = tempfile.mkstemp(prefix="folio-log-")
        os.unlink(path)
        self._log = fd

    def __del__(self):
        if getattr(self, "_log", None) is not None:
            os.close(self._log)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        """Starts the binary and waits until it is ready; once more on a new port when it exits first
        (another process took the port), five times at the most."""
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen([self.binary] + self.port_args(self.port) + self.args, cwd=self.cwd,
                                         env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=self._log)
            deadline = time.monotonic() + self.start_seconds
            while self.proc.poll() is None:
                if self.ready(self):
                    return self
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"folio was not ready within {self.start_seconds}s: {self.log_text()}")
                time.sleep(0.02)
        raise RuntimeError("folio did not start: " + self.log_text())

    def connects(self, timeout=0.5):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=timeout):
                return True
        except OSError:
            return False

    def stop(self, seconds=5):
        """SIGTERM, then SIGKILL when the process has not exited within seconds; its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def log_text(self):
        """All the process has written to standard error, over every start."""
        return os.pread(self._log, os.fstat(self._log).st_size, 0).decode("utf-8", "replace")

    def sanitizer_report(self):
        """The start of a sanitizer report in the log, or "" (complete once the process has stopped)."""
        text = self.log_text()
        for marker in SANITIZER_MARKERS:
            at = text.find(marker)
            if at >= 0:
                return text[max(0, at - 200):at + 1500]
        return ""

    def status_kib(self, field):
        """A size from /proc/PID/status (VmRSS, VmHWM, ...) in KiB; 0 when the field is missing."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kib(self):
        return self.status_kib("VmRSS")

    def reset_peak(self):
        """Starts a new peak RSS (VmHWM) from the RSS of now."""
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def cpu_seconds(self):
        """User and system time the process has used."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
