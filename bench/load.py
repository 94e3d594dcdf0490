#!/usr/bin/env python3
"""Load and slow-client test of the real server binary, on loopback only.

Builds a music tree of a few thousand songs (hard links to a few tagged FLAC
and MP3 files made with ffmpeg, over artist/album folders, with playlists),
starts the server on it, sets up the account and waits for the first scan.
Then, for --seconds (default 60), all at once, 200 clients in all:

  - 140 keep-alive clients browsing: the web API (folders, albums, album,
    search with varied queries, songs) and the Subsonic API with token
    credentials (getAlbumList2, search3, getIndexes, getMusicDirectory);
  - 30 keep-alive clients asking for byte ranges of songs (/api/v1/stream);
  - 26 clients downloading whole songs over and over at full speed, and 4
    that read whole songs slowly (small receive buffer, paced reads);
  - rescans: a few files touched, POST /api/v1/scan, wait for the pass, again.

The three request mixes run in wrk (bench/load.lua); the slow readers, the
rescans and the resident-memory sampling run here. Afterwards:

  - a client that sends its request head one byte per second must be cut
    at about 5 s;
  - with 1,000 silent connections open, and then with 1,000 idle keep-alive
    connections open, new clients must still be served promptly;
  - a sign-in whose 2 KiB body comes one byte per 100 ms, started with the
    load, must succeed.

Every failed request counts: wrk's socket errors, statuses other than the
expected ones, Subsonic failures, short bodies. Exits 1 when any request
failed or a slow-client check did not hold; the latency and memory figures
are reported against their targets. Traffic goes to 127.0.0.1 only; the run
stops by itself and removes its temporary files (unless --data).

With --data DIR the tree and the data directory are made in DIR and kept;
a later run with the same DIR starts on them, signs in instead of setting
up, and waits only for the start-up pass over the unchanged tree: for
comparing binaries without the first scan each time.

With --answers DIR no load runs: every distinct request of the browsing mix
is asked once (a Subsonic one as JSON and as XML) and each answer body is
written to its own file in DIR, so that the answers of two binaries can be
compared with `diff -r`. The random album list is left out: its order
differs on every request by design.

Usage: bench/load.py [--seconds 60] [--songs 2400] [--think-ms 0]
                     [--binary build/release/zerezodize] [--data DIR] [--answers DIR]
"""
import argparse
import http.client
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import ffmpeg, subsonic_credentials, zz_id

HERE = os.path.dirname(os.path.abspath(__file__))
USER = "load"
PASSWORD = "load password 123"
BROWSE_CLIENTS = 140  # with the ranges and the streams, 200 clients in all
RANGE_CLIENTS = 30
FAST_STREAMS = 26
SLOW_STREAMS = 4
P99_TARGET_MS = 50.0
HEADER_LIMIT_S = 5.0
IDLE_CONNECTIONS = 1000

ARTISTS = [
    "Aurora Field", "Brass Lantern", "Cold Harbor", "Delta Choir", "Ember Lane",
    "Fjord Motel", "Glass Orchard", "Hollow Pines", "Iron Meadow", "Juniper Static",
    "Кино Север", "Лесной Шум", "Морская Тишина", "Ночной Город", "Осенний Двор",
    "Paper Comets", "Quiet Engines", "Rust Parade", "Silver Thread", "Tidal Rooms",
]
WORDS = [
    "dawn", "river", "static", "winter", "copper", "signal", "harbor", "lantern", "echo",
    "meadow", "velvet", "paper", "orbit", "cinder", "violet", "hollow", "summit", "drift",
    "лето", "дождь", "ветер", "снег", "огонь", "город", "ночь", "река", "звезда", "море",
]
GENRES = ["Rock", "Jazz", "Ambient", "Folk", "Electronic"]


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


# ---------------------------------------------------------------- music tree

def make_bases(work):
    """Two tagged files per artist (FLAC and MP3) with artist, genre and year
    but no title or album, so each link takes its title from its file name
    and its album from its folder name."""
    bases = {}
    for i, artist in enumerate(ARTISTS):
        tags = ["-metadata", f"artist={artist}", "-metadata", f"genre={GENRES[i % len(GENRES)]}",
                "-metadata", f"date={1990 + i}"]
        noise = f"anoisesrc=d={8 + i % 5}:c=pink:r=44100:a=0.3:seed={i + 1}"
        flac = os.path.join(work, f"base{i}.flac")
        mp3 = os.path.join(work, f"base{i}.mp3")
        ffmpeg(["-f", "lavfi", "-i", noise, "-ac", "1", *tags, flac])
        ffmpeg(["-f", "lavfi", "-i", noise, "-ac", "2", "-b:a", "128k", "-id3v2_version", "3",
                *tags, mp3])
        bases[artist] = (flac, mp3)
    return bases


def make_tree(root, songs_wanted):
    work = os.path.join(root, "bases")
    music = os.path.join(root, "music")
    os.makedirs(work)
    bases = make_bases(work)
    rnd = random.Random(7)
    per_album = 12
    albums_per_artist = max(1, songs_wanted // (len(ARTISTS) * per_album))
    songs, folders = [], ["."]
    for a, artist in enumerate(ARTISTS):
        folders.append(artist)
        for b in range(albums_per_artist):
            album = f"{rnd.choice(WORDS).title()} {rnd.choice(WORDS)} {b + 1}"
            folder = f"{artist}/{album} ({1990 + a + b})"
            os.makedirs(os.path.join(music, folder))
            folders.append(folder)
            src = bases[artist][b % 2]
            ext = os.path.splitext(src)[1]
            for t in range(per_album):
                name = f"{t + 1:02d} {rnd.choice(WORDS).title()} {rnd.choice(WORDS)}{ext}"
                rel = f"{folder}/{name}"
                os.link(src, os.path.join(music, rel))
                songs.append((rel, os.path.getsize(src)))
    # Files of their own (not links), touched between rescans so that each
    # pass probes a few files without changing thousands of links at once.
    fresh = "Fresh/Singles"
    os.makedirs(os.path.join(music, fresh))
    folders += ["Fresh", fresh]
    touchable = []
    for t in range(8):
        rel = f"{fresh}/{t + 1:02d} Single {WORDS[t]}.mp3"
        shutil.copyfile(bases[ARTISTS[t]][1], os.path.join(music, rel))
        touchable.append(os.path.join(music, rel))
        songs.append((rel, os.path.getsize(os.path.join(music, rel))))
    os.makedirs(os.path.join(music, "Playlists"))
    folders.append("Playlists")
    for p in range(10):
        picked = rnd.sample(songs, 40)
        with open(os.path.join(music, "Playlists", f"mix {p + 1}.m3u8"), "w") as f:
            f.write("#EXTM3U\n" + "".join(f"../{rel}\n" for rel, _ in picked))
    return music, songs, folders, touchable


# ------------------------------------------------------------------ server

class Client:
    """One keep-alive HTTP connection to the server, with the session cookie."""

    def __init__(self, port, cookie=None, timeout=30):
        self.port, self.cookie, self.timeout = port, cookie, timeout
        self.conn = None

    def request(self, method, path, headers=None, body=None):
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = self.cookie
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
            try:
                self.conn.request(method, path, body=body, headers=h)
                r = self.conn.getresponse()
                data = r.read()
                return r.status, r.headers, data
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # A keep-alive connection closed between requests is retried once.
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def json(self, path):
        status, _, data = self.request("GET", path)
        if status != 200:
            raise RuntimeError(f"GET {path}: {status} {data[:200]!r}")
        return json.loads(data)

    def close(self):
        if self.conn:
            self.conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(binary, music, data, port):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEREZODIZE_")}
    env.update(ZEREZODIZE_LISTEN=f"127.0.0.1:{port}", ZEREZODIZE_MUSIC_DIR=music,
               ZEREZODIZE_DATA_DIR=data)
    errlog = open(os.path.join(os.path.dirname(data), "server.log"), "wb")
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=errlog)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("server did not listen within 30 s")


def session_cookie(port, path, fields, what):
    """POSTs `fields` as JSON to `path`; returns the session cookie it sets."""
    c = Client(port)
    status, headers, text = c.request("POST", path, body=json.dumps(fields),
                                      headers={"X-ZerezOdize-Request": "1",
                                               "Content-Type": "application/json"})
    c.close()
    if status != 200:
        raise RuntimeError(f"{what}: {status} {text[:200]!r}")
    return headers["Set-Cookie"].split(";")[0]


def set_up_account(port, data):
    code = open(os.path.join(data, "setup-code")).read().strip()
    return session_cookie(port, "/api/v1/setup",
                          {"code": code, "username": USER, "password": PASSWORD}, "setup")


def sign_in(port):
    return session_cookie(port, "/api/v1/login", {"username": USER, "password": PASSWORD},
                          "sign-in")


def wait_scan(client, limit_s, songs=None):
    """Waits until no pass runs (and, with `songs`, the catalog holds that many)."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        info = client.json("/api/v1/system/info")
        if not info["scan"]["scanning"] and (songs is None or info["songs"] >= songs):
            return info
        time.sleep(0.5)
    raise RuntimeError(f"scan did not finish within {limit_s} s")


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "RssAnon", "RssFile", "Threads"):
                out[k] = int(v.split()[0])
    return out


def cpu_times(pid):
    """CPU seconds so far: the machine's busy time, the server's own, its
    reaped children's (ffprobe), this script's and its reaped children's (wrk)."""
    tick = os.sysconf("SC_CLK_TCK")
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    machine = (sum(v) - v[3] - v[4]) / tick  # all but idle and iowait
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    server = (int(fields[11]) + int(fields[12])) / tick
    probes = (int(fields[13]) + int(fields[14])) / tick
    me = resource.getrusage(resource.RUSAGE_SELF)
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    return {"machine": machine, "server": server, "probes": probes,
            "script": me.ru_utime + me.ru_stime, "wrk": kids.ru_utime + kids.ru_stime}


class Sampler(threading.Thread):
    """Resident memory and thread count of the server, four times a second."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop, self.samples = pid, threading.Event(), []

    def run(self):
        while not self.stop.wait(0.25):
            try:
                s = proc_status(self.pid)
            except OSError:
                return
            self.samples.append((time.monotonic(), s["VmRSS"], s["Threads"]))


# ---------------------------------------------------------------- the mixes

def subsonic_query(rnd):
    salt = "".join(rnd.choice("abcdef0123456789") for _ in range(12))
    return subsonic_credentials(USER, PASSWORD, salt, "load")


def q(text):
    return quote(text, safe="")


def browse_lines(rnd, songs, folders, album_ids, n=6000):
    searches = WORDS + [w.upper() for w in WORDS[:5]] + ARTISTS[:8] + [
        "лето дождь", "dawn river", " ветер ", "xyzzy nothing", "a", "03", "mix", "Fresh"]
    searches += [f"{rnd.choice(WORDS)} {rnd.choice(WORDS)}" for _ in range(20)]
    song_ids = [zz_id("s", rel) for rel, _ in songs]
    lines = []
    for _ in range(n):
        kind = rnd.randrange(12)
        fmt = "&f=json" if rnd.random() < 0.7 else ""
        if kind == 0:
            folder = rnd.choice(folders)
            lines.append("/api/v1/folders" + ("" if folder == "." else "?path=" + q(folder)))
        elif kind == 1:
            lines.append(f"/api/v1/albums?size={rnd.choice([20, 50, 100])}"
                         f"&offset={rnd.randrange(0, len(album_ids), 10)}")
        elif kind == 2:
            lines.append("/api/v1/album?id=" + rnd.choice(album_ids))
        elif kind in (3, 4):
            lines.append(f"/api/v1/search?q={q(rnd.choice(searches))}&size={rnd.choice([20, 100])}")
        elif kind == 5:
            lines.append("/api/v1/songs?ids=" + ",".join(rnd.sample(song_ids, rnd.randint(1, 30))))
        elif kind == 6:
            t = rnd.choice(["alphabeticalByName", "alphabeticalByArtist", "newest", "random",
                            "frequent", "recent"])
            lines.append(f"/rest/getAlbumList2?type={t}&size={rnd.choice([10, 50, 200])}"
                         f"&offset={rnd.randrange(0, 100, 10)}&{subsonic_query(rnd)}{fmt}")
        elif kind in (7, 8):
            lines.append(f"/rest/search3?query={q(rnd.choice(searches))}&songCount=50"
                         f"&{subsonic_query(rnd)}{fmt}")
        elif kind == 9:
            lines.append(f"/rest/getIndexes.view?{subsonic_query(rnd)}{fmt}")
        else:
            folder = rnd.choice(folders)
            fid = "1" if folder == "." else zz_id("d", folder)
            lines.append(f"/rest/getMusicDirectory?id={fid}&{subsonic_query(rnd)}{fmt}")
    return lines


def range_lines(rnd, songs, n=4000):
    lines = []
    for _ in range(n):
        rel, size = rnd.choice(songs)
        length = rnd.choice([1, 4096, 65536, 262144])
        start = rnd.randrange(0, max(1, size - length))
        end = min(size, start + length) - 1
        lines.append(f"/api/v1/stream?id={zz_id('s', rel)}\t{start}-{end}")
    return lines


def write_lines(path, cookie, lines):
    with open(path, "w") as f:
        f.write(f"Cookie: {cookie}\n" + "\n".join(lines) + "\n")


def check_mix(port, cookie, sample):
    """Asks each of a sample of the mix once, one at a time, so a broken line
    shows with its answer before the load starts; returns the failures and
    the times taken per endpoint (ms), the server otherwise idle."""
    c = Client(port, cookie)
    bad, times = [], {}
    for line in sample:
        path, _, rng = line.partition("\t")
        t0 = time.perf_counter()
        status, _, body = c.request("GET", path, headers={"Range": f"bytes={rng}"} if rng else None)
        ms = (time.perf_counter() - t0) * 1000
        times.setdefault(path.split("?")[0].removesuffix(".view"), []).append(ms)
        ok = (status == (206 if rng else 200) and b'"status":"failed"' not in body
              and b'status="failed"' not in body)
        if not ok:
            bad.append(f"{status} {path} {body[:160]!r}")
    c.close()
    return bad, times


def answer_targets(lines):
    """The distinct requests of the browsing mix, in their first order, each
    with a file name: a Subsonic one twice, as JSON and as XML."""
    seen, out = set(), []
    for line in lines:
        path, _, query = line.partition("?")
        params = [p for p in query.split("&") if p]
        if path.startswith("/rest/"):
            if "type=random" in params:
                continue
            # The credentials vary per line; the answer does not depend on them.
            params = [p for p in params if p.split("=")[0] not in ("u", "t", "s", "v", "c", "f")]
        key = path + "?" + "&".join(params)
        if key in seen:
            continue
        seen.add(key)
        slug = "".join(ch if ch.isalnum() else "-" for ch in key)[:80]
        if path.startswith("/rest/"):
            creds = subsonic_credentials(USER, PASSWORD, "answers", "load")
            base = path + "?" + "&".join(params + [creds])
            out.append((f"{len(out):04d}-{slug}.json", base + "&f=json"))
            out.append((f"{len(out):04d}-{slug}.xml", base))
        else:
            out.append((f"{len(out):04d}-{slug}.json", key if params else path))
    return out


def write_answers(port, cookie, lines, directory):
    """Writes the body of each answer_targets() request to `directory`."""
    os.makedirs(directory, exist_ok=True)
    c = Client(port, cookie)
    targets = answer_targets(lines)
    try:
        for name, target in targets:
            status, _, body = c.request("GET", target)
            with open(os.path.join(directory, name), "wb") as f:
                f.write(b"%d\n" % status + body)
    finally:
        c.close()
    return len(targets)


def wrk(mode, port, clients, threads, seconds, list_file, think_ms=0):
    env = dict(os.environ, ZZ_LOAD_MODE=mode, ZZ_THINK_MS=str(think_ms))
    cmd = ["wrk", f"-t{threads}", f"-c{clients}", f"-d{seconds}s", "--timeout", "10s",
           "-s", os.path.join(HERE, "load.lua"), f"http://127.0.0.1:{port}", "--", list_file]
    return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)


def parse_wrk(out):
    m = re.search(r"^zz-load (.*)$", out, re.M)
    if not m:
        raise RuntimeError("wrk printed no result:\n" + out)
    res = {}
    for kv in m.group(1).split():
        k, _, v = kv.partition("=")
        res[k] = v if k in ("mode", "codes") else int(v)
    res["errors"] = res["connect"] + res["read"] + res["write"] + res["timeout"]
    return res


class SlowReader(threading.Thread):
    """Downloads whole songs with a small receive buffer, 4 KiB every 50 ms."""

    def __init__(self, port, cookie, songs, deadline, seed):
        super().__init__(daemon=True)
        self.port, self.cookie, self.songs, self.deadline = port, cookie, songs, deadline
        self.rnd = random.Random(seed)
        self.done = self.failed = self.bytes = 0
        self.errors = []

    def one(self, rel, size):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            s.sendall(f"GET /api/v1/stream?id={zz_id('s', rel)} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      f"Cookie: {self.cookie}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
                time.sleep(0.05)
                if time.monotonic() > self.deadline + 60:
                    raise RuntimeError("slow download still running 60 s after the load")
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if status != 200 or len(body) != size:
            raise RuntimeError(f"status {status}, {len(body)} of {size} bytes")
        self.bytes += len(body)

    def run(self):
        while time.monotonic() < self.deadline:
            rel, size = self.rnd.choice(self.songs)
            try:
                self.one(rel, size)
                self.done += 1
            except Exception as e:  # every failure is reported, none stops the run
                self.failed += 1
                self.errors.append(f"{rel}: {e}")


class Rescanner(threading.Thread):
    """Touches a few files, asks for a pass, waits for it; until the deadline."""

    def __init__(self, port, cookie, touchable, deadline):
        super().__init__(daemon=True)
        self.c = Client(port, cookie)
        self.touchable, self.deadline = touchable, deadline
        self.passes, self.not_started, self.durations, self.errors = 0, 0, [], []

    def run(self):
        rnd = random.Random(3)
        while time.monotonic() < self.deadline:
            now = time.time()
            for path in rnd.sample(self.touchable, 3):
                os.utime(path, (now, now))
            t0 = time.monotonic()
            try:
                status, _, body = self.c.request("POST", "/api/v1/scan",
                                                 headers={"X-ZerezOdize-Request": "1"})
                if status != 202:
                    self.errors.append(f"POST /api/v1/scan: {status} {body[:100]!r}")
                    continue
                if not json.loads(body)["started"]:
                    self.not_started += 1
                info = wait_scan(self.c, 120)
                if info["scan"].get("lastError"):
                    self.errors.append("pass failed: " + info["scan"]["lastError"])
                self.passes += 1
                self.durations.append(time.monotonic() - t0)
            except Exception as e:
                self.errors.append(f"rescan: {e}")
                time.sleep(0.5)
        self.c.close()


# ---------------------------------------------------------- slow clients

def header_trickle(port):
    """Sends a request head one byte a second; returns the seconds from
    connecting to the server closing the connection (None: never closed)."""
    head = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 40 + b"\r\n\r\n"
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    t0 = time.monotonic()
    try:
        for i in range(len(head)):
            if time.monotonic() - t0 > 20:
                return None
            try:
                s.send(head[i:i + 1])
            except OSError:
                return time.monotonic() - t0
            r, _, _ = select.select([s], [], [], 1.0)
            if r:
                try:
                    if not s.recv(4096):
                        return time.monotonic() - t0
                except OSError:
                    return time.monotonic() - t0
        return None
    finally:
        s.close()


def slow_sign_in(port, size=2048, pace_s=0.1):
    """Signs in with a body of `size` bytes sent one byte per `pace_s`;
    returns (status, seconds) or (None, seconds) when the server gave up."""
    body = json.dumps({"username": USER, "password": PASSWORD}).encode()
    body += b" " * (size - len(body))
    head = (b"POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-ZerezOdize-Request: 1\r\n"
            b"Content-Type: application/json\r\nConnection: close\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n")
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    t0 = time.monotonic()
    try:
        s.sendall(head)
        for i in range(len(body)):
            s.send(body[i:i + 1])
            time.sleep(pace_s)
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return int(answer.split(b" ", 2)[1]), time.monotonic() - t0
    except (OSError, ValueError, IndexError):
        return None, time.monotonic() - t0
    finally:
        s.close()


def timed_get(port, path, cookie):
    t0 = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        c.request("GET", path, headers={"Cookie": cookie})
        r = c.getresponse()
        r.read()
        return r.status, (time.monotonic() - t0) * 1000
    finally:
        c.close()


def new_client_latencies(port, cookie, seconds, count):
    """`count` new connections, each one request, spread over `seconds`."""
    out = []
    for i in range(count):
        path = ["/healthz", "/api/v1/folders", "/api/v1/albums?size=50"][i % 3]
        status, ms = timed_get(port, path, cookie)
        out.append((status, ms))
        time.sleep(seconds / count)
    return out


def open_idle(port, n, keepalive, cookie):
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        socks.append(s)
    if keepalive:
        for s in socks:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        for s in socks:
            if read_answer(s) != 200:
                raise RuntimeError("first request of a keep-alive connection failed")
    return socks


def read_answer(s):
    """Reads one answer with a Content-Length body; returns its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed inside the body")
        body += chunk
    return int(head.split(b" ", 2)[1])


def count_closed(socks):
    closed = 0
    for s in socks:
        r, _, _ = select.select([s], [], [], 0)
        if r:
            try:
                if not s.recv(1, socket.MSG_PEEK):
                    closed += 1
            except OSError:
                closed += 1
    return closed


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] if v else float("nan")


# -------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--songs", type=int, default=2400)
    ap.add_argument("--binary", default="build/release/zerezodize")
    ap.add_argument("--scan-limit", type=int, default=3600, help="seconds the first scan may take")
    ap.add_argument("--data", help="keep the music tree and the data directory here and reuse "
                                   "them on later runs, which then skip the first scan")
    ap.add_argument("--think-ms", type=int, default=0,
                    help="browsing and range clients pause 0 to 2x this many ms before each "
                         "request (0: back to back, the server saturated)")
    ap.add_argument("--answers", metavar="DIR",
                    help="run no load: write the answer of every request of the browsing mix "
                         "to DIR, one file each")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    for tool in ("ffmpeg",) if args.answers else ("wrk", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/install-deps --bench")

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    root = os.path.abspath(args.data) if args.data else tempfile.mkdtemp(prefix="zz-load-")
    kept = os.path.join(root, "tree.json")
    reuse = args.data is not None and os.path.exists(kept)
    if args.data and not reuse and os.path.exists(root) and os.listdir(root):
        sys.exit(f"{root} is neither empty nor kept by an earlier run")
    proc = None
    failures = []
    try:
        t0 = time.monotonic()
        if reuse:
            with open(kept) as f:
                tree = json.load(f)
            music, folders, touchable = tree["music"], tree["folders"], tree["touchable"]
            songs = [tuple(s) for s in tree["songs"]]
            log(f"tree kept in {root}: {len(songs)} songs in {len(folders)} folders")
        else:
            os.makedirs(root, exist_ok=True)
            music, songs, folders, touchable = make_tree(root, args.songs)
            log(f"tree: {len(songs)} songs in {len(folders)} folders, 10 playlists "
                f"({time.monotonic() - t0:.1f} s)")
        data = os.path.join(root, "data")
        port = free_port()
        proc = start_server(binary, music, data, port)
        cookie = sign_in(port) if reuse else set_up_account(port, data)
        admin = Client(port, cookie)
        t0 = time.monotonic()
        info = wait_scan(admin, args.scan_limit, songs=len(songs))
        first_scan = time.monotonic() - t0
        log(f"{'scan of the kept catalog' if reuse else 'first scan'}: {info['songs']} songs, "
            f"{info['albums']} albums, {info['folders']} folders in {first_scan:.0f} s")
        if args.data and not reuse:
            with open(kept, "w") as f:
                json.dump({"music": music, "songs": songs, "folders": folders,
                           "touchable": touchable}, f)

        album_ids = []
        for _ in range(1000):
            page = admin.json(f"/api/v1/albums?size=500&offset={len(album_ids)}")["albums"]
            if not page:
                break
            album_ids += [a["id"] for a in page]
        if not album_ids:
            raise RuntimeError("no albums after the first scan")

        rnd = random.Random(11)
        lists = {
            "browse": browse_lines(rnd, songs, folders, album_ids),
            "range": range_lines(rnd, songs),
            "stream": [f"/api/v1/stream?id={zz_id('s', rel)}" for rel, _ in songs],
        }
        if args.answers:
            n = write_answers(port, cookie, lists["browse"], args.answers)
            log(f"{n} answers written to {args.answers}")
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(timeout=30)
            proc = None
            return 0 if code == 0 else 1
        bad, times = check_mix(port, cookie,
                               rnd.sample(lists["browse"], 600) + rnd.sample(lists["range"], 100))
        if bad:
            raise RuntimeError("the mix has failing requests:\n  " + "\n  ".join(bad[:10]))
        print("one request at a time, before the load (ms, measured by this script):")
        for path, ms in sorted(times.items()):
            print(f"  {path:26} {len(ms):4d} requests, median {pct(ms, 50):6.2f}, "
                  f"p90 {pct(ms, 90):6.2f}")
        files = {}
        for name, lines in lists.items():
            files[name] = os.path.join(root, f"{name}.tsv")
            write_lines(files[name], cookie, lines)

        time.sleep(3)
        base = proc_status(proc.pid)
        log(f"baseline: RSS {base['VmRSS'] / 1024:.1f} MiB, {base['Threads']} threads")

        # ---- the load
        sampler = Sampler(proc.pid)
        sampler.start()
        cpu0, wall0, load0 = cpu_times(proc.pid), time.monotonic(), os.getloadavg()[0]
        deadline = time.monotonic() + args.seconds
        runs = {
            "browse": wrk("browse", port, BROWSE_CLIENTS, 2, args.seconds, files["browse"],
                          args.think_ms),
            "range": wrk("range", port, RANGE_CLIENTS, 1, args.seconds, files["range"],
                         args.think_ms),
            "stream": wrk("stream", port, FAST_STREAMS, 1, args.seconds, files["stream"]),
        }
        # A sign-in body of 2 KiB at one byte per 100 ms (about 205 s): it
        # spans the load and the slow-client checks after it, and must get
        # through all of them.
        slow_body = []
        slow_body_thread = threading.Thread(target=lambda: slow_body.append(slow_sign_in(port)))
        slow_body_thread.start()
        slow = [SlowReader(port, cookie, songs, deadline, i) for i in range(SLOW_STREAMS)]
        rescanner = Rescanner(port, cookie, touchable, deadline)
        for t in slow + [rescanner]:
            t.start()
        results = {}
        for name, p in runs.items():
            out, _ = p.communicate(timeout=args.seconds + 60)
            results[name] = parse_wrk(out)
        for t in slow + [rescanner]:
            t.join(timeout=max(1, deadline - time.monotonic()) + 120)
            if t.is_alive():
                failures.append(f"{type(t).__name__} did not finish")
        cpu1, wall1 = cpu_times(proc.pid), time.monotonic()
        sampler.stop.set()
        sampler.join()
        peak = max(sampler.samples, key=lambda s: s[1])
        peak_threads = max(s[2] for s in sampler.samples)
        wait_scan(admin, 120)
        after = {}
        time.sleep(5)
        after[5] = proc_status(proc.pid)
        time.sleep(25)
        after[30] = proc_status(proc.pid)

        # ---- report of the load
        print()
        pace = (f"pausing 0-{2 * args.think_ms} ms before each request" if args.think_ms
                else "back to back")
        print(f"load: {args.seconds} s; {BROWSE_CLIENTS} browsing + {RANGE_CLIENTS} range "
              f"clients ({pace}), {FAST_STREAMS} full-speed + {SLOW_STREAMS} slow whole-song "
              f"downloads, rescans")
        print(f"{'mix':8} {'clients':>7} {'requests':>9} {'req/s':>7} {'MiB/s':>7} {'p50 ms':>7} "
              f"{'p90 ms':>7} {'p99 ms':>7} {'max ms':>7} {'errors':>6} {'unexp':>6}  statuses")
        clients = {"browse": BROWSE_CLIENTS, "range": RANGE_CLIENTS, "stream": FAST_STREAMS}
        for name, r in results.items():
            print(f"{name:8} {clients[name]:7d} {r['requests']:9d} {r['requests'] / args.seconds:7.0f} "
                  f"{r['bytes'] / args.seconds / 2**20:7.1f} {r['p50_us'] / 1000:7.2f} "
                  f"{r['p90_us'] / 1000:7.2f} {r['p99_us'] / 1000:7.2f} {r['max_us'] / 1000:7.1f} "
                  f"{r['errors']:6d} {r['unexpected'] + r['status']:6d}  {r['codes'] or '-'}")
            if r["errors"]:
                failures.append(f"{name}: socket errors connect={r['connect']} read={r['read']} "
                                f"write={r['write']} timeout={r['timeout']}")
            if r["unexpected"] or r["status"]:
                failures.append(f"{name}: {r['unexpected'] + r['status']} unexpected answers "
                                f"({r['codes']})")
        sd = sum(t.done for t in slow)
        sf = sum(t.failed for t in slow)
        print(f"slow readers: {sd} whole songs, {sum(t.bytes for t in slow) / 2**20:.1f} MiB, "
              f"{sf} failed")
        for t in slow:
            failures += [f"slow reader: {e}" for e in t.errors[:5]]
        print(f"rescans: {rescanner.passes} passes (3 files touched before each), "
              f"{rescanner.not_started} found one running, "
              f"median pass {pct(rescanner.durations, 50):.1f} s, max {max(rescanner.durations, default=0):.1f} s")
        failures += rescanner.errors[:5]
        if rescanner.passes == 0:
            failures.append("no rescan pass completed during the load")
        cpu = {k: (cpu1[k] - cpu0[k]) / (wall1 - wall0) for k in cpu0}
        others = cpu["machine"] - cpu["server"] - cpu["probes"] - cpu["script"] - cpu["wrk"]
        print(f"CPU during the load, in cores busy (the machine has {os.cpu_count()}): server "
              f"{cpu['server']:.2f}, its ffprobe runs {cpu['probes']:.2f}, wrk {cpu['wrk']:.2f}, "
              f"this script {cpu['script']:.2f}, other processes {max(0.0, others):.2f}; "
              f"load average {load0:.1f} at the start")
        p99 = results["browse"]["p99_us"] / 1000
        print(f"p99 of browsing requests (web API + Subsonic): {p99:.1f} ms "
              f"(target < {P99_TARGET_MS:.0f} ms: {'met' if p99 < P99_TARGET_MS else 'MISSED'})")
        mib = lambda kib: kib / 1024
        print(f"resident memory: baseline {mib(base['VmRSS']):.1f} MiB ({base['Threads']} threads); "
              f"peak during the load {mib(peak[1]):.1f} MiB ({peak_threads} threads at most); "
              f"after +5 s {mib(after[5]['VmRSS']):.1f} MiB ({after[5]['Threads']} threads), "
              f"+30 s {mib(after[30]['VmRSS']):.1f} MiB")
        back = after[30]["VmRSS"] <= base["VmRSS"] * 1.25 + 4096
        print(f"memory back near the baseline (within 25 % + 4 MiB): {'met' if back else 'MISSED'}")

        # ---- slow clients
        print()
        trickles = []
        threads = [threading.Thread(target=lambda: trickles.append(header_trickle(port)))
                   for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=30)
        shown = ", ".join("never" if x is None else f"{x:.2f} s" for x in trickles)
        print(f"head sent one byte a second: closed by the server after {shown} "
              f"(limit {HEADER_LIMIT_S:.0f} s)")
        if len(trickles) != 3 or any(x is None or not HEADER_LIMIT_S - 0.5 <= x <= HEADER_LIMIT_S + 1.5
                                     for x in trickles):
            failures.append(f"trickling head not cut at about {HEADER_LIMIT_S:.0f} s: {shown}")

        alone = new_client_latencies(port, cookie, 2, 30)
        for keepalive in (False, True):
            t0 = time.monotonic()
            socks = open_idle(port, IDLE_CONNECTIONS, keepalive, cookie)
            opened = time.monotonic() - t0
            try:
                during = proc_status(proc.pid)
                # Silent new connections meet the 5-second head limit, so the
                # new clients are measured within it.
                lat = new_client_latencies(port, cookie, 3 if not keepalive else 10, 60)
                statuses = {s for s, _ in lat}
                kind = "idle keep-alive" if keepalive else "silent new"
                ms = [m for _, m in lat]
                print(f"{IDLE_CONNECTIONS} {kind} connections open (opened in {opened:.1f} s, server "
                      f"{during['Threads']} threads, RSS {mib(during['VmRSS']):.1f} MiB): new client "
                      f"median {pct(ms, 50):.2f} ms, p99 {pct(ms, 99):.2f} ms, max {max(ms):.2f} ms "
                      f"over {len(ms)} requests; statuses {sorted(statuses)}")
                if statuses != {200} or max(ms) > 1000:
                    failures.append(f"new clients beside {kind} connections: {statuses}, "
                                    f"max {max(ms):.0f} ms")
                if not keepalive:
                    limit = time.monotonic() + HEADER_LIMIT_S + 5
                    while time.monotonic() < limit and count_closed(socks) < len(socks):
                        time.sleep(0.25)
                    closed = count_closed(socks)
                    print(f"  silent connections closed by the server {time.monotonic() - t0:.1f} s "
                          f"after the first was opened: {closed} of {len(socks)}")
                    if closed != len(socks):
                        failures.append(f"{len(socks) - closed} silent connections outlived the "
                                        f"head limit")
            finally:
                for s in socks:
                    s.close()
        ms = [m for _, m in alone]
        print(f"new client with nothing else open: median {pct(ms, 50):.2f} ms, "
              f"max {max(ms):.2f} ms over {len(ms)} requests")
        slow_body_thread.join(timeout=400)
        status, took = slow_body[0] if slow_body else (None, 0.0)
        print(f"sign-in body of 2 KiB sent one byte per 100 ms: {status} after {took:.0f} s")
        if status != 200:
            failures.append(f"slow but steady sign-in body refused: {status} after {took:.0f} s")
        time.sleep(2)
        end = proc_status(proc.pid)
        print(f"resident memory at the end: {mib(end['VmRSS']):.1f} MiB, {end['Threads']} threads")
        print()
        print(f"{'scan of the kept catalog' if reuse else 'first scan'} of {len(songs)} songs "
              f"took {first_scan:.0f} s; "
              f"machine: {os.cpu_count()} cores, load average before the end "
              f"{os.getloadavg()[0]:.2f}; the driver (wrk, this script) shares the cores")

        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=30)
        proc = None
        if code != 0:
            failures.append(f"server exit status {code} after SIGTERM")
    except Exception as e:
        failures.append(f"run aborted: {e}")
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        if not args.data:
            shutil.rmtree(root, ignore_errors=True)

    if failures:
        print("\nFAILED:\n  " + "\n  ".join(failures))
        return 1
    print("\nno failed requests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
