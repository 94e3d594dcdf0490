#!/usr/bin/env python3
"""Latency of the catalog endpoints on a 100,000-song catalog.

Stores the generated catalog of bench/catalog_bench (100,000 songs in 8,000
albums, one of them a flat folder of 5,000 singles) unless DIR already holds
it, starts the real server binary on a copy of that data directory with an
empty music directory (its start-up scan finds no songs and keeps the loaded
catalog), creates the account with the setup code, and then, for each case,
sends a few warm-up requests and N timed requests one at a time over one
keep-alive connection. Each time runs from sending the request to having read
the whole answer. Reports the median, p90 and max, the answer size, the
server's processor time per request (steadier than the wall clock when other
programs share the processors) and the target with pass or fail.

Usage: bench/api_latency.py [--build build/latency] [--binary PATH] [--dir DIR]
                            [--requests N] [--warmup N] [--only TEXT]
"""
import argparse
import hashlib
import http.client
import json
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from benchlib import data_with_stored_catalog, free_port, stop_server, wait_listening

USER = "bench"
PASSWORD = "bench password 123"
SONGS, ALBUMS, BIG_FOLDER = 100000, 8000, 5000
SINGLES = "Синглы"  # the folder catalog_bench --big-folder makes
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Web search queries: (label, q). The generated tags are built from fixed
# syllables, so these are deterministic: common prefixes, single words and
# two adjacent words of real titles, and texts found nowhere.
WEB_SEARCHES = [
    ("one word, Cyrillic", "Ромо"),
    ("one word, Latin", "Tuka"),
    ("two words, Cyrillic", "сен ка"),
    ("two words, Latin", "ro mi"),
    ("common prefix, Latin", "ka"),
    ("common prefix, Cyrillic", "ка"),
    ("matches nothing, Latin", "qqxz"),
    ("matches nothing, Cyrillic", "щъщ"),
]
SUBSONIC_SEARCHES = [
    ("one word, Cyrillic", "Ромо"),
    ("two words, Latin", "ro mi"),
    ("two terms apart, Cyrillic", "ка ро"),
    ("common prefix, Latin", "ka"),
    ("matches nothing", "qqxz"),
]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Client:
    """One keep-alive connection."""

    def __init__(self, port, cookie=None):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.cookie = cookie

    def get(self, target):
        headers = {"Cookie": self.cookie} if self.cookie else {}
        start = time.perf_counter()
        self.conn.request("GET", target, headers=headers)
        resp = self.conn.getresponse()
        body = resp.read()
        took = time.perf_counter() - start
        if resp.status != 200:
            raise RuntimeError(f"{target}: status {resp.status}: {body[:200]!r}")
        return took, body

    def close(self):
        self.conn.close()


def setup_account(port, data_dir):
    with open(os.path.join(data_dir, "setup-code")) as f:
        code = f.read()
    body = json.dumps({"code": code, "username": USER, "password": PASSWORD})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/api/v1/setup", body=body,
                 headers={"X-ZerezOdize-Request": "1", "Content-Type": "application/json"})
    resp = conn.getresponse()
    resp.read()
    if resp.status != 200:
        raise RuntimeError(f"setup: status {resp.status}")
    cookie = resp.getheader("Set-Cookie").split(";")[0]
    conn.close()
    return cookie


def subsonic_target(endpoint, params, fmt):
    """A token-authenticated Subsonic request with a fresh salt, as clients send it."""
    salt = secrets.token_hex(6)
    token = hashlib.md5((PASSWORD + salt).encode()).hexdigest()
    query = {"u": USER, "t": token, "s": salt, "v": "1.16.1", "c": "bench"}
    if fmt:
        query["f"] = fmt
    query.update(params)
    return f"/rest/{endpoint}?" + urllib.parse.urlencode(query)


def wait_scan_done(port, limit=300.0):
    """Waits for the start-up scan to end and checks the catalog is the stored one."""
    client = Client(port)
    try:
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            _, body = client.get(subsonic_target("getScanStatus", {}, "json"))
            status = json.loads(body)["subsonic-response"]["scanStatus"]
            if not status["scanning"]:
                if status["count"] != SONGS:
                    raise RuntimeError(f"catalog holds {status['count']} songs, not {SONGS}")
                return
            time.sleep(0.2)
    finally:
        client.close()
    raise RuntimeError("start-up scan did not end")


def percentile(sorted_values, p):
    k = max(0, min(len(sorted_values) - 1, round(p / 100 * len(sorted_values)) - 1))
    return sorted_values[k]


def run_case(port, pid, cookie, make_target, n, warmup, hits=None):
    client = Client(port, cookie)
    try:
        for _ in range(warmup):
            client.get(make_target())
        targets = [make_target() for _ in range(n)]
        times = []
        size = 0
        cpu0 = cpu_seconds(pid)
        for target in targets:
            took, body = client.get(target)
            times.append(took * 1000)
            size = len(body)
        cpu = (cpu_seconds(pid) - cpu0) * 1000 / n
        count = hits(body) if hits else None
    finally:
        client.close()
    times.sort()
    return {"median": statistics.median(times), "p90": percentile(times, 90),
            "max": times[-1], "size": size, "cpu": cpu, "hits": count}


def web_hits(body):
    return json.loads(body)["total"]


def search3_hits(body):
    r = json.loads(body)["subsonic-response"]["searchResult3"]
    return f"{len(r['song'])}/{len(r['album'])}/{len(r['artist'])}"


def cases():
    """(group, name, target ms, target maker, web?, hits reader)."""
    out = []
    for label, q in WEB_SEARCHES:
        target = "/api/v1/search?" + urllib.parse.urlencode({"q": q})
        out.append(("web", f"search {q!r} ({label})", 15, lambda t=target: t, True, web_hits))
    for size in (None, 500):
        params = {"path": SINGLES}
        if size:
            params["size"] = size
        target = "/api/v1/folders?" + urllib.parse.urlencode(params)
        name = f"folders {SINGLES} (5,000 songs), size {size or 'default 200'}"
        out.append(("web", name, 10, lambda t=target: t, True, None))

    def sub(endpoint, params, fmt):
        return lambda: subsonic_target(endpoint, params, fmt)

    for kind in ("alphabeticalByName", "newest"):
        for fmt in ("json", None):
            out.append(("subsonic", f"getAlbumList2 {kind} size 500, {fmt or 'xml'}", 10,
                        sub("getAlbumList2", {"type": kind, "size": 500}, fmt), False, None))
    for label, q in SUBSONIC_SEARCHES:
        out.append(("subsonic", f"search3 {q!r} ({label}), json", 20,
                    sub("search3", {"query": q}, "json"), False, search3_hits))
    out.append(("subsonic", f"search3 {SUBSONIC_SEARCHES[0][1]!r}, xml", 20,
                sub("search3", {"query": SUBSONIC_SEARCHES[0][1]}, None), False, None))
    for endpoint in ("getArtists", "getIndexes"):
        for fmt in ("json", None):
            out.append(("subsonic", f"{endpoint}, {fmt or 'xml'}", 30, sub(endpoint, {}, fmt),
                        False, None))
    return out


def answer_checks():
    """Further answers of the endpoints a speed change touches, fetched once
    each with --answers to compare two builds byte for byte."""
    out = []

    def sub(endpoint, params, fmt="json"):
        return lambda: subsonic_target(endpoint, params, fmt)

    for kind in ("alphabeticalByArtist", "byGenre", "byYear", "frequent"):
        params = {"type": kind, "size": 500, "genre": "rock", "fromYear": 2000, "toYear": 1980}
        out.append((f"getAlbumList {kind}", sub("getAlbumList", params)))
        out.append((f"getAlbumList2 {kind} offset 7000",
                    sub("getAlbumList2", dict(params, offset=7000))))
    out.append(("getAlbumList2 newest offset 7900", sub("getAlbumList2",
                                                      {"type": "newest", "offset": 7900})))
    out.append(("search3 empty query", sub("search3", {"artistCount": 500, "songCount": 0})))
    out.append(("search3 paged", sub("search3", {"query": "ро", "artistOffset": 300,
                                                 "artistCount": 500, "albumOffset": 40,
                                                 "songOffset": 900})))
    out.append(("getIndexes not modified", sub("getIndexes", {"ifModifiedSince": 1 << 62})))
    out.append(("getMusicDirectory root", sub("getMusicDirectory", {"id": "1"}, None)))
    out.append(("getGenres", sub("getGenres", {})))
    return out


def fetch_answers(port, cookie, n_cases, directory):
    """Writes one answer of every timed case and of answer_checks() to
    `directory`, one file each."""
    os.makedirs(directory, exist_ok=True)
    client = Client(port)
    web = Client(port, cookie)
    # Identifiers of a few artists and folders, for the endpoints that take one.
    _, body = client.get(subsonic_target("getArtists", {}, "json"))
    index = json.loads(body)["subsonic-response"]["artists"]["index"]
    some = [a["id"] for group in index[::7] for a in group["artist"][:1]]
    _, body = client.get(subsonic_target("getIndexes", {}, "json"))
    folders = [f["id"] for group in json.loads(body)["subsonic-response"]["indexes"]["index"][::5]
               for f in group["artist"][:1]]
    checks = [(n, m, True) for _, n, _, m, w, _ in n_cases if w]
    checks += [(n, m, False) for _, n, _, m, w, _ in n_cases if not w]
    checks += [(n, m, False) for n, m in answer_checks()]
    checks += [(f"getArtist {i}", lambda i=i: subsonic_target("getArtist", {"id": i}, "json"),
                False) for i in some]
    checks += [(f"getMusicDirectory {i}",
                lambda i=i: subsonic_target("getMusicDirectory", {"id": i}, "json"), False)
               for i in folders]
    try:
        for k, (name, make, is_web) in enumerate(checks):
            _, body = (web if is_web else client).get(make())
            slug = "".join(ch if ch.isalnum() else "-" for ch in name)[:80]
            with open(os.path.join(directory, f"{k:03d}-{slug}"), "wb") as f:
                f.write(body)
    finally:
        client.close()
        web.close()
    print(f"{len(checks)} answers written to {directory}")


def prepare(bench, base):
    marker = os.path.join(base, "shape.txt")
    shape = f"songs {SONGS} albums {ALBUMS} big-folder {BIG_FOLDER}\n"
    db = os.path.join(base, "data", "catalog.db")
    if os.path.exists(db) and os.path.exists(marker) and open(marker).read() == shape:
        return
    print(f"storing the generated catalog in {base} ...", flush=True)
    subprocess.run([bench, "--repeat", "1", "--dir", base, "--songs", str(SONGS), "--albums",
                    str(ALBUMS), "--big-folder", str(BIG_FOLDER)], check=True,
                   stdout=subprocess.DEVNULL)
    with open(marker, "w") as f:
        f.write(shape)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/latency")
    ap.add_argument("--binary", help="server binary (default: BUILD/zerezodize)")
    ap.add_argument("--dir", default="/tmp/zz-api-latency")
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--warmup", type=int, default=5)
    ap.add_argument("--only", default="", help="run only the cases whose name holds this text")
    ap.add_argument("--answers", metavar="DIR",
                    help="only write one answer of each case and of further checks to DIR, "
                         "to compare two builds with diff -r")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary or os.path.join(args.build, "zerezodize"))
    bench = os.path.abspath(os.path.join(args.build, "bench", "catalog_bench"))
    for path in (binary, bench):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: configure with -DZZ_BENCH=ON and build it")
    base = os.path.abspath(args.dir)
    prepare(bench, base)

    data = os.path.join(base, "data-run")
    data_with_stored_catalog(base, data)
    port = free_port()
    env = dict(os.environ, ZEREZODIZE_LISTEN=f"127.0.0.1:{port}",
               ZEREZODIZE_MUSIC_DIR=os.path.join(base, "music"), ZEREZODIZE_DATA_DIR=data)
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    load_start = os.getloadavg()
    rows = []
    try:
        up = wait_listening(port, proc, limit=180.0, poll=0.05) - started
        cookie = setup_account(port, data)
        wait_scan_done(port)
        print(f"server listening after {up:.2f} s; load average at start "
              f"{load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f}; "
              f"{args.requests} requests per case after {args.warmup} warm-up", flush=True)
        if args.answers:
            fetch_answers(port, cookie, cases(), args.answers)
            return 0
        for group, name, target, make, web, hits in cases():
            if args.only not in name:
                continue
            r = run_case(port, proc.pid, cookie if web else None, make, args.requests,
                         args.warmup, hits)
            r.update(group=group, name=name, target=target, load=os.getloadavg()[0])
            rows.append(r)
            print(f"  {group:8} {name:60} median {r['median']:7.2f} ms  load "
                  f"{r['load']:.2f}", flush=True)
    finally:
        stop_server(proc)
        shutil.rmtree(data, ignore_errors=True)
    load_end = os.getloadavg()

    print()
    print(f"| API | case | median ms | p90 ms | max ms | server cpu ms/req | bytes | hits "
          f"| target | result |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failed = 0
    for r in rows:
        ok = r["median"] < r["target"]
        failed += not ok
        hits = "" if r["hits"] is None else str(r["hits"])
        print(f"| {r['group']} | {r['name']} | {r['median']:.2f} | {r['p90']:.2f} | "
              f"{r['max']:.2f} | {r['cpu']:.2f} | {r['size']:,} | {hits} | "
              f"< {r['target']} ms | {'pass' if ok else 'FAIL'} |")
    print()
    print(f"load average at start {load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f}, "
          f"at end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f} "
          f"({os.cpu_count()} processors)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
