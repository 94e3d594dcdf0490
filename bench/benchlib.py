"""Helpers shared by the benchmarks that run the real server binary on
loopback, some beside nginx: ports, starting, signing in to and stopping the
server, a data directory with a stored catalog, identifiers and Subsonic
credentials, ffmpeg, a generated nginx configuration, wrk runs and resident
memory."""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import urllib.request


def zz_id(kind, value):
    """The server's identifier of a song ("s") or folder ("d") by its path."""
    return kind + "-" + hashlib.sha256(f"{kind}:{value}".encode()).digest()[:16].hex()


def subsonic_credentials(user, password, salt, client):
    """Token credentials of a Subsonic request, as a query string."""
    token = hashlib.md5((password + salt).encode()).hexdigest()
    return f"u={user}&t={token}&s={salt}&v=1.16.1&c={client}"


def ffmpeg(args, timeout=300):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True,
                   timeout=timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, limit=10.0, poll=0.0005):
    """Waits until the server accepts connections; returns that moment
    (time.monotonic())."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if proc.poll() is not None:
            raise RuntimeError("server exited")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.05):
                return time.monotonic()
        except OSError:
            time.sleep(poll)
    raise RuntimeError("server did not listen")


def stop_server(proc):
    """SIGTERM, then SIGKILL if the server has not ended within 30 s."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()


def data_with_stored_catalog(base, data):
    """A fresh data directory `data` holding only the catalog stored under
    `base`/data, so that a start loads it instead of scanning."""
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data, mode=0o700)
    target = os.path.join(data, "catalog.db")
    shutil.copyfile(os.path.join(base, "data", "catalog.db"), target)
    os.chmod(target, 0o600)


def start_server(binary, root, port, music=None, stderr=subprocess.DEVNULL, limit=10.0):
    """Starts the server with its data directory in `root`; the music
    directory is `music`, or an empty one in `root`. Returns the process and
    the seconds from exec to a listening socket."""
    if music is None:
        music = os.path.join(root, "music")
        os.makedirs(music, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEREZODIZE_")}
    env.update(ZEREZODIZE_LISTEN=f"127.0.0.1:{port}",
               ZEREZODIZE_MUSIC_DIR=music,
               ZEREZODIZE_DATA_DIR=os.path.join(root, "data"))
    t0 = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    ready = wait_listening(port, proc, limit)
    return proc, ready - t0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sign_in(port, data_dir, username="bench", password="bench password 123"):
    """Creates the account with the setup code; returns the session cookie
    as "name=value"."""
    code = open(os.path.join(data_dir, "setup-code")).read().strip()
    body = json.dumps({"code": code, "username": username, "password": password}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/v1/setup", data=body, method="POST",
                                 headers={"X-ZerezOdize-Request": "1", "Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        cookie = r.headers["Set-Cookie"]
    return cookie.split(";")[0]


def start_nginx(root, port, files=None, directives=""):
    """Starts nginx on `port` serving `root`/www: a 40-byte static.txt, plus
    `files` (name -> path, hard-linked so both servers read the same page
    cache). `directives` go into the http block. Returns the configuration
    path for stop_nginx."""
    www = os.path.join(root, "www")
    os.makedirs(www)
    # nginx's workers run as an unprivileged user.
    os.chmod(root, 0o755)
    with open(os.path.join(www, "static.txt"), "w") as f:
        f.write("x" * 39 + "\n")  # 40 bytes
    for name, path in (files or {}).items():
        os.link(path, os.path.join(www, name))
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
{directives}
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


def stop_nginx(conf):
    subprocess.run(["nginx", "-c", conf, "-p", os.path.dirname(conf), "-s", "stop"])


def wrk_run(url, seconds, headers=(), threads=2, connections=64, script=None, timeout=None):
    """Runs wrk once; returns requests/s, bytes/s, p50 and p99 latency in ms,
    non-2xx/3xx answers and socket errors."""
    cmd = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency"]
    if timeout:
        cmd += ["--timeout", f"{timeout}s"]
    for h in headers:
        cmd += ["-H", h]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    return parse_wrk(out)


def parse_wrk(out):
    """The figures of wrk's report (printed with --latency)."""

    def ms(label):
        m = re.search(label + r"\s+([\d.]+)(us|ms|s)\b", out)
        return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)] if m else 0.0

    def count(pattern):
        m = re.search(pattern, out)
        return int(m.group(1)) if m else 0

    transfer = re.search(r"Transfer/sec:\s+([\d.]+)([KMGT]?B)", out)
    scale = {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30, "TB": 2**40}[transfer.group(2)]
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                              out)
    return {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "requests": count(r"(\d+) requests in"),
        "bytes_per_s": float(transfer.group(1)) * scale,
        "p50_ms": ms("50%"),
        "p99_ms": ms("99%"),
        "non2xx": count(r"Non-2xx or 3xx responses: (\d+)"),
        "socket_errors": sum(int(x) for x in socket_errors.groups()) if socket_errors else 0,
    }


def wrk(url, seconds, headers=()):
    """requests/s, p99 latency in ms and non-2xx/3xx answers, 2 threads, 64
    connections."""
    r = wrk_run(url, seconds, headers)
    return r["rps"], r["p99_ms"], r["non2xx"]
