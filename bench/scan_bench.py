#!/usr/bin/env python3
"""Scanner benchmarks, each measured side by side with its yardstick in the
same run, alternating the two so that both see the same machine load.

initial  A generated corpus of audio files (--files, default 2000, in
         Artist/Album (Year)/NN Title.ext folders, several containers, tags
         in Cyrillic and Latin text) is scanned from an empty data directory
         by bench/scan_driver (the library's real pass, probing with
         ffprobe). The yardstick is bare ffprobe, run with the scanner's own
         arguments over the same files, two at a time, each file as its
         standard input. Reported: the scanner's throughput as a share of
         the yardstick's (target: at least 0.9).

rescan   A tree of --tree (default 100,000) hard links to a few small audio
         files, with cover files in most album folders. Its catalog is stored
         first by a pass whose probe answers at once. Then the yardstick
         `find TREE -printf '%s %T@\\n'` and scan_driver passes over the
         unchanged tree alternate. The driver opens the library (loading the
         stored catalog, not timed) and runs three passes: the first after
         start-up and two more, as the server's periodic rescans are.
         Reported: each pass's time as a multiple of find's (target: at
         most 2).

Usage: bench/scan_bench.py [--build build/libperf] [--work DIR]
                           [--files N] [--tree N] [--repeat R]
                           [--only initial|rescan]
"""
import argparse
import json
import os
import queue
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

# The scanner's ffprobe arguments (src/library/probe/probe.cpp); the file is the
# tool's standard input.
FFPROBE_ARGS = [
    "ffprobe", "-v", "error", "-protocol_whitelist", "file,pipe",
    "-format_whitelist", "flac,mp3,mov,aac,wav,aiff,ogg,ape,wv,dsf,dsdiff,asf",
    "-show_format", "-show_streams", "-of", "json", "/proc/self/fd/0",
]

LATIN = ["ka", "ro", "mi", "sen", "tor", "la", "vin", "der", "as", "mo", "lit", "ber"]
CYRILLIC = ["ка", "ро", "ми", "сен", "тор", "ла", "вин", "дер", "ас", "мо", "лит", "бер"]

# Base files: (name, ffmpeg output arguments, tags in Cyrillic, embedded cover).
BASES = [
    ("flac16.flac", ["-c:a", "flac", "-sample_fmt", "s16"], True, False),
    ("flac24.flac", ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"], False, True),
    ("mp3.mp3", ["-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3"], False, False),
    ("mp3cover.mp3", ["-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3"], True, True),
    ("alac.m4a", ["-c:a", "alac", "-sample_fmt", "s16p"], True, False),
    ("aac.m4a", ["-c:a", "aac", "-b:a", "128k"], False, True),
    ("vorbis.ogg", ["-c:a", "libvorbis"], True, False),
    ("opus.opus", ["-c:a", "libopus"], False, False),
]


def word(i, cyrillic):
    parts = CYRILLIC if cyrillic else LATIN
    w = parts[i % 12] + parts[(i // 12) % 12] + parts[(i // 144) % 12]
    return w[:1].upper() + w[1:]


def make_bases(dirname):
    os.makedirs(dirname, exist_ok=True)
    cover = os.path.join(dirname, "cover.jpg")
    if not os.path.exists(cover):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "color=c=red:s=300x300:d=1", "-frames:v", "1", cover], check=True)
    paths = []
    for n, (name, codec, cyrillic, embed) in enumerate(BASES):
        out = os.path.join(dirname, name)
        paths.append(out)
        if os.path.exists(out):
            continue
        rate = "48000" if name.endswith(".opus") else "44100"
        args = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                f"sine=frequency={220 + 40 * n}:sample_rate={rate}:duration=6"]
        if embed:
            args += ["-i", cover]
        args += ["-map", "0:a", "-ac", "2"]
        if embed:
            args += ["-map", "1:v", "-c:v", "mjpeg", "-disposition:v", "attached_pic"]
        args += codec
        tags = {
            "title": ("Звезда по имени Солнце " if cyrillic else "Summer Song ") + str(n),
            "artist": "Группа крови" if cyrillic else "The Examples",
            "album": "Последний герой" if cyrillic else "Second Album",
            "genre": "Рок" if cyrillic else "Rock",
            "date": "1989", "track": str(n + 1),
        }
        for k, v in tags.items():
            args += ["-metadata", f"{k}={v}"]
        tmp = out + ".tmp" + os.path.splitext(name)[1]
        subprocess.run(args + [tmp], check=True)
        os.replace(tmp, out)
    return paths, cover


def album_dirs(root, count):
    """Artist/Album (Year) folders, six albums an artist, names alternating
    between Cyrillic and Latin by artist."""
    dirs = []
    for a in range(count):
        artist = a // 6
        cyr = artist % 2 == 0
        dirs.append(os.path.join(root, f"{word(artist * 7, cyr)} {artist}",
                                 f"{word(a * 13, cyr)} ({1970 + a % 50})"))
    return dirs


def track_name(t, base):
    return f"{t:02d} {word(t * 31, t % 2 == 0)}{os.path.splitext(base)[1]}"


def make_corpus(root, bases, cover, files):
    marker = os.path.join(root, ".made")
    if os.path.exists(marker) and open(marker).read() == str(files):
        return
    shutil.rmtree(root, ignore_errors=True)
    per_album = 12
    made = 0
    for a, d in enumerate(album_dirs(root, (files + per_album - 1) // per_album)):
        os.makedirs(d)
        if a % 5:
            shutil.copyfile(cover, os.path.join(d, "cover.jpg"))
        for t in range(1, per_album + 1):
            if made == files:
                break
            base = bases[(a + t) % len(bases)]
            # Copies, not links: each file of the corpus is its own.
            shutil.copyfile(base, os.path.join(d, track_name(t, base)))
            made += 1
    with open(marker, "w") as f:
        f.write(str(files))


def make_tree(root, bases, cover, files):
    marker = os.path.join(root, ".made")
    if os.path.exists(marker) and open(marker).read() == str(files):
        return
    shutil.rmtree(root, ignore_errors=True)
    small = [b for b in bases if b.endswith(("flac16.flac", "mp3.mp3", "alac.m4a", "vorbis.ogg"))]
    per_album = 12
    made = 0
    albums = (files + per_album - 1) // per_album
    for a, d in enumerate(album_dirs(root, albums)):
        os.makedirs(d)
        if a % 5:
            os.link(cover, os.path.join(d, "cover.jpg"))
        count = per_album + (1 if a % 2 else 0)
        for t in range(1, count + 1):
            if made == files:
                break
            base = small[(a + t) % len(small)]
            os.link(base, os.path.join(d, track_name(t, base)))
            made += 1
    if made < files:
        raise RuntimeError("tree layout too small")
    with open(marker, "w") as f:
        f.write(str(files))


def audio_files(root):
    exts = (".flac", ".mp3", ".m4a", ".ogg", ".opus")
    out = []
    for d, _, names in os.walk(root):
        out += [os.path.join(d, n) for n in names if n.endswith(exts)]
    return sorted(out)


def ffprobe_all(files, workers=2):
    """Bare ffprobe over `files`, `workers` at a time, each spawned directly
    (no shell) with the file as its standard input and its output thrown
    away, which if anything favours the yardstick."""
    program = shutil.which("ffprobe")
    jobs = queue.Queue()
    for f in files:
        jobs.put(f)
    failures = []

    def work():
        while True:
            try:
                path = jobs.get_nowait()
            except queue.Empty:
                return
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            try:
                pid = os.posix_spawn(program, FFPROBE_ARGS, os.environ, file_actions=[
                    (os.POSIX_SPAWN_DUP2, fd, 0),
                    (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
                    (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0),
                ])
            finally:
                os.close(fd)
            _, status = os.waitpid(pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                failures.append(path)

    start = time.monotonic()
    threads = [threading.Thread(target=work) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - start
    if failures:
        raise RuntimeError(f"ffprobe failed on {len(failures)} files, e.g. {failures[0]}")
    return took


def run_driver(driver, music, data, passes=1, fake=False, once_per_file=False):
    args = [driver, music, data, "--passes", str(passes)] + (["--fake-probe"] if fake else [])
    args += ["--probe-once-per-file"] if once_per_file else []
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"scan_driver failed: {r.stderr.strip()}")
    lines = [json.loads(line) for line in r.stdout.splitlines() if line.strip()]
    opened, results = lines[0], lines[1:]
    for p in results:
        if p["failed"]:
            raise RuntimeError(f"pass failed: {p}")
    return opened, results


def loadavg():
    return os.getloadavg()[0]


def summary(values):
    return (f"median {statistics.median(values):.3f}"
            f" (min {min(values):.3f}, max {max(values):.3f}, n={len(values)})")


def bench_initial(args, driver, bases, cover):
    music = os.path.join(args.work, f"corpus-{args.files}")
    make_corpus(music, bases, cover, args.files)
    files = audio_files(music)
    if len(files) != args.files:
        raise RuntimeError(f"corpus has {len(files)} files, wanted {args.files}")
    data = os.path.join(args.work, "data-initial")
    probe_t, scan_t, ratios, loads = [], [], [], []
    for r in range(args.repeat):
        loads.append(loadavg())
        order = ["ffprobe", "scan"] if r % 2 == 0 else ["scan", "ffprobe"]
        got = {}
        for what in order:
            if what == "ffprobe":
                got["ffprobe"] = ffprobe_all(files)
            else:
                shutil.rmtree(data, ignore_errors=True)
                _, passes = run_driver(driver, music, data)
                p = passes[0]
                if p["visited"] != len(files) or p["updated"] != len(files) or p["errors"]:
                    raise RuntimeError(f"unexpected pass: {p}")
                got["scan"] = p["wall"]
        probe_t.append(got["ffprobe"])
        scan_t.append(got["scan"])
        ratios.append(got["ffprobe"] / got["scan"])
        print(f"  run {r + 1}: ffprobe x2 {got['ffprobe']:.2f} s, scan {got['scan']:.2f} s, "
              f"throughput ratio {ratios[-1]:.3f} (load {loads[-1]:.1f})", flush=True)
    print(f"initial scan of {len(files)} files")
    print(f"  bare ffprobe, 2 at a time: {summary(probe_t)} s"
          f"  = {len(files) / statistics.median(probe_t):.1f} files/s")
    print(f"  scanner pass:              {summary(scan_t)} s"
          f"  = {len(files) / statistics.median(scan_t):.1f} files/s")
    print(f"  throughput ratio (scanner / ffprobe): {summary(ratios)}   target >= 0.9")
    print(f"  load average during the runs: {summary(loads)}")


def bench_rescan(args, driver, bases, cover):
    tree = os.path.join(args.work, f"tree-{args.tree}")
    print(f"making a tree of {args.tree} links (kept for later runs)...", flush=True)
    make_tree(tree, bases, cover, args.tree)
    data = os.path.join(args.work, f"data-tree-{args.tree}")
    shutil.rmtree(data, ignore_errors=True)
    _, seeded = run_driver(driver, tree, data, fake=True)
    if seeded[0]["songs"] != args.tree:
        raise RuntimeError(f"seeding pass recorded {seeded[0]['songs']} songs")

    def find():
        """Wall-clock and processor time of one find."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run(["find", tree, "-printf", "%s %T@\\n"], stdout=subprocess.DEVNULL,
                       check=True)
        took = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return took, cpu

    find()  # warm the caches for both
    run_driver(driver, tree, data)
    find_t, first_t, later_t, loads = [], [], [], []
    first_r, later_r, cpu_r = [], [], []
    for r in range(args.repeat):
        loads.append(loadavg())
        if r % 2 == 0:
            f = find()
            _, passes = run_driver(driver, tree, data, passes=3)
        else:
            _, passes = run_driver(driver, tree, data, passes=3)
            f = find()
        for p in passes:
            if p["updated"] or p["visited"] != args.tree or p["songs"] != args.tree:
                raise RuntimeError(f"unexpected pass: {p}")
        f, fcpu = f
        find_t.append(f)
        # Processor time is less at the mercy of other programs on a busy
        # machine than the wall clock.
        cpu_r.append(statistics.median(p["cpu"] for p in passes[1:]) / fcpu)
        first_t.append(passes[0]["wall"])
        later = statistics.median(p["wall"] for p in passes[1:])
        later_t.append(later)
        first_r.append(passes[0]["wall"] / f)
        later_r.append(later / f)
        print(f"  run {r + 1}: find {f:.3f} s (cpu {fcpu:.3f}), first pass {passes[0]['wall']:.3f} s,"
              " later passes " + ", ".join(f"{p['wall']:.3f} (cpu {p['cpu']:.3f})" for p in passes[1:])
              + f" s (load {loads[-1]:.1f})", flush=True)
    print(f"unchanged rescan of {args.tree} files")
    print(f"  find -printf:                 {summary(find_t)} s")
    print(f"  first pass after start-up:    {summary(first_t)} s")
    print(f"  later passes (periodic):      {summary(later_t)} s")
    print(f"  first pass / find:            {summary(first_r)}")
    print(f"  later passes / find:          {summary(later_r)}   target <= 2")
    print(f"  same, processor time:         {summary(cpu_r)}")
    print(f"  load average during the runs: {summary(loads)}")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/libperf")
    ap.add_argument("--work", default="/tmp/zz-scan-bench")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--tree", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", choices=["initial", "rescan"])
    args = ap.parse_args()
    driver = os.path.abspath(os.path.join(args.build, "bench", "scan_driver"))
    if not os.access(driver, os.X_OK):
        sys.exit(f"{driver} is missing: configure with -DZZ_BENCH=ON and build scan_driver")
    os.makedirs(args.work, exist_ok=True)
    bases, cover = make_bases(os.path.join(args.work, "bases"))
    print(f"{os.cpu_count()} processors, load average {loadavg():.1f} at the start", flush=True)
    if args.only != "rescan":
        bench_initial(args, driver, bases, cover)
    if args.only != "initial":
        bench_rescan(args, driver, bases, cover)


if __name__ == "__main__":
    main()
