#!/usr/bin/env python3
"""Heavy requests and memory bounds, against the built folio binary on loopback only.

While heavy requests run (Markdown renders of a slow page, gzip downloads of a 300 MB file,
the delete of a 200,000-file directory), fresh small requests must be answered at once, with
the server pinned to two cores and unpinned. A flood of folded part-header lines and four
concurrent pages of a 16 MB heading list must not take the machine's memory, nor four stalled
large uploads. Each scenario is bounded in count and time and followed by the checks of
load.py: the server answers, its RSS is back near its level, no descriptor or temporary file is
left, and the tree is as the successful requests left it. Prints a summary; exits 1 when a
scenario failed.
"""
import argparse
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load import KIB, MIB, Expected, Server, run_scenarios, settle, static_tree, summary  # noqa: E402
from wire import Closed, Conn, Malformed, Timeout, request  # noqa: E402

GIB = 1024 * MIB
FORM_BUDGET = 128 * MIB  # work/limits.h: kFormMemory


class HeavyServer(Server):
    """The load suite's server and tree, with the heavy files added, started under taskset."""

    def __init__(self, binary, base):
        super().__init__(binary, base)
        self.folio = self.binary
        self.cores = None  # "a,b" to pin the server to those cores
        heavy = os.path.join(self.root, "heavy")
        os.makedirs(heavy)
        # A page the engine takes long over, whatever its speed per byte elsewhere.
        with open(os.path.join(heavy, "slow.md"), "w") as f:
            f.write("<http://" * 80000)
        with open(os.path.join(heavy, "headings.md"), "w") as f:
            f.write("# a\n" * (4 * MIB))
        # Text that compresses as prose does, 300 MB of it.
        words = [w.encode() for w in "the of and to in is was for on that with as by at from his her an".split()]
        block, n = bytearray(), 0
        while len(block) < 4 * MIB:
            block += words[(n * 7 + len(block)) % len(words)] + (b"\n" if n % 13 == 12 else b" ")
            n += 1
        with open(os.path.join(heavy, "big.txt"), "wb") as f:
            for i in range(75):
                f.write(bytes(block[i:]) + bytes(block[:i]))

    def start(self):
        """Starts the binary, through a script that pins it when cores are set (the pid stays folio's)."""
        if self.cores:
            self.binary = os.path.join(self.base, "pinned-folio")
            with open(self.binary, "w") as f:
                f.write(f"#!/bin/sh\nexec taskset -c {self.cores} {self.folio} \"$@\"\n")
            os.chmod(self.binary, 0o755)
        else:
            self.binary = self.folio
        return super().start()


def curl(port, target, *args, timeout=180):
    """One request through curl, whose body goes nowhere; returns (status, bytes received, seconds)."""
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", str(timeout), "-w", "%{http_code} %{size_download} %{time_total}",
                          *args, f"http://127.0.0.1:{port}{target}"], capture_output=True, text=True).stdout.split()
    return (int(out[0]), int(out[1]), float(out[2])) if len(out) == 3 else (0, 0, 0.0)


def probe(srv, timeout=60.0):
    """A fresh connection asking for 1 KiB: milliseconds until the whole answer, and whether it was right."""
    t = time.perf_counter()
    ok = srv.answers(timeout=timeout)
    return (time.perf_counter() - t) * 1000, ok


def while_heavy(srv, clients, min_seconds=3.0, max_seconds=150.0):
    """Runs the heavy clients (functions, each repeated until min_seconds have passed unless it
    returns False) and probes every 20 ms meanwhile; returns (probe latencies, failures, results)."""
    results, failures, lock = [], [], threading.Lock()
    t0 = time.time()

    def run(client):
        while True:
            out = client()
            with lock:
                results.append(out)
            if out is False or time.time() - t0 >= min_seconds:
                return

    threads = [threading.Thread(target=run, args=(c,)) for c in clients]
    for t in threads:
        t.start()
    time.sleep(0.3)  # the heavy requests are under way
    latencies = []
    while any(t.is_alive() for t in threads) and time.time() - t0 < max_seconds:
        ms, ok = probe(srv)
        latencies.append(ms)
        if not ok:
            failures.append(f"a probe failed after {ms:.0f} ms")
        time.sleep(0.02)
    for t in threads:
        t.join(max_seconds)
    return latencies, failures, results


def latency_text(latencies, seconds):
    if not latencies:
        return "no probes", ["no probe ran while the heavy requests did"]
    median, worst = statistics.median(latencies), max(latencies)
    failures = []
    if median >= 5:
        failures.append(f"median {median:.1f} ms (target < 5 ms)")
    if worst >= 50:
        failures.append(f"worst {worst:.1f} ms (target < 50 ms)")
    return (f"{len(latencies)} probes in {seconds:.1f}s: median {median:.2f} ms, worst {worst:.1f} ms"), failures


# --- scenarios: each returns (figures text, list of failures) ---------------------------------

def markdown_renders(srv):
    def render():
        status, size, secs = curl(srv.port, "/heavy/slow.md")
        return status == 200 and size > 640000 and secs
    t0 = time.time()
    latencies, failures, results = while_heavy(srv, [render, render])
    text, more = latency_text(latencies, time.time() - t0)
    if not results or False in results:
        failures.append("a render failed")
    renders = [r for r in results if r]
    return f"2 renders of a 640 KB page at a time ({len(renders)} done, {max(renders or [0]):.1f}s the longest); {text}", failures + more


def gzip_downloads(srv):
    def download():
        status, size, secs = curl(srv.port, "/heavy/big.txt", "-H", "Accept-Encoding: gzip")
        return status == 200 and 0 < size < 300 * MIB and secs
    t0 = time.time()
    latencies, failures, results = while_heavy(srv, [download, download])
    text, more = latency_text(latencies, time.time() - t0)
    if len(results) < 2 or False in results:
        failures.append(f"downloads: {results}")
    done = [r for r in results if r]
    return (f"2 gzip downloads of 300 MB at a time ({len(done)} done, {max(done or [0]):.1f}s the longest); "
            f"{text}"), failures + more


def tree_delete(srv):
    tree = os.path.join(srv.root, "heavy", "tree")
    os.makedirs(tree)
    for i in range(200000):
        os.close(os.open(os.path.join(tree, f"f{i:06d}"), os.O_CREAT | os.O_WRONLY, 0o644))

    def delete():
        status, _, secs = curl(srv.port, "/heavy/tree/__delete__", "-X", "POST", "-d", "")
        return status == 303 and secs
    t0 = time.time()
    latencies, failures, results = while_heavy(srv, [delete], min_seconds=0)
    text, more = latency_text(latencies, time.time() - t0)
    if results == [] or False in results:
        failures.append(f"the delete answered {results}")
    if os.path.exists(tree):
        failures.append("the tree is still there")
        shutil.rmtree(tree, ignore_errors=True)
    return f"delete of 200,000 files ({results[0] if results and results[0] else 0:.1f}s); {text}", failures + more


def folded_headers(srv):
    """1 GiB of folded lines in one part header: refused, with the memory of a small request."""
    line = b" " + b"x" * 1021 + b"\r\n"
    block = line * 1024
    head = (b"--foldboundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fold.bin\"\r\n"
            b"X-Fold: start\r\n")
    length = len(head) + GIB
    before = srv.rss_kib()
    srv.reset_peak()
    failures = []
    t0 = time.time()
    with Conn(srv.port, timeout=120) as c:
        c.send(request("POST", "/up/__upload__", [("Content-Type", "multipart/form-data; boundary=foldboundary"),
                                                 ("Content-Length", str(length))]) + head)
        try:
            for _ in range(GIB // len(block)):
                c.sock.sendall(block)
        except OSError as e:
            failures.append(f"the server stopped reading: {e}")
        try:
            r = c.read_response("POST", timeout=120)
            status, body = r.status, r.body.decode("utf-8", "replace").strip()
        except (Closed, Timeout, Malformed) as e:
            status, body = 0, type(e).__name__
    grew = srv.status_kib("VmHWM") - before
    if status != 400:
        failures.append(f"answered {status} {body[:80]!r} (want 400)")
    if grew >= 16 * KIB:
        failures.append(f"RSS grew {grew} KiB (target < 16 MiB)")
    if os.listdir(os.path.join(srv.root, "up")):
        failures.append("something was stored")
    return f"1 GiB of folded header lines in {time.time() - t0:.1f}s: {status} {body[:50]!r}; peak RSS {grew} KiB above the {before} KiB before", failures


def heading_pages(srv):
    """Four concurrent pages of a 16 MB heading list: bounded peak, memory back soon after."""
    idle = srv.rss_kib()
    srv.reset_peak()
    results, lock = [], threading.Lock()

    def page():
        out = curl(srv.port, "/heavy/headings.md")
        with lock:
            results.append((out, time.time()))
    t0 = time.time()
    threads = [threading.Thread(target=page) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    last = max(end for _, end in results) if results else time.time()
    peak = srv.status_kib("VmHWM")
    back, rss = None, srv.rss_kib()
    while time.time() < last + 2.0:
        rss = srv.rss_kib()
        if rss <= idle + 20 * KIB:
            back = time.time() - last
            break
        time.sleep(0.05)
    failures = []
    bad = [out for out, _ in results if out[0] != 200 or out[1] < 16 * MIB]
    if len(results) != 4 or bad:
        failures.append(f"pages: {[out for out, _ in results]}")
    if peak >= 1500 * 1000:
        failures.append(f"peak RSS {peak // 1024} MiB (target < 1.5 GB)")
    if back is None:
        failures.append(f"RSS {rss} KiB 2 s after the last response, idle {idle} KiB (target within 20 MiB)")
    return (f"4 pages of 16 MB of headings in {last - t0:.1f}s (each {results[0][0][1] // MIB if results else 0} MiB); "
            f"peak RSS {peak // 1024} MiB, idle {idle // 1024} MiB, back within 20 MiB after "
            f"{'-' if back is None else f'{back:.2f}s'}"), failures


def stalled_uploads(srv):
    """Four uploads that send 95 MiB of a file part and then stall: they share the form budget."""
    size = 95 * MIB
    head = (b"--stallboundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"stall.bin\"\r\n\r\n")
    length = len(head) + size + 1024
    before = srv.rss_kib()
    srv.reset_peak()
    chunk = b"s" * MIB
    socks, failures = [], []
    for _ in range(4):
        s = socket.create_connection(("127.0.0.1", srv.port), timeout=30)
        s.sendall(request("POST", "/up/__upload__", [("Content-Type", "multipart/form-data; boundary=stallboundary"),
                                                     ("Content-Length", str(length))]) + head)
        socks.append(s)

    def send(s):
        try:
            for _ in range(size // MIB):
                s.sendall(chunk)
        except OSError as e:
            failures.append(f"sending: {e}")
    threads = [threading.Thread(target=send, args=(s,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    # What is still in the sockets' buffers reaches the server within a moment.
    held, last = srv.rss_kib(), -1
    deadline = time.time() + 10
    while time.time() < deadline and held != last:
        time.sleep(0.5)
        last, held = held, srv.rss_kib()
    grew, peak = held - before, srv.status_kib("VmHWM") - before
    if max(grew, peak) >= (FORM_BUDGET + 32 * MIB) // KIB:
        failures.append(f"four stalled uploads took {peak // 1024} MiB at the most, hold {grew // 1024} MiB "
                        f"(budget {FORM_BUDGET // MIB} MiB)")
    for s in socks:
        s.close()
    after = settle(srv, before)
    if os.listdir(os.path.join(srv.root, "up")):
        failures.append(f"cut-off uploads left {os.listdir(os.path.join(srv.root, 'up'))}")
    return (f"4 stalled uploads of 95 MiB took {peak // 1024} MiB at the most and hold {grew // 1024} MiB; "
            f"RSS {before} -> {held} -> {after} KiB"), failures


# --- the run ---------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--only", default="")
    ap.add_argument("--no-rss", action="store_true", help="skip the RSS checks (sanitizer builds keep freed memory)")
    args, _ = ap.parse_known_args()  # the options of load.py are passed on to both
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    cores = sorted(os.sched_getaffinity(0))
    pinned = f"{cores[-2]},{cores[-1]}" if len(cores) >= 4 else None
    base = tempfile.mkdtemp(prefix="folio-heavy-")
    rows = []
    try:
        srv = HeavyServer(args.binary, base)
        static_before = static_tree(srv.root)
        runs = [("pinned", pinned, [("md renders", markdown_renders), ("gzip downloads", gzip_downloads),
                                    ("tree delete", tree_delete)]),
                ("unpinned", None, [("md renders", markdown_renders), ("gzip downloads", gzip_downloads),
                                    ("tree delete", tree_delete), ("folded headers", folded_headers),
                                    ("heading pages", heading_pages), ("stalled uploads", stalled_uploads)])]
        for mode, server_cores, scenarios in runs:
            if mode == "pinned" and not pinned:
                print("pinned runs skipped: fewer than 4 cores", flush=True)
                continue
            srv.cores = server_cores
            # The clients keep off the server's cores when it is pinned.
            os.sched_setaffinity(0, [c for c in cores if not server_cores or str(c) not in server_cores.split(",")])
            srv.start()
            try:
                for _ in range(20):
                    srv.answers()
                expected = Expected(srv, static_before, not args.no_rss, wait_rss=True)
                print(f"folio pid {srv.proc.pid} ({mode}{' on cores ' + server_cores if server_cores else ''}) "
                      f"on port {srv.port}; RSS {srv.rss_kib()} KiB", flush=True)
                rows += run_scenarios(srv, [(f"{name} ({mode})", lambda run=run: run(srv)) for name, run in scenarios],
                                      args.only, expected)
            finally:
                srv.stop()
                os.sched_setaffinity(0, cores)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return summary("\nsummary of the heavy scenarios", rows, 28)


if __name__ == "__main__":
    sys.exit(main())
