#!/usr/bin/env python3
"""Writes a data directory whose catalog.db holds a generated collection.

    bench/web_catalog.py DIR [--songs N] [--albums N] [--big-folder N]

DIR/data/catalog.db receives the catalog document as a scan stores it (songs,
folders, no albums: the server derives those when it loads the row), and
DIR/music is left empty: the server's start-up scan then finds no songs and
keeps the loaded catalog. No audio file exists, so nothing is probed; the
browser benchmark needs only the catalog. Paths look like
"Artist/Album (Year)/01 Title.flac" with Cyrillic and Latin names; one flat
folder "Синглы" holds --big-folder of the songs. Every song has a cover
identifier so that the album grid asks for covers. The same arguments give
the same catalog.
"""
import argparse
import hashlib
import json
import os
import random
import sqlite3
import sys

WORDS_RU = ["Лето", "Дождь", "Город", "Ночь", "Река", "Ветер", "Свет", "Море", "Дорога", "Звезда",
            "Осень", "Тишина", "Огонь", "Небо", "Сад", "Зима", "Утро", "Берег", "Песня", "Время"]
WORDS_EN = ["River", "Summer", "Night", "Light", "Ocean", "Stone", "Silver", "Echo", "Garden", "Fire",
            "Blue", "Northern", "Golden", "Dream", "Shadow", "Electric", "Wild", "Quiet", "Signal", "Glass"]


def ident(kind, value):
    return kind + "-" + hashlib.sha256((kind + ":" + value).encode()).hexdigest()[:32]


def name(rng, words, n):
    return " ".join(rng.choice(words) for _ in range(n))


def folder(path):
    cut = path.rfind("/")
    return {"id": ident("d", path), "path": path, "name": path[cut + 1:],
            "parent": "." if cut < 0 else path[:cut]}


def song(path, title, artist, album, year, track, rng):
    cut = path.rfind("/")
    where = "." if cut < 0 else path[:cut]
    sid = ident("s", path)
    return {"metadataVersion": 2, "zerezOdizeCodec": "flac", "id": sid, "path": path, "title": title,
            "artist": artist, "album": album, "albumId": ident("a", where + "/" + album),
            "coverArt": sid, "year": year, "track": track, "duration": rng.randint(120, 420),
            "suffix": "flac", "contentType": "audio/flac", "bitDepth": 16, "samplingRate": 44100,
            "bitRate": 900, "size": rng.randint(10_000_000, 40_000_000),
            "modified": 1_700_000_000_000_000_000 + track}


def generate(songs_total, albums_total, big):
    rng = random.Random(1)
    songs, folders = [], [{"id": ident("d", "."), "path": ".", "name": ".", "parent": ""}]
    album_songs = songs_total - big
    album_folders = albums_total - (1 if big else 0)
    per_album = album_songs // album_folders
    extra = album_songs % album_folders
    artists = max(1, album_folders // 10)
    made = 0
    for a in range(artists):
        words = WORDS_RU if a % 2 else WORDS_EN
        artist = name(rng, words, 2) + " " + str(a + 1)
        folders.append(folder(artist))
        first = a * album_folders // artists
        last = (a + 1) * album_folders // artists
        for b in range(first, last):
            year = rng.randint(1960, 2024)
            album = name(rng, words, 2) + " " + str(b + 1)
            where = f"{artist}/{album} ({year})"
            folders.append(folder(where))
            count = per_album + (1 if b < extra else 0)
            for t in range(1, count + 1):
                title = name(rng, words, rng.randint(1, 3))
                songs.append(song(f"{where}/{t:02d} {title}.flac", title, artist, album, year, t, rng))
                made += 1
    if big:
        folders.append(folder("Синглы"))
        for t in range(1, big + 1):
            title = name(rng, WORDS_RU, 3)
            songs.append(song(f"Синглы/{t:05d} {title}.flac", title, "Разные исполнители", "Синглы",
                              2020, t, rng))
    songs.sort(key=lambda s: s["path"].encode())
    return {"playlists": [], "songs": songs, "folders": folders, "albums": [],
            "scannedAt": "2026-12-16T00:00:00Z"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--songs", type=int, default=100_000)
    parser.add_argument("--albums", type=int, default=8_000)
    parser.add_argument("--big-folder", type=int, default=5_000)
    args = parser.parse_args()
    data = os.path.join(args.dir, "data")
    os.makedirs(data, mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(args.dir, "music"), exist_ok=True)
    path = os.path.join(data, "catalog.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    document = json.dumps(generate(args.songs, args.albums, args.big_folder), ensure_ascii=False,
                          separators=(",", ":")).encode()
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size=65536")
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE catalog (id INTEGER PRIMARY KEY CHECK(id=1), body BLOB NOT NULL)")
    db.execute("PRAGMA user_version=1")
    db.execute("INSERT INTO catalog(id, body) VALUES(1, ?)", (document,))
    db.commit()
    db.close()
    os.chmod(path, 0o600)
    print(f"{path}: {args.songs} songs, {args.albums} albums, {len(document) / 1048576:.1f} MiB",
          file=sys.stderr)


if __name__ == "__main__":
    main()
