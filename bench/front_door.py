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
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, limit=10.0):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if proc.poll() is not None:
            raise RuntimeError("server exited")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.05):
                return time.monotonic()
        except OSError:
            time.sleep(0.0005)
    raise RuntimeError("server did not listen")


def start_server(binary, root, port):
    music = os.path.join(root, "music")
    os.makedirs(music, exist_ok=True)
    env = dict(os.environ,
               ZEREZODIZE_LISTEN=f"127.0.0.1:{port}",
               ZEREZODIZE_MUSIC_DIR=music,
               ZEREZODIZE_DATA_DIR=os.path.join(root, "data"))
    t0 = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stderr=subprocess.DEVNULL)
    ready = wait_listening(port, proc)
    return proc, ready - t0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sign_in(port, data_dir):
    code = open(os.path.join(data_dir, "setup-code")).read()
    body = json.dumps({"code": code, "username": "bench", "password": "bench password 123"}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/v1/setup", data=body, method="POST",
                                 headers={"X-ZerezOdize-Request": "1", "Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        cookie = r.headers["Set-Cookie"]
    return cookie.split(";")[0]


def start_nginx(root, port):
    www = os.path.join(root, "www")
    os.makedirs(www)
    # nginx's workers run as an unprivileged user.
    os.chmod(root, 0o755)
    with open(os.path.join(www, "static.txt"), "w") as f:
        f.write("x" * 39 + "\n")  # 40 bytes
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes auto;
pid {root}/nginx.pid;
error_log {root}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  default_type text/plain;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{port};
    root {www};
  }}
}}
""")
    subprocess.run(["nginx", "-c", conf, "-p", root], check=True)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.05):
                return conf
        except OSError:
            time.sleep(0.01)
    raise RuntimeError("nginx did not start")


def wrk(url, seconds, headers=()):
    cmd = ["wrk", "-t2", "-c64", f"-d{seconds}s", "--latency"]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, float(p99.group(1)) * scale, int(errors.group(1)) if errors else 0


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
