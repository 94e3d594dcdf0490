#!/usr/bin/env python3
"""The server at scale: a 100,000-file music tree, the real binary, and the
yardsticks of each figure run side by side in the same run.

The tree is that of bench/scan_bench.py's rescan case: --tree hard links to
four small tagged audio files in 8,334 album folders (covers in four folders
of five). Its catalog is stored once by bench/scan_driver with
--probe-once-per-file, the scanner's real pass with ffprobe run once per
distinct file (a hard link gets the answer of its inode), so the stored
catalog is what a full scan of the tree stores, made in minutes instead of
hours. Tree, stored catalog and runs are kept under --work between runs.

Each of --repeat runs starts the server on a fresh copy of that catalog with
the tree as its music directory and measures:

  start      exec to the first answer of GET /healthz (the catalog is loaded
             before the server listens; the run then checks that 100,000
             songs are served);
  rescan     the first pass after start-up (the start-up scan, from its
             "started" time to the moment it is seen ended) and three
             unchanged passes asked for with POST /api/v1/scan, each beside
             one `find TREE -printf '%s %T@\\n'`, the order alternating;
             wall clock, and processor time of the server and of find;
  memory     VmRSS when idle: after the start-up pass, 21 s without requests
             (two periods of the server's heap trimmer); then the peak
             (VmHWM, reset through /proc/PID/clear_refs first) across the
             three unchanged passes.

Then, once, with the last server still running:

  range      CPU per request of `Range: bytes=0-0` on one song
             (GET /api/v1/stream?id=... with the session cookie) against
             nginx serving a hard link to the same file: wrk with the same
             threads and connections on both sides, --range-repeat runs
             alternating the order; the processor time (user + system) of the
             server process and of nginx's master and workers over each run
             divided by the requests wrk completed.

Reported: medians, the per-run figures, and the load average beside each.

Usage: bench/scale.py [--build build/release] [--binary PATH] [--work /work/scale-data]
                      [--tree 100000] [--repeat 3] [--range-repeat 3]
                      [--seconds 5] [--connections 64] [--no-range | --only-range]
The build needs -DZZ_BENCH=ON (for scan_driver) and nginx and wrk
(scripts/install-deps --bench).
"""
import argparse
import datetime
import http.client
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import (data_with_stored_catalog, free_port, sign_in, start_nginx, start_server,
                      stop_nginx, stop_server, wrk_run, zz_id)
from scan_bench import make_bases, make_tree, run_driver

TICKS = os.sysconf("SC_CLK_TCK")
IDLE_WAIT_S = 21.0
POLL_S = 0.005
GOALS = {"rss": "≤ 64 MB", "peak": "≤ 128 MB", "start": "≤ 0.3 s", "rescan": "≤ 1.2",
         "range": "≤ 1.2"}


def load():
    return os.getloadavg()[0]


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')} load {load():.1f}] {msg}", flush=True)


def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, fmt="{:.3f}"):
    return " ".join(fmt.format(v) for v in values)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{key} missing")


def cpu_split(pid):
    """User and system time of a process, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS


def cpu_seconds(pid):
    return sum(cpu_split(pid))


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def utc_seconds(text):
    """The server's UTC time text (nanoseconds at most) as Unix seconds."""
    whole, _, frac = text.rstrip("Z").partition(".")
    t = datetime.datetime.fromisoformat(whole).replace(tzinfo=datetime.timezone.utc)
    return t.timestamp() + (int(frac) / 10 ** len(frac) if frac else 0.0)


def find_tree(tree):
    """Wall clock and processor time of one find over the tree."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["find", tree, "-printf", "%s %T@\\n"], stdout=subprocess.DEVNULL, check=True)
    took = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return took, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


class Api:
    """One keep-alive connection with the session cookie."""

    def __init__(self, port, cookie):
        self.cookie = cookie
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def call(self, method, path):
        self.conn.request(method, path, headers={"Cookie": self.cookie,
                                                 "X-ZerezOdize-Request": "1"})
        r = self.conn.getresponse()
        return r.status, r.read()

    def info(self):
        status, body = self.call("GET", "/api/v1/system/info")
        if status != 200:
            raise RuntimeError(f"system/info: {status}")
        return json.loads(body)

    def wait_pass(self):
        """Polls until no pass runs; the moment it was seen ended and the
        last answer."""
        while True:
            info = self.info()
            if not info["scan"]["scanning"]:
                if info["scan"].get("lastError"):
                    raise RuntimeError("pass failed: " + info["scan"]["lastError"])
                return time.monotonic(), info
            time.sleep(POLL_S)

    def close(self):
        self.conn.close()


def first_answer(port, proc, limit=60.0):
    """Polls GET /healthz until it is answered; the moment it was."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            conn.request("GET", "/healthz")
            if conn.getresponse().status == 200:
                return time.monotonic()
        except OSError:
            time.sleep(0.0005)
        finally:
            conn.close()
    raise RuntimeError("no answer")


# ------------------------------------------------------------------ the tree

def prepare(args, driver):
    os.makedirs(args.work, exist_ok=True)
    bases, cover = make_bases(os.path.join(args.work, "bases"))
    tree = os.path.join(args.work, f"tree-{args.tree}")
    log(f"the tree of {args.tree} links (kept in {tree})")
    make_tree(tree, bases, cover, args.tree)
    seed = os.path.join(args.work, f"seed-{args.tree}")
    marker = os.path.join(seed, ".stored")
    if not os.path.exists(marker) or os.path.getmtime(marker) < os.path.getmtime(
            os.path.join(tree, ".made")):
        log("storing its catalog: the scanner's pass, ffprobe once per distinct file")
        shutil.rmtree(seed, ignore_errors=True)
        t0 = time.monotonic()
        _, passes = run_driver(driver, tree, os.path.join(seed, "data"), once_per_file=True)
        p = passes[0]
        if p["songs"] != args.tree or p["errors"]:
            raise RuntimeError(f"seeding pass: {p}")
        log(f"stored {p['songs']} songs in {time.monotonic() - t0:.0f} s")
        open(marker, "w").close()
    return tree, seed


# ---------------------------------------------------------------- server runs

def server_run(args, binary, tree, seed, r, keep_running, range_only=False):
    root = os.path.join(args.work, "run")
    data_with_stored_catalog(seed, os.path.join(root, "data"))
    out = {"load": load()}
    find_first = r % 2 == 0 and not range_only
    finds = []
    if find_first:
        finds.append(find_tree(tree))
    port = free_port()
    t0 = time.monotonic()
    proc, _ = start_server(binary, root, port, music=tree,
                           stderr=open(os.path.join(args.work, "server.log"), "ab"), limit=120.0)
    try:
        out["start"] = first_answer(port, proc) - t0
        cookie = sign_in(port, os.path.join(root, "data"))
        api = Api(port, cookie)
        seen, info = api.wait_pass()
        wall_now, mono_now = time.time(), time.monotonic()
        out["first"] = (wall_now - (mono_now - seen)) - utc_seconds(info["scan"]["started"])
        if info["songs"] != args.tree or info["scan"]["updated"]:
            raise RuntimeError(f"start-up pass: {info['songs']} songs, "
                               f"{info['scan']['updated']} updated")
        out["start_hwm"] = status_kib(proc.pid, "VmHWM") / 1024
        if range_only:
            return out, (proc, port, cookie, root)
        if not find_first:
            finds.append(find_tree(tree))
        out["first_find"] = finds[0][0]

        time.sleep(IDLE_WAIT_S)
        out["rss"] = status_kib(proc.pid, "VmRSS") / 1024
        with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
            f.write("5")  # VmHWM starts again from VmRSS
        out["passes"] = []
        for i in range(3):
            order = ["find", "pass"] if (r + i) % 2 == 0 else ["pass", "find"]
            got = {}
            for what in order:
                if what == "find":
                    got["find"] = find_tree(tree)
                    continue
                cpu0, t_start = cpu_seconds(proc.pid), time.monotonic()
                status, body = api.call("POST", "/api/v1/scan")
                if status != 202 or not json.loads(body)["started"]:
                    raise RuntimeError(f"scan request: {status} {body!r}")
                seen, info = api.wait_pass()
                got["pass"] = (seen - t_start, cpu_seconds(proc.pid) - cpu0)
                if info["scan"]["updated"] or info["songs"] != args.tree:
                    raise RuntimeError(f"unchanged pass changed: {info['scan']}")
            out["passes"].append({"wall": got["pass"][0], "cpu": got["pass"][1],
                                  "find": got["find"][0], "find_cpu": got["find"][1]})
        out["peak"] = status_kib(proc.pid, "VmHWM") / 1024
        api.close()
        log(f"run {r + 1}: first answer {out['start']:.3f} s; start-up pass {out['first']:.2f} s "
            f"(find {out['first_find']:.2f} s); idle VmRSS {out['rss']:.1f} MiB; passes "
            + ", ".join(f"{p['wall']:.2f} s cpu {p['cpu']:.2f} / find {p['find']:.2f} s cpu "
                        f"{p['find_cpu']:.2f}" for p in out["passes"])
            + f"; VmHWM over them {out['peak']:.1f} MiB (start-up {out['start_hwm']:.1f})")
        if keep_running:
            return out, (proc, port, cookie, root)
    except BaseException:
        stop_server(proc)
        raise
    stop_server(proc)
    return out, None


# ---------------------------------------------------------------------- range

def range_cpu(args, server, tree):
    proc, port, cookie, root = server
    song = next(os.path.relpath(os.path.join(d, n), tree)
                for d, dirs, names in os.walk(tree) if not dirs.sort()
                for n in sorted(names) if n.endswith((".flac", ".ogg", ".mp3", ".m4a")))
    path = os.path.join(tree, song)
    first_byte = open(path, "rb").read(1)
    nroot = os.path.join(root, "nginx")
    shutil.rmtree(nroot, ignore_errors=True)
    os.makedirs(nroot)
    nport = free_port()
    conf = start_nginx(nroot, nport, {"song": path}, "  sendfile on;\n  tcp_nopush on;\n")
    try:
        master = int(open(os.path.join(nroot, "nginx.pid")).read())
        sides = {
            "server": (f"http://127.0.0.1:{port}/api/v1/stream?id={zz_id('s', song)}",
                       lambda: [proc.pid]),
            "nginx": (f"http://127.0.0.1:{nport}/song", lambda: [master] + children(master)),
        }
        headers = [f"Cookie: {cookie}", "Range: bytes=0-0"]
        for name, (url, _) in sides.items():
            host, _, target = url.removeprefix("http://").partition("/")
            conn = http.client.HTTPConnection(*host.split(":"), timeout=10)
            conn.request("GET", "/" + target, headers=dict(h.split(": ", 1) for h in headers))
            resp = conn.getresponse()
            body = resp.read()
            conn.close()
            if resp.status != 206 or body != first_byte:
                raise RuntimeError(f"{name}: {resp.status} {body!r}")
        runs = {"server": [], "nginx": []}
        loads = []
        for i in range(args.range_repeat):
            for side in (["server", "nginx"] if i % 2 == 0 else ["nginx", "server"]):
                url, pids = sides[side]
                loads.append(load())
                before = [cpu_split(p) for p in pids()]
                w = wrk_run(url, args.seconds, headers, threads=min(2, args.connections),
                            connections=args.connections, timeout=30)
                after = [cpu_split(p) for p in pids()]
                user = sum(u for u, _ in after) - sum(u for u, _ in before)
                system = sum(s for _, s in after) - sum(s for _, s in before)
                if w["non2xx"] or w["socket_errors"] or not w["requests"]:
                    raise RuntimeError(f"{side}: {w}")
                runs[side].append({"us": (user + system) / w["requests"] * 1e6,
                                   "user": user / w["requests"] * 1e6, "rps": w["rps"]})
            log(f"range run {i + 1}: " + ", ".join(
                f"{side} {runs[side][-1]['us']:.1f} µs cpu/request ({runs[side][-1]['user']:.1f} "
                f"user), {runs[side][-1]['rps']:,.0f} req/s" for side in ("server", "nginx")))
        return runs, loads, song
    finally:
        stop_nginx(conf)


# ----------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--binary", help="server binary (default: BUILD/zerezodize)")
    ap.add_argument("--work", default="/work/scale-data")
    ap.add_argument("--tree", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--range-repeat", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5, help="length of each wrk run")
    ap.add_argument("--connections", type=int, default=64, help="wrk connections, both sides")
    ap.add_argument("--no-range", action="store_true", help="skip the comparison with nginx")
    ap.add_argument("--only-range", action="store_true",
                    help="only the comparison with nginx (one start, no memory or rescans)")
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    binary = os.path.abspath(args.binary or os.path.join(args.build, "zerezodize"))
    driver = os.path.abspath(os.path.join(args.build, "bench", "scan_driver"))
    for path in (binary, driver):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: configure with -DZZ_BENCH=ON and build it")
    for tool in ([] if args.no_range else ["nginx", "wrk"]):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps --bench")

    log(f"{os.cpu_count()} processors; binary {binary}")
    tree, seed = prepare(args, driver)
    if args.only_range:
        _, server = server_run(args, binary, tree, seed, 0, True, range_only=True)
        try:
            rr, rloads, song = range_cpu(args, server, tree)
        finally:
            stop_server(server[0])
        s, n = med([x["us"] for x in rr["server"]]), med([x["us"] for x in rr["nginx"]])
        print(f"range CPU per request: server {s:.1f} µs ({med([x['user'] for x in rr['server']]):.1f} "
              f"user), nginx {n:.1f} µs ({med([x['user'] for x in rr['nginx']]):.1f} user), "
              f"ratio {s / n:.2f} "
              f"(runs {spread([a['us'] / b['us'] for a, b in zip(rr['server'], rr['nginx'])], '{:.2f}')}"
              f"); load {spread(rloads, '{:.1f}')}")
        return
    runs = []
    range_result = None
    for r in range(args.repeat):
        last = r == args.repeat - 1 and not args.no_range
        out, server = server_run(args, binary, tree, seed, r, keep_running=last)
        runs.append(out)
        if server:
            try:
                range_result = range_cpu(args, server, tree)
            finally:
                stop_server(server[0])

    passes = [p for o in runs for p in o["passes"]]
    first_ratio = [o["first"] / o["first_find"] for o in runs]
    later_ratio = [p["wall"] / p["find"] for p in passes]
    cpu_ratio = [p["cpu"] / p["find_cpu"] for p in passes]
    loads = [o["load"] for o in runs]
    print()
    print(f"{args.tree} files; {args.repeat} server runs, load average {spread(loads, '{:.1f}')} "
          f"at their starts ({os.cpu_count()} processors)")
    print("| figure | median | runs | goal |")
    print("|---|---|---|---|")
    print(f"| resident memory, idle, {args.tree} songs loaded | {med([o['rss'] for o in runs]):.1f} "
          f"MiB | {spread([o['rss'] for o in runs], '{:.1f}')} | {GOALS['rss']} |")
    print(f"| peak VmHWM across three unchanged rescans | {med([o['peak'] for o in runs]):.1f} MiB "
          f"| {spread([o['peak'] for o in runs], '{:.1f}')} | {GOALS['peak']} |")
    print(f"| VmHWM at the end of the start-up pass | {med([o['start_hwm'] for o in runs]):.1f} "
          f"MiB | {spread([o['start_hwm'] for o in runs], '{:.1f}')} | |")
    print(f"| exec to first answer | {med([o['start'] for o in runs]):.3f} s | "
          f"{spread([o['start'] for o in runs])} | {GOALS['start']} |")
    print(f"| unchanged rescan ÷ find, later passes (wall) | {med(later_ratio):.2f} | "
          f"{spread(later_ratio, '{:.2f}')} | {GOALS['rescan']} |")
    print(f"| the same by processor time | {med(cpu_ratio):.2f} | {spread(cpu_ratio, '{:.2f}')} "
          f"| |")
    print(f"| first pass after start-up ÷ find (wall) | {med(first_ratio):.2f} | "
          f"{spread(first_ratio, '{:.2f}')} | {GOALS['rescan']} |")
    if range_result:
        rr, rloads, song = range_result
        s = med([x["us"] for x in rr["server"]])
        n = med([x["us"] for x in rr["nginx"]])
        per_run = [a["us"] / b["us"] for a, b in zip(rr["server"], rr["nginx"])]
        print(f"| CPU per 1-byte range request ÷ nginx's | {s / n:.2f} ({s:.1f} µs ÷ {n:.1f} µs) "
              f"| {spread(per_run, '{:.2f}')} | {GOALS['range']} |")
    print()
    print(f"find: median {med([p['find'] for p in passes]):.2f} s (cpu "
          f"{med([p['find_cpu'] for p in passes]):.2f}); later passes: median "
          f"{med([p['wall'] for p in passes]):.2f} s (server cpu "
          f"{med([p['cpu'] for p in passes]):.2f}); start-up passes: "
          f"{spread([o['first'] for o in runs], '{:.2f}')} s")
    if range_result:
        print(f"range: GET /api/v1/stream of {song!r}, wrk -t{min(2, args.connections)} -c{args.connections} "
              f"-d{args.seconds}s, {args.range_repeat} runs a side, load "
              f"{spread(rloads, '{:.1f}')}; req/s server "
              f"{med([x['rps'] for x in rr['server']]):,.0f}, nginx "
              f"{med([x['rps'] for x in rr['nginx']]):,.0f}")
    print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
