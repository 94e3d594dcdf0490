#!/usr/bin/env python3
"""HTTP front-door benchmark: the server against nginx, side by side.

Runs wrk (2 threads, 64 keep-alive connections) against GET /healthz and a
session-guarded GET /api/v1/system/info of zerezodize, and against nginx
serving a 40-byte static file on loopback, in the same run. Also measures
the time from exec to a listening socket with an empty data directory, and
the resident memory of the idle server.

Usage: bench/front_door.py [--seconds N] [--binary build/release/zerezodize]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import free_port, rss_kib, sign_in, start_nginx, start_server, wrk


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--binary", default="build/release/zerezodize")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)

    root = tempfile.mkdtemp(prefix="zz-bench-")
    try:
        starts = []
        for i in range(10):
            run = os.path.join(root, f"start{i}")
            proc, took = start_server(binary, run, free_port())
            starts.append(took * 1000)
            proc.terminate()
            proc.wait()
        starts.sort()

        port = free_port()
        proc, _ = start_server(binary, os.path.join(root, "srv"), port)
        time.sleep(1.0)
        idle_rss = rss_kib(proc.pid)
        cookie = sign_in(port, os.path.join(root, "srv", "data"))

        nginx_port = free_port()
        conf = start_nginx(root, nginx_port)
        try:
            rows = [
                ("nginx 40-byte file", wrk(f"http://127.0.0.1:{nginx_port}/static.txt", args.seconds)),
                ("GET /healthz", wrk(f"http://127.0.0.1:{port}/healthz", args.seconds)),
                ("GET /api/v1/system/info (session)",
                 wrk(f"http://127.0.0.1:{port}/api/v1/system/info", args.seconds, [f"Cookie: {cookie}"])),
            ]
        finally:
            subprocess.run(["nginx", "-c", conf, "-p", root, "-s", "stop"])
        loaded_rss = rss_kib(proc.pid)
        proc.terminate()
        proc.wait()

        base = rows[0][1][0]
        print(f"{'target':40} {'req/s':>10} {'x nginx':>8} {'p99 ms':>8} {'non-2xx':>8}")
        for name, (rps, p99, errors) in rows:
            print(f"{name:40} {rps:10.0f} {rps / base:8.2f} {p99:8.2f} {errors:8d}")
        print(f"exec to listening (empty data dir): median {starts[len(starts) // 2]:.1f} ms, "
              f"max {starts[-1]:.1f} ms over {len(starts)} starts")
        print(f"resident memory: idle {idle_rss / 1024:.1f} MiB, after the load {loaded_rss / 1024:.1f} MiB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
