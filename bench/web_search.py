#!/usr/bin/env python3
"""Latency of the web search on the catalog of the web client benchmark.

Writes the 100,000-song catalog of bench/web_catalog.py into DIR once (kept
for later runs), starts the server binary on a copy of its data directory
with an empty music directory (the start-up scan finds no songs and keeps
the loaded catalog), creates the account, and asks /api/v1/search for
five-letter words as the page does (size=100), one request at a time over
one keep-alive connection. The first request after the start is reported
apart from the timed ones. Reports per query the median and p90 of the
wall clock from sending the request to having read the whole answer, the
server's processor time per request, the hits ("total") and the answer size.

Usage: bench/web_search.py [--binary build/release/zerezodize] [--dir DIR]
                           [--requests N]
"""
import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import free_port, sign_in, start_server, stop_server

HERE = os.path.dirname(os.path.abspath(__file__))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# Five-letter words of the generator's vocabulary (each in thousands of
# titles, artists and albums), a part of one, and one found nowhere.
QUERIES = ["Night", "Light", "Stone", "Город", "Песня", "ummer", "qqxzw"]
TARGET_MS = 30.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def get(conn, cookie, target):
    start = time.perf_counter()
    conn.request("GET", target, headers={"Cookie": cookie})
    resp = conn.getresponse()
    body = resp.read()
    if resp.status != 200:
        raise RuntimeError(f"GET {target}: {resp.status} {body[:200]!r}")
    return (time.perf_counter() - start) * 1000, body


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default="build/release/zerezodize")
    ap.add_argument("--dir", default="/tmp/zz-web-search")
    ap.add_argument("--requests", type=int, default=50)
    args = ap.parse_args()

    base = os.path.join(args.dir, "catalog")
    if not os.path.exists(os.path.join(base, "data", "catalog.db")):
        subprocess.run([sys.executable, os.path.join(HERE, "web_catalog.py"), base], check=True)
    root = os.path.join(args.dir, "run")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "data"), mode=0o700)
    shutil.copyfile(os.path.join(base, "data", "catalog.db"),
                    os.path.join(root, "data", "catalog.db"))

    port = free_port()
    proc, _ = start_server(os.path.abspath(args.binary), root, port)
    try:
        cookie = sign_in(port, os.path.join(root, "data"))
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        # The start-up pass has kept the stored catalog once it is no longer scanning.
        while json.loads(get(conn, cookie, "/api/v1/system/info")[1])["scan"]["scanning"]:
            time.sleep(0.1)
        target = lambda q: "/api/v1/search?q=" + urllib.parse.quote(q) + "&size=100"
        first, _ = get(conn, cookie, target(QUERIES[0]))
        print(f"first search after the start ({QUERIES[0]}): {first:.1f} ms")
        print(f"{'query':8} {'median ms':>9} {'p90 ms':>7} {'cpu ms':>7} {'total':>7} {'bytes':>8}")
        medians = []
        for q in QUERIES:
            for _ in range(3):
                get(conn, cookie, target(q))
            times = []
            cpu0 = cpu_seconds(proc.pid)
            for _ in range(args.requests):
                ms, body = get(conn, cookie, target(q))
                times.append(ms)
            cpu = (cpu_seconds(proc.pid) - cpu0) * 1000 / args.requests
            times.sort()
            median = statistics.median(times)
            medians.append(median)
            total = json.loads(body)["total"]
            print(f"{q:8} {median:9.2f} {times[int(len(times) * 0.9)]:7.2f} {cpu:7.2f} "
                  f"{total:7d} {len(body):8d}")
        worst = max(medians)
        print(f"slowest median {worst:.2f} ms (target < {TARGET_MS:.0f} ms: "
              f"{'met' if worst < TARGET_MS else 'MISSED'}); load average {os.getloadavg()[0]:.1f}")
        conn.close()
    finally:
        stop_server(proc)


if __name__ == "__main__":
    main()
