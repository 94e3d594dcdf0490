#!/usr/bin/env python3
"""Resident memory of the server process with a 100,000-song catalog loaded.

Stores the generated catalog of bench/catalog_bench (unless DIR already
holds one), starts the real server binary on a copy of that data directory
with an empty music directory (its start-up scan then finds no songs and
keeps the loaded catalog), waits until it listens and the scan has ended,
and samples VmRSS and VmHWM from /proc for a few seconds. Repeated --repeat
times; reports medians.

Usage: bench/catalog_memory.py [--build build/libperf] [--dir DIR] [--repeat N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import data_with_stored_catalog, free_port, stop_server, wait_listening


def memory(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0]) / 1024
    return out


def one_run(binary, base, work):
    data = os.path.join(work, "data-run")
    data_with_stored_catalog(base, data)
    port = free_port()
    env = dict(os.environ, ZEREZODIZE_LISTEN=f"127.0.0.1:{port}",
               ZEREZODIZE_MUSIC_DIR=os.path.join(base, "music"), ZEREZODIZE_DATA_DIR=data)
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        up = wait_listening(port, proc, limit=120.0, poll=0.02) - started
        samples = []
        for _ in range(15):
            time.sleep(0.2)
            samples.append(memory(proc.pid))
        return up, samples[-1]["VmRSS"], samples[-1]["VmHWM"]
    finally:
        stop_server(proc)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/libperf")
    ap.add_argument("--dir", default="/tmp/zz-catalog-memory")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "zerezodize"))
    bench = os.path.abspath(os.path.join(args.build, "bench", "catalog_bench"))
    for path in (binary, bench):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: configure with -DZZ_BENCH=ON and build it")
    if not os.path.exists(os.path.join(args.dir, "data", "catalog.db")):
        subprocess.run([bench, "--repeat", "1", "--dir", args.dir], check=True,
                       stdout=subprocess.DEVNULL)
    rss, peak, up = [], [], []
    for r in range(args.repeat):
        t, resident, high = one_run(binary, args.dir, args.dir)
        up.append(t)
        rss.append(resident)
        peak.append(high)
        print(f"  run {r + 1}: listening after {t:.2f} s, resident {resident:.1f} MiB, "
              f"peak {high:.1f} MiB (load {os.getloadavg()[0]:.1f})", flush=True)
    print(f"server with the 100,000-song catalog loaded: resident median "
          f"{statistics.median(rss):.1f} MiB (peak during start-up "
          f"{statistics.median(peak):.1f} MiB, listening after "
          f"{statistics.median(up):.2f} s)   target < 200 MiB")


if __name__ == "__main__":
    main()
