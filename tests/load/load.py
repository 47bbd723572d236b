#!/usr/bin/env python3
"""Load and fault scenarios against the built folio binary, on loopback only.

Each scenario is bounded in count and time. After each one the server must still answer, its
RSS must come back near the baseline, no temporary file may be left (in its TMPDIR or in the
tree), and the tree must hold exactly what succeeded. Prints a summary table; exits 1 when a
scenario failed.
"""
import argparse
import hashlib
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from folio_server import Folio  # noqa: E402
from wire import Closed, Conn, Malformed, Timeout, multipart_body, request  # noqa: E402

SMALL = b"s" * 1024
KIB, MIB = 1024, 1024 * 1024


class Server(Folio):
    """One folio process over a generated tree, with a private TMPDIR and its log kept."""

    def __init__(self, binary, base):
        self.base = base
        self.root = os.path.join(base, "pub")
        self.tmp = os.path.join(base, "tmp")
        super().__init__(binary, ["-d", self.root], cwd=base, env={"TMPDIR": self.tmp},
                         ready=lambda srv: srv.answers(timeout=0.5))
        os.makedirs(os.path.join(self.root, "many"))
        os.makedirs(self.tmp)
        for d in ("race", "churn", "up"):
            os.makedirs(os.path.join(self.root, d))
        with open(os.path.join(self.root, "small.txt"), "wb") as f:
            f.write(SMALL)
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(os.urandom(MIB) * 64)
        for i in range(1000):
            open(os.path.join(self.root, "many", f"entry-{i:04d}.txt"), "w").close()

    def answers(self, timeout=2.0):
        """Whether a fresh connection gets /small.txt whole within timeout."""
        try:
            r = get(self.port, "/small.txt", timeout)
            return r.status == 200 and r.body == SMALL
        except (OSError, Closed, Timeout, Malformed):
            return False

    def leftovers(self):
        """Temporary files left behind: anything in TMPDIR, hidden or temporary names in the tree."""
        left = [os.path.join(self.tmp, n) for n in os.listdir(self.tmp)]
        for dirpath, dirnames, filenames in os.walk(self.root):
            left += [os.path.join(dirpath, n) for n in dirnames + filenames
                     if n.startswith(".") or "multipart-" in n or n.endswith(".tmp")]
        return left


def upload(port, directory, name, content, timeout=30):
    """Posts one file through the upload form's request; returns (status, body text)."""
    body, ctype = multipart_body("file", name, content, boundary="loadboundary")
    raw = request("POST", f"{directory}__upload__", [("Content-Type", ctype), ("Content-Length", str(len(body)))],
                  body)
    with Conn(port, timeout=timeout) as c:
        c.send(raw)
        r = c.read_response("POST", timeout=timeout)
        return r.status, r.body.decode("utf-8", "replace")


def get(port, target, timeout=10):
    with Conn(port, timeout=timeout) as c:
        c.send(request(target=target))
        return c.read_response(timeout=timeout)


def delete(port, target, timeout=10):
    """A delete as a script sends it: POST (a GET deletes only on a click in a browser)."""
    with Conn(port, timeout=timeout) as c:
        c.send(request("POST", target, [("Content-Length", "0")]))
        return c.read_response(timeout=timeout)


def reset_close(sock):
    """Closes with RST, as a client that vanishes does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def settle(srv, baseline, seconds=5.0):
    """Waits until the RSS is near the baseline again (or the time runs out); returns the last RSS."""
    deadline = time.time() + seconds
    rss = srv.rss_kib()
    while time.time() < deadline and not near(rss, baseline):
        time.sleep(0.25)
        rss = srv.rss_kib()
    return rss


def near(rss, baseline):
    """Within half the baseline plus 16 MiB: room for the allocator's own caches, not for a leak."""
    return rss <= baseline * 1.5 + 16 * KIB


def received(sel, timeout):
    """(socket, bytes) for each registered socket that is ready; b"" when it closed or failed."""
    for key, _ in sel.select(timeout=timeout):
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b""
        yield key.fileobj, data


# --- scenarios: each returns (figures text, list of failures) ---------------------------------

def idle_connections(srv, count, quiet_traffic=None):
    before = srv.rss_kib()
    sel = selectors.DefaultSelector()
    socks, failures = [], []
    t0 = time.time()
    for i in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", srv.port), timeout=5)
        except OSError as e:
            failures.append(f"connect {i} failed: {e}")
            break
        s.setblocking(False)
        socks.append(s)
    pending = {}
    req = request(target="/small.txt")
    for s in socks:
        s.send(req)
        sel.register(s, selectors.EVENT_READ)
        pending[s] = b""
    # Every connection gets its answer and stays open (keep-alive).
    deadline = time.time() + 60
    answered = 0
    while pending and time.time() < deadline:
        for s, data in received(sel, 1):
            if not data:
                failures.append("a keep-alive connection was closed")
                sel.unregister(s)
                pending.pop(s, None)
                continue
            pending[s] += data
            if pending[s].endswith(SMALL):
                answered += 1
                sel.unregister(s)
                pending.pop(s)
    if pending:
        failures.append(f"{len(pending)} connections never answered")
    opened = time.time() - t0
    held = srv.rss_kib()
    fresh = []
    for _ in range(50):
        t = time.perf_counter()
        ok = srv.answers()
        fresh.append((time.perf_counter() - t) * 1000)
        if not ok:
            failures.append("a fresh request failed while the connections were held")
            break
    fresh.sort()
    traffic = normal_traffic(srv.port, 3)
    # The idle connections are still there and still usable.
    sample = random.sample(socks, min(100, len(socks)))
    for s in sample:
        s.setblocking(True)
        s.settimeout(5)
        try:
            s.sendall(req)
            got = b""
            while not got.endswith(SMALL):
                data = s.recv(65536)
                if not data:
                    raise OSError("closed")
                got += data
        except OSError as e:
            failures.append(f"an idle connection failed to answer later: {e}")
            break
    for s in socks:
        s.close()
    after = settle(srv, before)
    per_conn = (held - before) / max(answered, 1)
    text = (f"{answered} held (opened in {opened:.1f}s); RSS {before} -> {held} -> {after} KiB "
            f"({per_conn:.1f} KiB/conn); fresh request median {fresh[len(fresh) // 2]:.2f} ms; {traffic}"
            + (f" (without them: {quiet_traffic})" if quiet_traffic else ""))
    return text, failures


def idle_rounds(srv, count):
    """Two rounds: memory the allocator keeps after the first is reused by the second, a leak grows."""
    first, failures = idle_connections(srv, count, normal_traffic(srv.port, 3))
    after_first = srv.rss_kib()
    second, more = idle_connections(srv, count)
    after_second = srv.rss_kib()
    if not srv.check_rss:
        pass
    elif after_second > after_first + max(2 * KIB, (after_first - srv.baseline) // 4):
        more.append(f"RSS grew again in the second round: {after_first} -> {after_second} KiB (a leak)")
    return f"{first}; second round: {second.split(';')[0]}, RSS after it {after_second} KiB", failures + more


def normal_traffic(port, seconds):
    wrk = shutil.which("wrk")
    if wrk:
        out = subprocess.run([wrk, "-t2", "-c16", f"-d{seconds}s", f"http://127.0.0.1:{port}/small.txt"],
                             capture_output=True, text=True, timeout=seconds + 30).stdout
        for line in out.splitlines():
            if line.startswith("Requests/sec:"):
                return f"wrk 16 conns: {float(line.split()[1]):.0f} req/s"
        return "wrk gave no figure"
    n, deadline = 0, time.time() + seconds
    with Conn(port) as c:
        while time.time() < deadline:
            c.send(request(target="/small.txt"))
            c.read_response()
            n += 1
    return f"1 conn: {n / seconds:.0f} req/s"


class ByteDrip:
    """Slowloris without slowhttptest: clients that send their head one byte a second."""

    def __init__(self, port, count, seconds):
        self.port, self.count, self.seconds = port, count, seconds
        self.head = request(target="/small.txt")
        self.connected = 0
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        socks = []
        for _ in range(self.count):
            try:
                socks.append(socket.create_connection(("127.0.0.1", self.port), timeout=5))
            except OSError:
                break
        self.connected = len(socks)
        for i in range(min(self.seconds, len(self.head) - 4)):
            for s in socks:
                try:
                    s.send(self.head[i:i + 1])
                except OSError:
                    pass
            time.sleep(1)
        for s in socks:
            s.close()

    def poll(self):
        return None if self.thread.is_alive() else 0

    def communicate(self, timeout=None):
        self.thread.join(timeout)
        return f"connected: {self.connected}", None

    def kill(self):
        pass


def slow_clients(srv, count, seconds):
    tool = shutil.which("slowhttptest")
    before = srv.rss_kib()
    if tool:
        proc = subprocess.Popen([tool, "-H", "-c", str(count), "-r", str(count), "-i", "1", "-x", "1", "-l",
                                 str(seconds), "-p", "3", "-u", f"http://127.0.0.1:{srv.port}/small.txt"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    else:
        proc = ByteDrip(srv.port, count, seconds)
    failures, served, worst = [], 0, 0.0
    # Besides the slow senders, slow readers: each asks for the big file and takes a little of
    # it now and then, so the server's writes to it block.
    readers, stop = [], threading.Event()

    def slow_reader():
        try:
            with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(request(target="/big.bin"))
                while not stop.wait(0.5):
                    s.recv(1024)
        except OSError as e:
            failures.append(f"slow reader: {e}")

    for _ in range(50):
        t = threading.Thread(target=slow_reader)
        t.start()
        readers.append(t)
    time.sleep(3)
    held = srv.rss_kib()
    fds = srv.fds()
    end = time.time() + seconds - 5
    while time.time() < end and proc.poll() is None:
        t = time.perf_counter()
        if srv.answers(timeout=3):
            served += 1
            worst = max(worst, (time.perf_counter() - t) * 1000)
        else:
            failures.append("a normal request failed during the slow clients")
            break
        time.sleep(0.05)
    stop.set()
    for t in readers:
        t.join(15)
    try:
        out, _ = proc.communicate(timeout=seconds + 30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    after = settle(srv, before)
    out = re.sub(r"\x1b\[[0-9;]*m", "", out)
    connected = re.findall(r"connected:\s+(\d+)", out)
    text = (f"{count} slowloris clients ({'slowhttptest' if tool else 'one head byte a second'}) and 50 slow readers of a 64 MiB file (at most {max(map(int, connected)) if connected else '?'} connected at once); server fds {fds}; "
            f"{served} normal requests served meanwhile, slowest {worst:.1f} ms; RSS {before} -> {held} -> {after} KiB")
    return text, failures


def disconnects(srv, count):
    before = srv.rss_kib()
    failures = []

    def mid_download(i):
        # Plain (sendfile), compressed (the gzip writer) and ranged downloads.
        headers = [[], [("Accept-Encoding", "gzip")], [("Range", "bytes=1000-,0-10")]][i % 3]
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        s.sendall(request(target="/big.bin", headers=headers))
        s.recv(65536)
        reset_close(s)

    def mid_listing(_):
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        s.sendall(request(target="/many/", headers=[("Accept-Encoding", "gzip")] if _ % 2 else []))
        s.recv(100)
        reset_close(s)

    def mid_upload(i):
        body, ctype = multipart_body("file", f"cut-{i}.bin", b"u" * (4 * MIB), boundary="cutboundary")
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        s.sendall(request("POST", "/up/__upload__", [("Content-Type", ctype), ("Content-Length", str(len(body)))])
                  + body[:len(body) // (2 + i % 3)])
        time.sleep(0.05)
        if i % 2:
            reset_close(s)
        else:
            s.close()

    def mid_spilled_upload(i):
        # Beyond the form's memory limit the file part goes to a temporary file: cut it there.
        size = 110 * MIB
        head = (f"--cutboundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"huge-{i}.bin\"\r\n"
                "\r\n").encode()
        length = len(head) + size + len(b"\r\n--cutboundary--\r\n")
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=30)
        s.sendall(request("POST", "/up/__upload__", [("Content-Type", "multipart/form-data; boundary=cutboundary"),
                                                     ("Content-Length", str(length))]) + head)
        block = b"h" * MIB
        for _ in range(105):
            s.sendall(block)
        time.sleep(0.3)
        reset_close(s)

    t0 = time.time()
    for name, fn in (("download", mid_download), ("listing", mid_listing), ("upload", mid_upload)):
        threads = [threading.Thread(target=guarded, args=(fn, i, failures, name)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    threads = [threading.Thread(target=guarded, args=(mid_spilled_upload, i, failures, "spilled upload"))
               for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.5)
    if not srv.answers():
        failures.append("server does not answer after the disconnects")
    left_up = os.listdir(os.path.join(srv.root, "up"))
    if left_up:
        failures.append(f"cut uploads left files: {left_up[:5]}")
    after = settle(srv, before)
    return (f"{count} each of mid-download, mid-listing, mid-upload, 4 cut at 105 MiB of 110, in {time.time() - t0:.1f}s; "
            f"RSS {before} -> {after} KiB"), failures


def guarded(fn, i, failures, what):
    try:
        fn(i)
    except OSError as e:
        failures.append(f"{what} {i}: client error {e}")


def same_name_uploads(srv, count):
    barrier = threading.Barrier(count)
    results = [None] * count
    payloads = [f"payload {i:03d} ".encode() * 16384 for i in range(count)]

    def one(i):
        barrier.wait()
        try:
            results[i] = upload(srv.port, "/race/", "same.bin", payloads[i])
        except (OSError, Closed, Timeout, Malformed) as e:
            results[i] = (0, repr(e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failures = []
    wins = [i for i, r in enumerate(results) if r[0] == 303]
    refused = [r for r in results if r[0] == 409 and r[1] == "already exists\n"]
    if len(wins) != 1:
        failures.append(f"{len(wins)} uploads of one name succeeded")
    if len(refused) != count - len(wins):
        others = {r[1][:60] for r in results if r[0] != 303 and r[1] != "already exists\n"}
        failures.append(f"answers other than 'already exists': {others}")
    entries = os.listdir(os.path.join(srv.root, "race"))
    if entries != ["same.bin"]:
        failures.append(f"race directory holds {entries[:5]}")
    else:
        with open(os.path.join(srv.root, "race", "same.bin"), "rb") as f:
            content = f.read()
        if len(wins) == 1 and content != payloads[wins[0]]:
            failures.append("the stored file is not the winner's whole payload")
    return f"{count} concurrent uploads of one name: {len(wins)} stored, {len(refused)} 'already exists'", failures


def churn(srv, names, listers, seconds_cap):
    """Uploads, deletes and listings of one directory at once; the outcome must match what succeeded."""
    failures, lock = [], threading.Lock()
    uploaded, deleted, listings = {}, {}, [0]
    order = list(range(names))
    random.shuffle(order)
    stop = threading.Event()
    dirs = [f"d{k}" for k in range(8)]
    for d in dirs:
        os.makedirs(os.path.join(srv.root, "churn", d))

    def uploader(chunk):
        for i in chunk:
            target = f"/churn/{dirs[i % 8]}/" if i % 5 == 0 else "/churn/"
            status, body = upload(srv.port, target, f"f{i}.txt", f"file {i}\n".encode())
            with lock:
                uploaded[i] = (status, body)

    def deleter(chunk):
        for i in chunk:
            target = f"/churn/{dirs[i % 8]}/f{i}.txt" if i % 5 == 0 else f"/churn/f{i}.txt"
            r = delete(srv.port, target + "/__delete__")
            with lock:
                deleted[i] = (r.status, r.body.decode("utf-8", "replace"))

    def dir_deleter():
        for d in dirs[:4]:
            time.sleep(0.05)
            r = delete(srv.port, f"/churn/{d}/__delete__")
            with lock:
                deleted[d] = (r.status, r.body.decode("utf-8", "replace"))

    def lister(_):
        while not stop.is_set():
            target = random.choice(["/churn/"] + [f"/churn/{d}/" for d in dirs])
            r = get(srv.port, target)
            # A directory deleted meanwhile is no directory page any more: the file handler's 404.
            ok = (r.status == 200 and b"</pre>\n" in r.body) or (r.status == 404 and r.body == b"404 page not found\n")
            with lock:
                listings[0] += 1
                if not ok:
                    failures.append(f"listing {target}: {r.status} {r.body[-80:]!r}")

    t0 = time.time()
    workers = [threading.Thread(target=guarded, args=(uploader, order[k::8], failures, "uploader")) for k in range(8)]
    workers += [threading.Thread(target=guarded, args=(deleter, order[::-1][k::8], failures, "deleter"))
                for k in range(8)]
    workers.append(threading.Thread(target=guarded, args=(lambda _: dir_deleter(), 0, failures, "dir deleter")))
    side = [threading.Thread(target=guarded, args=(lister, k, failures, "lister")) for k in range(listers)]
    for t in workers + side:
        t.start()
    for t in workers:
        t.join(seconds_cap)
    stop.set()
    for t in side:
        t.join(10)
    failures += check_churn(srv, names, dirs, uploaded, deleted)
    return (f"{names} uploads, {names} deletes, 4 directory deletes and {listings[0]} listings at once in "
            f"{time.time() - t0:.1f}s"), failures


def check_churn(srv, names, dirs, uploaded, deleted):
    failures = []
    gone = {d for d in dirs[:4] if deleted.get(d, (0, ""))[0] == 303}
    for d in dirs[:4]:
        if (d in gone) == os.path.isdir(os.path.join(srv.root, "churn", d)):
            failures.append(f"directory {d}: delete said {deleted.get(d)}, on disk {os.path.isdir(os.path.join(srv.root, 'churn', d))}")
    for i in range(names):
        d = dirs[i % 8] if i % 5 == 0 else None
        path = os.path.join(srv.root, "churn", *([d] if d else []), f"f{i}.txt")
        up_ok = uploaded.get(i, (0, ""))[0] == 303
        del_ok = deleted.get(i, (0, ""))[0] == 303
        want = up_ok and not del_ok and d not in gone
        if os.path.exists(path) != want:
            failures.append(f"f{i} ({d}): upload {uploaded.get(i)}, delete {deleted.get(i)}, exists {os.path.exists(path)}")
        elif want:
            with open(path, "rb") as f:
                if f.read() != f"file {i}\n".encode():
                    failures.append(f"f{i}: content differs")
        if not up_ok and d not in gone and (d is None or d not in dirs[:4]):
            failures.append(f"f{i}: upload failed: {uploaded.get(i)}")
    expected = set()
    for i in range(names):
        if i % 5 != 0 and uploaded.get(i, (0,))[0] == 303 and deleted.get(i, (0,))[0] != 303:
            expected.add(f"f{i}.txt")
    on_disk = {n for n in os.listdir(os.path.join(srv.root, "churn")) if not n.startswith("d")}
    if on_disk != expected:
        failures.append(f"churn holds extra {sorted(on_disk - expected)[:5]} missing {sorted(expected - on_disk)[:5]}")
    return failures[:20]


def full_tmpfs(srv):
    mount_point = os.path.join(srv.root, "full")
    if os.geteuid() != 0 or not shutil.which("mount"):
        return "skipped: needs root and mount", []
    os.makedirs(mount_point)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount_point], capture_output=True).returncode:
        os.rmdir(mount_point)
        return "skipped: mounting a tmpfs failed", []
    failures = []
    try:
        with open(os.path.join(mount_point, "filler"), "wb") as f:
            f.write(b"f" * (2 * MIB - 256 * KIB))
        free_before = shutil.disk_usage(mount_point).free
        status, body = upload(srv.port, "/full/", "large.bin", os.urandom(MIB))
        if status == 303:
            failures.append("an upload larger than the free space succeeded")
        elif status != 507 or "no space left on device" not in body:
            failures.append(f"full-disk upload answered {status} {body[:80]!r}")
        entries = sorted(os.listdir(mount_point))
        if entries != ["filler"]:
            failures.append(f"the full tmpfs holds {entries}")
        free_after = shutil.disk_usage(mount_point).free
        if free_after != free_before:
            failures.append(f"free space {free_before} -> {free_after}: a partial file stays")
        status2, body2 = upload(srv.port, "/full/", "fits.txt", b"fits\n")
        if status2 != 303:
            failures.append(f"a small upload after the failure: {status2} {body2[:80]!r}")
        text = f"1 MiB into 256 KiB free: {status} {body.strip()[-40:]!r}; then a small one: {status2}"
    finally:
        subprocess.run(["umount", mount_point], capture_output=True)
        os.rmdir(mount_point)
    return text, failures


def file_limit(pid):
    """The soft and hard descriptor limits of a process."""
    return subprocess.run(["prlimit", "--pid", str(pid), "--nofile", "--raw", "--noheadings", "-o", "SOFT,HARD"],
                          capture_output=True, text=True).stdout.split()


def set_file_limit(pid, soft, hard):
    subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={soft}:{hard}"], check=True)


def descriptor_limit(srv, extra):
    if not shutil.which("prlimit"):
        return "skipped: prlimit is not installed", []
    failures = []
    before_rss = srv.rss_kib()
    old = file_limit(srv.proc.pid)
    in_use = srv.fds()
    limit = in_use + 20
    log_before = len(srv.log_text())
    set_file_limit(srv.proc.pid, limit, old[1])  # the soft limit only: a lowered hard one cannot go back up
    socks = []
    for _ in range(extra):
        try:
            s = socket.create_connection(("127.0.0.1", srv.port), timeout=2)
            socks.append(s)
        except OSError:
            break
    time.sleep(1.0)
    at_limit = srv.fds()
    # Requests on connections the server took last (the longest-idle ones made room for them):
    # a file it cannot open is an error reply, never a hang or a crash.
    answers = []
    for s in socks[-5:]:
        s.settimeout(2)
        try:
            s.sendall(request(target="/small.txt"))
            answers.append(s.recv(12)[9:12].decode() or "closed")
        except OSError as e:
            answers.append(type(e).__name__)
    # A connection still in a listen queue gets no answer until descriptors free up (timeout).
    if any(a not in ("200", "500", "closed", "TimeoutError") for a in answers) or \
            not any(a in ("200", "500") for a in answers):
        failures.append(f"answers at the limit: {answers}")
    # A request on one of the held connections may fail for want of a descriptor, but must not hang
    # the server; most of the connections are waiting in the listen queue.
    cpu_before = srv.cpu_seconds()
    time.sleep(1.0)
    spin = srv.cpu_seconds() - cpu_before
    logged = srv.log_text()[log_before:]
    if "too many open files" not in logged.lower():
        failures.append("nothing about the descriptor limit was logged")
    if spin > 0.5:
        failures.append(f"the server spun at the limit ({spin:.2f} s of CPU in 1 s)")
    for s in socks:
        s.close()
    t0 = time.time()
    recovered = None
    while time.time() - t0 < 15:
        if srv.answers(timeout=1):
            recovered = time.time() - t0
            break
        time.sleep(0.05)
    if recovered is None:
        failures.append("the server did not recover after the descriptors were freed")
    if len(old) == 2:
        set_file_limit(srv.proc.pid, *old)
    after_rss = settle(srv, before_rss)
    lines = [l for l in logged.splitlines() if "open files" in l.lower()]
    return (f"limit {limit} (in use {in_use}), {len(socks)} connections, server fds at limit {at_limit}, "
            f"answers there {answers}, {len(lines)} log lines like {lines[0][20:90] if lines else '-'!r}, CPU at limit {spin:.2f}s/s, "
            f"recovered in {recovered if recovered is None else round(recovered, 2)} s; RSS {before_rss} -> {after_rss} KiB"), failures


def fresh_latencies(srv, count):
    """Milliseconds for count fresh connections that each get /small.txt (None: not answered)."""
    times = []
    for _ in range(count):
        t = time.perf_counter()
        ok = srv.answers(timeout=2)
        times.append((time.perf_counter() - t) * 1000 if ok else None)
    return times


def hold_crowd(port, attempts, first, pipe):
    """In a child process (a process may hold only so many descriptors): attempts connections,
    every other one with a request answered (then idle keep-alive), the rest silent; reports
    how many connected, then holds them until told to close."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    req = request(target="/small.txt")
    socks, refused = [], 0
    sel = selectors.DefaultSelector()
    pending = {}

    def drain(timeout):
        for c, data in received(sel, timeout):
            pending[c] += len(data)
            if not data or pending[c] >= len(SMALL):
                sel.unregister(c)
                del pending[c]

    for i in range(attempts):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            refused += 1
            continue
        socks.append(s)
        if (first + i) % 2 == 0:
            s.setblocking(False)
            s.send(req)
            sel.register(s, selectors.EVENT_READ)
            pending[s] = 0
        while len(pending) > 256:
            drain(5)
    deadline = time.time() + 30
    while pending and time.time() < deadline:
        drain(1)
    pipe.send((len(socks), refused))
    pipe.recv()
    for s in socks:
        s.close()
    pipe.send("closed")


def crowd_at_limit(srv, attempts, limit):
    """attempts connections against a descriptor limit of limit, half of them idle keep-alive
    (one request answered), half silent: the longest-idle make room, new clients are served."""
    if not shutil.which("prlimit"):
        return "skipped: prlimit is not installed", []
    import multiprocessing
    failures = []
    before_rss = srv.rss_kib()
    old = file_limit(srv.proc.pid)
    log_before = len(srv.log_text())
    set_file_limit(srv.proc.pid, limit, old[1])  # the soft limit only: a lowered hard one cannot go back up
    ctx = multiprocessing.get_context("fork")
    parts = 4  # each holds a quarter: no process needs more descriptors than it may have
    pipes, children, t0 = [], [], time.time()
    try:
        for k in range(parts):
            mine, theirs = ctx.Pipe()
            child = ctx.Process(target=hold_crowd, args=(srv.port, attempts // parts, k * (attempts // parts), theirs))
            child.start()
            pipes.append(mine)
            children.append(child)
        counts = [p.recv() if p.poll(120) else (0, 0) for p in pipes]
        opened = time.time() - t0
        fds = srv.fds()
        times = fresh_latencies(srv, 20)
    finally:
        for p in pipes:
            try:
                p.send("close")
                p.poll(30) and p.recv()
            except (OSError, EOFError):
                pass
        for c in children:
            c.join(30)
        if len(old) == 2:
            set_file_limit(srv.proc.pid, *old)
    connected = sum(c[0] for c in counts)
    refused = sum(c[1] for c in counts)
    answered = sorted(t for t in times if t is not None)
    if len(answered) < len(times):
        failures.append(f"{len(times) - len(answered)} of {len(times)} normal requests were not answered at the limit")
    elif answered[len(answered) // 2] > 100:
        failures.append(f"normal requests at the limit took {answered[len(answered) // 2]:.1f} ms (median)")
    lines = [l for l in srv.log_text()[log_before:].splitlines() if "Accept error" in l]
    if not lines:
        failures.append("nothing about the descriptor limit was logged")
    elif len(lines) > opened + 3:
        failures.append(f"{len(lines)} accept-error lines in {opened:.1f}s: more than one a second")
    after_rss = settle(srv, before_rss)
    worst = f"{answered[-1]:.1f}" if answered else "-"
    median = f"{answered[len(answered) // 2]:.1f}" if answered else "-"
    return (f"{connected} of {attempts} attempts connected ({attempts // 2} to be idle keep-alive, {refused} refused) "
            f"against a limit of {limit} in {opened:.1f}s, server fds {fds}; normal requests median {median} ms, "
            f"worst {worst} ms; {len(lines)} log lines like {lines[0][20:110] if lines else '-'!r}; "
            f"RSS {before_rss} -> {after_rss} KiB"), failures


def huge_heads(srv, count, size, wait_cap):
    """count connections that each send size bytes of a head and then wait: the head time-out
    closes them (the bound, for heads over it, at once); memory goes back."""
    failures = []
    before_rss = srv.rss_kib()
    socks, t0 = [], time.time()
    chunk = b"GET /small.txt HTTP/1.1\r\nHost: load\r\nX-Pad: " + b"p" * (size - 48)
    over = 0
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        s.settimeout(10)
        data = chunk if i % 10 else chunk + b"q" * (2 * MIB)  # one in ten goes over the bound
        try:
            s.sendall(data)
        except OSError:
            over += 1  # cut by the bound while sending
        socks.append(s)
    held = srv.rss_kib()
    fresh = fresh_latencies(srv, 5)
    if any(t is None for t in fresh):
        failures.append("a normal request failed while the heads were held")
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
    open_ = set(socks)
    statuses = {}
    deadline = time.time() + wait_cap
    while open_ and time.time() < deadline:
        for s, data in received(sel, 1):
            if data:
                statuses[data[9:12]] = statuses.get(data[9:12], 0) + 1
                continue
            sel.unregister(s)
            open_.discard(s)
    cut = time.time() - t0
    for s in socks:
        s.close()
    if open_:
        failures.append(f"{len(open_)} connections still open {wait_cap}s after their heads began")
    after = settle(srv, before_rss, seconds=10)
    return (f"{count} heads of {size // 1000} kB ({count // 10} over the bound: {statuses}); RSS {before_rss} -> {held} -> "
            f"{after} KiB; all closed {cut:.0f}s after they began"), failures


def stop_during_downloads(srv, count, size):
    """SIGTERM while count clients download a file of size bytes at a modest pace: every one
    completes byte for byte, the server exits 0 with one line, and starts again."""
    failures = []
    path = os.path.join(srv.root, "stop.bin")
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
    results = [None] * count
    started = threading.Barrier(count + 1)

    def download(i):
        h, got = hashlib.sha256(), 0
        try:
            with socket.create_connection(("127.0.0.1", srv.port), timeout=60) as s:
                s.sendall(request(target="/stop.bin"))
                head = b""
                while b"\r\n\r\n" not in head:
                    head += s.recv(65536)
                body = head[head.index(b"\r\n\r\n") + 4:]
                started.wait(30)
                pace = time.time()
                while True:
                    if body:
                        h.update(body)
                        got += len(body)
                    if got >= size:
                        break
                    if got > MIB * 8 * (time.time() - pace + 1):
                        time.sleep(0.05)  # about 8 MB/s each: still running when the signal comes
                    body = s.recv(1 << 20)
                    if not body:
                        break
            results[i] = (got, h.digest())
        except (OSError, threading.BrokenBarrierError) as e:
            results[i] = (got, repr(e))

    expected = hashlib.sha256()
    for _ in range(size // MIB):
        expected.update(block)
    want = expected.digest()
    threads = [threading.Thread(target=download, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    log_before = len(srv.log_text())
    started.wait(30)
    time.sleep(1)
    t0 = time.time()
    srv.proc.send_signal(signal.SIGTERM)
    for t in threads:
        t.join(90)
    try:
        code = srv.proc.wait(timeout=40)
    except subprocess.TimeoutExpired:
        code = None
        failures.append("the server did not exit within 40 s of SIGTERM")
    stopped = time.time() - t0
    whole = sum(1 for r in results if r and r[0] == size and r[1] == want)
    if whole != count:
        bad = [r for r in results if not (r and r[0] == size and r[1] == want)]
        failures.append(f"{count - whole} downloads incomplete or wrong: {[(r[0], r[1] if isinstance(r[1], str) else 'digest') for r in bad[:3] if r]}")
    if code != 0:
        failures.append(f"exit status {code}")
    logged = [l for l in srv.log_text()[log_before:].splitlines() if l.strip()]
    if len(logged) != 1 or "SIGTERM" not in logged[0]:
        failures.append(f"the stop logged {logged[:3]}")
    os.remove(path)
    srv.start()
    return (f"{count} downloads of {size // MIB} MiB, SIGTERM after 1 s: {whole} complete byte for byte, exit status "
            f"{code} {stopped:.1f}s after the signal; log {logged[0][20:] if logged else '-'!r}; restarted"), failures


def settle_fds(srv, baseline, seconds=5.0):
    deadline = time.time() + seconds
    fds = srv.fds()
    while fds > baseline + 2 and time.time() < deadline:
        time.sleep(0.1)
        fds = srv.fds()
    return fds


def static_tree(root):
    """Names and sizes of the files that no scenario changes."""
    out = {}
    for name in ["small.txt", "big.bin"] + [os.path.join("many", n) for n in os.listdir(os.path.join(root, "many"))]:
        out[name] = os.path.getsize(os.path.join(root, name))
    return out


class Expected:
    """What the checks after each scenario compare with. wait_rss: the RSS is given a few seconds
    to come back before it is compared."""

    def __init__(self, srv, static, check_rss, wait_rss):
        self.fds, self.static, self.check_rss, self.wait_rss = srv.fds(), static, check_rss, wait_rss


def after_scenario(srv, expected, rss_before):
    """The checks after every scenario: the server lives and answers, its log holds no sanitizer
    report, its descriptors and RSS are back, the untouched files are as they were and no
    temporary file is left. Returns (failures, alive)."""
    failures = []
    alive = srv.alive()
    if not alive:
        failures.append("the server died")
    elif not srv.answers():
        failures.append("the server does not answer")
    report = srv.sanitizer_report()
    if report:
        failures.append("sanitizer: " + report)
    if not alive:
        return failures, False
    fds = settle_fds(srv, expected.fds)
    if fds > expected.fds + 2:
        failures.append(f"descriptors {expected.fds} -> {fds}: connections or temporary files leaked")
    if static_tree(srv.root) != expected.static:
        failures.append("the files no scenario touches have changed")
    left = srv.leftovers()
    if left:
        failures.append(f"temporary files left: {left[:5]}")
    rss = settle(srv, rss_before) if expected.wait_rss else srv.rss_kib()
    # Each scenario must give back what it took: compared with the RSS it started from.
    if expected.check_rss and not near(rss, rss_before):
        failures.append(f"RSS {rss} KiB is not near the {rss_before} KiB before the scenario")
    return failures, True


def run_scenarios(srv, scenarios, only, expected):
    """Runs the scenarios whose label holds only, in order, until the server dies; their rows."""
    rows = []
    for label, run in scenarios:
        if only and only not in label:
            continue
        row, alive = run_scenario(srv, label, run, expected)
        rows.append(row)
        if not alive:
            break
    return rows


def run_scenario(srv, label, run, expected):
    """Runs one scenario and the checks after it, prints its result; returns (row, alive)."""
    t0 = time.time()
    rss_before = srv.rss_kib()
    try:
        text, failures = run()
    except Exception as e:  # a scenario's own fault is reported like a failure, and the next one runs
        text, failures = "aborted", [f"{type(e).__name__}: {e}"]
    more, alive = after_scenario(srv, expected, rss_before)
    failures += more
    print(f"{'FAIL' if failures else 'ok  '} {label} ({time.time() - t0:.1f}s): {text}", flush=True)
    for f in failures[:10]:
        print(f"     - {f}", flush=True)
    return (label, "FAIL" if failures else "ok", time.time() - t0, text), alive


def summary(title, rows, width):
    """Prints the table of rows; the exit status (1 when a scenario failed)."""
    failed = sum(1 for row in rows if row[1] == "FAIL")
    print(title)
    for name, state, secs, text in rows:
        print(f"  {state:4} {name:{width}} {secs:6.1f}s  {text}")
    print(f"{len(rows) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--slow", type=int, default=1000)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-rss", action="store_true", help="skip the RSS checks (sanitizer builds keep freed memory)")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    base = tempfile.mkdtemp(prefix="folio-load-")
    srv = Server(args.binary, base)
    scenarios = [
        ("idle keep-alive", lambda: idle_rounds(srv, min(args.idle, hard - 200))),
        ("slow clients", lambda: slow_clients(srv, args.slow, 15)),
        ("disconnects", lambda: disconnects(srv, 100)),
        ("disconnects again", lambda: disconnects(srv, 100)),
        ("same-name uploads", lambda: same_name_uploads(srv, 64)),
        ("deletes racing", lambda: churn(srv, 2000, 4, 90)),
        ("full tmpfs", lambda: full_tmpfs(srv)),
        ("descriptor limit", lambda: descriptor_limit(srv, 300)),
        ("crowd at the limit", lambda: crowd_at_limit(srv, 25000, 20000)),
        ("huge heads", lambda: huge_heads(srv, 1000, 1000 * 1000, 80)),
        ("stop mid-download", lambda: stop_during_downloads(srv, 64, 100 * MIB)),
    ]
    rows, baseline = [], "?"
    try:
        srv.start()
        for _ in range(20):
            srv.answers()
        baseline = srv.baseline = srv.rss_kib()
        srv.check_rss = not args.no_rss
        expected = Expected(srv, static_tree(srv.root), srv.check_rss, wait_rss=False)
        print(f"folio pid {srv.proc.pid} on port {srv.port}; baseline RSS {baseline} KiB", flush=True)
        rows = run_scenarios(srv, scenarios, args.only, expected)
    finally:
        final_rss = srv.rss_kib() if srv.alive() else 0
        srv.stop()
        shutil.rmtree(base, ignore_errors=True)
    return summary(f"\nsummary (RSS at start {baseline} KiB, at the end {final_rss} KiB)", rows, 18)


if __name__ == "__main__":
    sys.exit(main())
