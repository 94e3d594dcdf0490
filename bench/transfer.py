#!/usr/bin/env python3
"""Transfer benchmark of the real server binary, side by side with nginx.

Builds a music folder with a real FLAC file of about 30 MB and a tree of
hard-linked small songs, starts the server on it, creates the account and
waits for the first scan. nginx (Debian's, `sendfile on` and `tcp_nopush
on` as in its stock configuration) serves a hard link to the same FLAC file
and a 40-byte static file on another loopback port. Then:

  side by side, wrk with the same threads and connections against both, the
  order alternating between repeats, medians of --repeat runs:
    1. the whole 30 MB file (GET /api/v1/stream?id=... with the session
       cookie), bytes/s, target at least 0.8 x nginx;
    2. 1-byte ranges (bytes=0-0 and one in the middle), requests/s, target
       at least 0.5 x nginx;
    3. /rest/ping with token credentials (JSON and the default XML),
       requests/s, target at least 0.4 x nginx serving the 40-byte file;

  concurrent streams during rescans:
    4. with 0, 10, 25 and 50 streams of the big file running (a fifth of
       them reading slowly, 4 KiB every 50 ms with a small receive buffer;
       the rest at full speed through wrk) while passes run back to back
       (the files of one inode with many links touched before each pass, so
       every pass probes them again), the latency of /healthz, a search and
       a 1-byte range, one at a time, beside the same requests with nothing
       else running; and the server's VmRSS at each stream count.

Every wrk run must see no socket errors and no unexpected statuses; each
case's answers are checked once on both servers before it is timed. The
load average is printed with every section: other work on the machine
skews the figures. Loopback only; the run removes its temporary files.

Usage: bench/transfer.py [--seconds 5] [--repeat 3] [--binary build/release/zerezodize]
                         [--only side|concurrent]
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import (ffmpeg, free_port, parse_wrk, rss_kib, sign_in, start_nginx,
                      start_server, stop_nginx, stop_server, subsonic_credentials, wrk_run,
                      zz_id)

USER = "bench"
PASSWORD = "bench password 123"
BIG = "Big/Long Take.flac"
STREAM_COUNTS = (0, 10, 25, 50)
LATENCY_TARGET_MS = 100.0  # p90 of the probes during the streams
WORDS = ["river", "static", "winter", "copper", "signal", "harbor", "lantern", "echo"]


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')} load {os.getloadavg()[0]:.2f}] {msg}", flush=True)


# ---------------------------------------------------------------- music tree

def make_music(root, albums, churn_links):
    """The big FLAC file (two channels of white noise, 96 kHz, 24 bit, which
    FLAC can hardly compress: about 0.56 MB a second), a tree of links to
    four small songs, and `churn_links` links to one more inode that is
    touched before each rescan."""
    music = os.path.join(root, "music")
    bases = os.path.join(root, "bases")
    os.makedirs(os.path.join(music, "Big"))
    os.makedirs(bases)
    ffmpeg(["-f", "lavfi", "-i", "anoisesrc=d=53:c=white:r=96000:a=0.5:seed=1",
            "-f", "lavfi", "-i", "anoisesrc=d=53:c=white:r=96000:a=0.5:seed=2",
            "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "flac", "-sample_fmt", "s32",
            "-metadata", "title=Long Take", "-metadata", "artist=Bench Artist",
            "-metadata", "album=Bench Album", os.path.join(music, BIG)])
    small = []
    for i, ext in enumerate(["flac", "mp3", "flac", "mp3", "mp3"]):
        path = os.path.join(bases, f"base{i}.{ext}")
        extra = ["-b:a", "96k"] if ext == "mp3" else []
        ffmpeg(["-f", "lavfi", "-i", f"sine=f={220 + 110 * i}:d=4", "-ac", "1", *extra,
                "-metadata", f"artist=Artist {WORDS[i]}", "-metadata", f"genre=Genre {i}", path])
        small.append(path)
    churn, small = small[-1], small[:-1]
    for a in range(albums):
        folder = os.path.join(music, f"Artist {a % 20}", f"{WORDS[a % len(WORDS)].title()} {a}")
        os.makedirs(folder)
        for t in range(12):
            src = small[(a + t) % len(small)]
            word = WORDS[(a * 12 + t) % len(WORDS)]
            os.link(src, os.path.join(folder, f"{t + 1:02d} {word} {a}{os.path.splitext(src)[1]}"))
    folder = os.path.join(music, "Churn")
    os.makedirs(folder)
    for i in range(churn_links):
        os.link(churn, os.path.join(folder, f"{i:04d} churn.mp3"))
    return music, churn


# ------------------------------------------------------------------ clients

class Client:
    """One keep-alive connection with the session cookie."""

    def __init__(self, port, cookie):
        self.port, self.cookie, self.conn = port, cookie, None

    def get(self, path, headers=None):
        h = {"Cookie": self.cookie, **(headers or {})}
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                self.conn.request("GET", path, headers=h)
                r = self.conn.getresponse()
                return r.status, r.headers, r.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def post(self, path):
        h = {"Cookie": self.cookie, "X-ZerezOdize-Request": "1"}
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        self.conn.request("POST", path, headers=h)
        r = self.conn.getresponse()
        return r.status, r.read()

    def info(self):
        status, _, body = self.get("/api/v1/system/info")
        if status != 200:
            raise RuntimeError(f"system/info: {status}")
        return json.loads(body)

    def close(self):
        if self.conn:
            self.conn.close()


def plain_get(port, path, headers):
    """One request on a new connection, for the checks."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", path, headers=dict(headers))
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def wait_scan(client, limit_s, songs=None):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        info = client.info()
        if not info["scan"]["scanning"] and (songs is None or info["songs"] >= songs):
            return info
        time.sleep(0.2)
    raise RuntimeError(f"scan did not finish within {limit_s} s")


class Rescanner(threading.Thread):
    """Touches the churn inode, asks for a pass and waits for it, over and
    over; `scanning` is set from the request until the pass is seen ended."""

    def __init__(self, port, cookie, churn):
        super().__init__(daemon=True)
        self.c = Client(port, cookie)
        self.churn = churn
        self.stop = threading.Event()
        self.scanning = False
        self.passes, self.durations, self.errors = 0, [], []

    def run(self):
        while not self.stop.is_set():
            now = time.time()
            os.utime(self.churn, (now, now))
            t0 = time.monotonic()
            try:
                self.scanning = True
                status, body = self.c.post("/api/v1/scan")
                if status != 202:
                    self.errors.append(f"POST /api/v1/scan: {status} {body[:100]!r}")
                    self.stop.wait(0.5)
                    continue
                while not self.stop.is_set():
                    info = self.c.info()
                    if not info["scan"]["scanning"]:
                        break
                    time.sleep(0.05)
                self.scanning = False
                if info["scan"].get("lastError"):
                    self.errors.append("pass failed: " + info["scan"]["lastError"])
                self.passes += 1
                self.durations.append(time.monotonic() - t0)
            except Exception as e:  # reported, the load goes on
                self.scanning = False
                self.errors.append(f"rescan: {e}")
                self.stop.wait(0.5)
        self.c.close()


class SlowReader(threading.Thread):
    """Downloads the big file with an 8 KiB receive buffer, 4 KiB every 50 ms,
    until stopped (a whole download would take minutes)."""

    def __init__(self, port, cookie, path):
        super().__init__(daemon=True)
        self.port, self.cookie, self.path = port, cookie, path
        self.stop = threading.Event()
        self.received, self.errors = 0, []

    def run(self):
        while not self.stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
                    s.sendall(f"GET {self.path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: "
                              f"{self.cookie}\r\nConnection: close\r\n\r\n".encode())
                    first = s.recv(4096)
                    if not first.startswith(b"HTTP/1.1 200 "):
                        raise RuntimeError(f"answer {first[:40]!r}")
                    self.received += len(first)
                    while not self.stop.wait(0.05):
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        self.received += len(chunk)
            except Exception as e:  # reported; the reader starts again
                self.errors.append(str(e))
                self.stop.wait(0.5)


# ------------------------------------------------------------ side by side

def token_query(fmt):
    salt = "c0ffee15a1t"
    return subsonic_credentials(USER, PASSWORD, salt, "bench") + (f"&f={fmt}" if fmt else "")


def side_cases(port, nginx_port, cookie, size):
    mid = size // 2 + 12345
    stream = f"/api/v1/stream?id={zz_id('s', BIG)}"
    server = f"http://127.0.0.1:{port}"
    nginx = f"http://127.0.0.1:{nginx_port}"
    whole = {"status": 200, "length": size}
    return [
        # name, server URL, nginx URL, extra headers, connections, measure, target, expected
        ("whole 30 MB file", server + stream, nginx + "/big.flac", [], "stream", "bytes_per_s",
         0.8, whole),
        ("range bytes=0-0", server + stream, nginx + "/big.flac", ["Range: bytes=0-0"], "small",
         "rps", 0.5, {"status": 206, "range": (0, 0)}),
        (f"range bytes={mid}-{mid}", server + stream, nginx + "/big.flac",
         [f"Range: bytes={mid}-{mid}"], "small", "rps", 0.5, {"status": 206, "range": (mid, mid)}),
        ("/rest/ping token, f=json", f"{server}/rest/ping?{token_query('json')}",
         nginx + "/static.txt", [], "small", "rps", 0.4, {"status": 200, "ok": b'"status":"ok"'}),
        ("/rest/ping token, XML", f"{server}/rest/ping.view?{token_query('')}",
         nginx + "/static.txt", [], "small", "rps", 0.4, {"status": 200, "ok": b'status="ok"'}),
    ]


def check_case(url, headers, expected, big_bytes, nginx_side):
    host_port, _, path = url.removeprefix("http://").partition("/")
    port = int(host_port.split(":")[1])
    status, body = plain_get(port, "/" + path, [h.split(": ", 1) for h in headers])
    want_status = expected["status"]
    if "ok" in expected and nginx_side:
        want_ok = len(body) == 40
    elif "ok" in expected:
        want_ok = expected["ok"] in body
    elif "range" in expected:
        a, b = expected["range"]
        want_ok = body == big_bytes[a:b + 1]
    else:
        want_ok = len(body) == expected["length"] and body == big_bytes
    if status != want_status or not want_ok:
        raise RuntimeError(f"{url} with {headers}: status {status}, {len(body)} bytes "
                           f"{body[:80]!r}")


def run_side(args, port, nginx_port, cookie, big_path):
    with open(big_path, "rb") as f:
        big_bytes = f.read()
    cases = side_cases(port, nginx_port, cookie, len(big_bytes))
    conns = {"stream": args.stream_connections, "small": args.connections}
    rows = []
    for ci, (name, surl, nurl, extra, kind, measure, target, expected) in enumerate(cases):
        headers = [f"Cookie: {cookie}"] + extra
        check_case(surl, headers, expected, big_bytes, False)
        check_case(nurl, headers, expected, big_bytes, True)
        runs = {"server": [], "nginx": []}
        load = []
        for i in range(args.repeat):
            order = ["server", "nginx"] if (i + ci) % 2 == 0 else ["nginx", "server"]
            for side in order:
                load.append(os.getloadavg()[0])
                r = wrk_run(surl if side == "server" else nurl, args.seconds, headers,
                            threads=args.threads, connections=conns[kind], timeout=30)
                if r["non2xx"] or r["socket_errors"]:
                    raise RuntimeError(f"{name} on {side}: {r['non2xx']} unexpected statuses, "
                                       f"{r['socket_errors']} socket errors")
                runs[side].append(r)
        s = statistics.median(r[measure] for r in runs["server"])
        n = statistics.median(r[measure] for r in runs["nginx"])
        ratios = [a[measure] / b[measure] for a, b in zip(runs["server"], runs["nginx"])]
        rows.append({
            "name": name, "measure": measure, "conns": conns[kind], "server": s, "nginx": n,
            "ratio": s / n, "ratios": ratios, "target": target,
            "server_p99": statistics.median(r["p99_ms"] for r in runs["server"]),
            "nginx_p99": statistics.median(r["p99_ms"] for r in runs["nginx"]),
            "load": statistics.median(load),
        })
        log(f"{name}: server {fmt_measure(s, measure)}, nginx {fmt_measure(n, measure)}, "
            f"ratio {s / n:.2f} (runs {', '.join(f'{x:.2f}' for x in ratios)})")
    return rows


def fmt_measure(v, measure):
    return f"{v / 2**20:,.0f} MiB/s" if measure == "bytes_per_s" else f"{v:,.0f} req/s"


def print_side(rows, args):
    print()
    print(f"side by side: wrk -t{args.threads}, {args.seconds} s runs, median of {args.repeat}, "
          f"order alternating")
    print(f"| case | conns | server | nginx | × nginx | runs | target | p99 ms server / nginx "
          f"| load | result |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        ok = r["ratio"] >= r["target"]
        print(f"| {r['name']} | {r['conns']} | {fmt_measure(r['server'], r['measure'])} | "
              f"{fmt_measure(r['nginx'], r['measure'])} | {r['ratio']:.2f} | "
              f"{' '.join(f'{x:.2f}' for x in r['ratios'])} | ≥ {r['target']} | "
              f"{r['server_p99']:.2f} / {r['nginx_p99']:.2f} | {r['load']:.1f} | "
              f"{'pass' if ok else 'FAIL'} |")
    return all(r["ratio"] >= r["target"] for r in rows)


# --------------------------------------------------------------- concurrent

def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] if v else float("nan")


def probe_round(clients, mid):
    """One /healthz, one search and one 1-byte range, each on its own
    keep-alive connection; returns the milliseconds of each."""
    out = {}
    for kind, path, headers, status in (
            ("healthz", "/healthz", None, 200),
            ("search", "/api/v1/search?q=river&size=20", None, 200),
            ("range", f"/api/v1/stream?id={zz_id('s', BIG)}", {"Range": f"bytes={mid}-{mid}"}, 206)):
        t0 = time.perf_counter()
        got, _, body = clients[kind].get(path, headers)
        out[kind] = (time.perf_counter() - t0) * 1000
        if got != status or (kind == "range" and len(body) != 1):
            raise RuntimeError(f"probe {path}: {got} {body[:80]!r}")
    return out


def probe_phase(proc, clients, mid, seconds, rescanner=None):
    lat = {"healthz": [], "search": [], "range": []}
    rss, threads, scanning = [], [], 0
    rounds = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if rescanner and rescanner.scanning:
            scanning += 1
        for k, ms in probe_round(clients, mid).items():
            lat[k].append(ms)
        rss.append(rss_kib(proc.pid))
        with open(f"/proc/{proc.pid}/status") as f:
            threads += [int(l.split()[1]) for l in f if l.startswith("Threads:")]
        rounds += 1
        time.sleep(0.1)
    return {"lat": lat, "rss": statistics.median(rss), "rss_max": max(rss),
            "threads": statistics.median(threads), "scanning": scanning / max(1, rounds)}


def run_concurrent(args, proc, port, cookie, churn, size):
    mid = size // 2 + 12345
    stream = f"/api/v1/stream?id={zz_id('s', BIG)}"
    clients = {k: Client(port, cookie) for k in ("healthz", "search", "range")}
    phases = []
    failures = []
    # Warm the probe connections and the search index first.
    for _ in range(5):
        probe_round(clients, mid)
    time.sleep(1)
    log("quiet: no streams, no scan")
    quiet = probe_phase(proc, clients, mid, args.probe_seconds)
    quiet["n"], quiet["label"] = 0, "nothing else running"
    quiet["fast_rate"] = quiet["slow_rate"] = 0.0
    phases.append(quiet)

    rescanner = Rescanner(port, cookie, churn)
    rescanner.start()
    try:
        for n in STREAM_COUNTS:
            slow_n = n // 5
            fast_n = n - slow_n
            wrk_proc = None
            slow = [SlowReader(port, cookie, stream) for _ in range(slow_n)]
            for s in slow:
                s.start()
            if fast_n:
                wrk_proc = subprocess.Popen(
                    ["wrk", f"-t{min(2, fast_n)}", f"-c{fast_n}",
                     f"-d{args.probe_seconds + 30}s", "--timeout", "60s", "-H", f"Cookie: {cookie}",
                     f"http://127.0.0.1:{port}{stream}"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            time.sleep(3)
            log(f"{n} streams ({fast_n} full speed, {slow_n} slow) during rescans")
            ph = probe_phase(proc, clients, mid, args.probe_seconds, rescanner)
            ph["n"], ph["label"] = n, f"{fast_n} full speed + {slow_n} slow streams, rescans"
            for s in slow:
                s.stop.set()
            for s in slow:
                s.join(timeout=30)
                failures += [f"slow reader: {e}" for e in s.errors[:3]]
            ph["slow_rate"] = sum(s.received for s in slow) / (args.probe_seconds + 3)
            ph["fast_rate"] = 0.0
            if wrk_proc:
                wrk_proc.send_signal(signal.SIGINT)
                out, _ = wrk_proc.communicate(timeout=60)
                r = parse_wrk(out)
                ph["fast_rate"] = r["bytes_per_s"]
                if r["non2xx"] or r["socket_errors"]:
                    failures.append(f"{n} streams: wrk reported errors:\n{out}")
            phases.append(ph)
            time.sleep(2)
    finally:
        rescanner.stop.set()
        rescanner.join(timeout=120)
        for c in clients.values():
            c.close()
    failures += rescanner.errors[:5]
    if rescanner.passes == 0:
        failures.append("no rescan pass completed")
    return phases, rescanner, failures


def print_concurrent(phases, rescanner, churn_links):
    print()
    print(f"probes one at a time (ms, median / p90 / max), each round: /healthz, "
          f"/api/v1/search?q=river, a 1-byte range of the big file; rescans back to back "
          f"({rescanner.passes} passes, median {pct(rescanner.durations, 50):.1f} s, each "
          f"re-probing {churn_links} touched links)")
    print("| streams | what runs | rounds | scan running | healthz | search | 1-byte range "
          "| VmRSS MiB (median, max) | threads | streams MiB/s fast, slow |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for ph in phases:
        cells = []
        for k in ("healthz", "search", "range"):
            v = ph["lat"][k]
            cells.append(f"{pct(v, 50):.2f} / {pct(v, 90):.2f} / {max(v):.1f}")
        print(f"| {ph['n']} | {ph['label']} | {len(ph['lat']['healthz'])} | "
              f"{ph['scanning'] * 100:.0f} % | {' | '.join(cells)} | "
              f"{ph['rss'] / 1024:.1f}, {ph['rss_max'] / 1024:.1f} | {ph['threads']:.0f} | "
              f"{ph['fast_rate'] / 2**20:.0f}, {ph['slow_rate'] / 2**20:.2f} |")
    streamed = [ph for ph in phases[1:]]
    base = streamed[0]["rss"]
    growth = [(ph["rss"] - base) / ph["n"] for ph in streamed[1:]]
    xs = [ph["n"] for ph in streamed]
    ys = [ph["rss"] for ph in streamed]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    print(f"VmRSS growth per stream over the 0-stream figure during rescans: "
          + ", ".join(f"{ph['n']}: {g:.0f} KiB" for ph, g in zip(streamed[1:], growth))
          + f"; least-squares slope {slope:.0f} KiB per stream")
    worst = max(pct(ph["lat"][k], 90) for ph in streamed[1:] for k in ph["lat"])
    ok = worst <= LATENCY_TARGET_MS and slope <= 256
    print(f"worst p90 of a probe with streams running: {worst:.1f} ms (target ≤ "
          f"{LATENCY_TARGET_MS:.0f} ms); per-stream growth {slope:.0f} KiB (target ≤ 256 KiB): "
          f"{'pass' if ok else 'FAIL'}")
    return ok


# --------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=5, help="length of each wrk run")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2, help="wrk threads, both sides")
    ap.add_argument("--connections", type=int, default=64,
                    help="wrk connections for ranges and ping, both sides")
    ap.add_argument("--stream-connections", type=int, default=4,
                    help="wrk connections for the whole-file case, both sides")
    ap.add_argument("--probe-seconds", type=int, default=15)
    ap.add_argument("--albums", type=int, default=20)
    ap.add_argument("--churn-links", type=int, default=50)
    ap.add_argument("--only", choices=["side", "concurrent"])
    ap.add_argument("--binary", default="build/release/zerezodize")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)

    root = tempfile.mkdtemp(prefix="zz-transfer-")
    proc = None
    conf = None
    failures = []
    ok = True
    try:
        log("building the music folder")
        music, churn = make_music(root, args.albums, args.churn_links)
        big_path = os.path.join(music, BIG)
        size = os.path.getsize(big_path)
        songs = 1 + args.albums * 12 + args.churn_links
        log(f"{BIG}: {size:,} bytes; {songs} songs")
        port = free_port()
        proc, _ = start_server(binary, os.path.join(root, "srv"), port, music=music,
                               stderr=open(os.path.join(root, "server.log"), "wb"))
        cookie = sign_in(port, os.path.join(root, "srv", "data"), USER, PASSWORD)
        admin = Client(port, cookie)
        t0 = time.monotonic()
        wait_scan(admin, 600, songs=songs)
        admin.close()
        log(f"first scan done in {time.monotonic() - t0:.0f} s")

        if args.only in (None, "side"):
            nginx_port = free_port()
            conf = start_nginx(root, nginx_port, {"big.flac": big_path},
                               "  sendfile on;\n  tcp_nopush on;\n")
            try:
                rows = run_side(args, port, nginx_port, cookie, big_path)
            finally:
                stop_nginx(conf)
            ok &= print_side(rows, args)

        if args.only in (None, "concurrent"):
            phases, rescanner, errs = run_concurrent(args, proc, port, cookie, churn, size)
            failures += errs
            ok &= print_concurrent(phases, rescanner, args.churn_links)
        print(f"\nmachine: {os.cpu_count()} cores, load average now "
              f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}; wrk, nginx, the server and "
              f"this script share them")
    except Exception as e:
        failures.append(f"run aborted: {e}")
    finally:
        if proc is not None:
            stop_server(proc)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("\nFAILED:\n  " + "\n  ".join(failures))
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
