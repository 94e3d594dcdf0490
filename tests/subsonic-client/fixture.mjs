// A small music tree made with the real ffmpeg: tagged FLAC and MP3 files, a
// folder image, an embedded picture, a playlist, a nested and an empty folder.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Seconds since 1970 for fixed, distinct modification times; the fractions
// show that `created` drops them.
const T0 = 1704067200; // 2024-01-01T00:00:00Z

export const SONGS = [
  {
    path: 'Alpha Band/First Light/01 Dawn.flac',
    seconds: 2,
    tags: { artist: 'Alpha Band', album: 'First Light', title: 'Dawn', track: '1', date: '1999', genre: 'Rock' },
    mtime: T0 + 10.75,
  },
  {
    path: 'Alpha Band/First Light/02 Noon.flac',
    seconds: 2,
    tags: { artist: 'Alpha Band', album: 'First Light', title: 'Noon', track: '2', date: '1999', genre: 'rock;Pop' },
    mtime: T0 + 20,
  },
  {
    path: 'Beta/Second/01 Veter.mp3',
    seconds: 3,
    picture: true,
    tags: { artist: 'Бета', album: 'Second Wind', title: 'Ветер', track: '1', date: '2005', genre: 'Jazz' },
    mtime: T0 + 30,
  },
  {
    path: 'Beta/Second/02 Guest.mp3',
    seconds: 3,
    tags: { artist: 'Guest & Friends', album: 'Second Wind', title: 'Guest <Song>', track: '2', date: '2005', genre: 'jazz' },
    mtime: T0 + 40,
  },
  {
    path: 'Nested/Deeper/Inner/deep.mp3',
    seconds: 2,
    tags: { artist: 'Gamma', album: 'Deep Cuts', title: 'Deep' },
    mtime: T0 + 50,
  },
  {
    path: 'loose.flac',
    seconds: 2,
    tags: { artist: 'Alpha Band', album: 'Singles', title: 'Loose', date: '2010', genre: 'Rock' },
    mtime: T0 + 60,
  },
];

export const FOLDER_COVER = 'Alpha Band/First Light/cover.jpg';
export const PLAYLIST = 'Lists/mix.m3u8';
export const PLAYLIST_MTIME = T0 + 100;
export const EMPTY_FOLDER = 'Empty';

// A byte order mark, Windows line ends, a backslash entry, a repeated song
// and an entry that names no file.
const PLAYLIST_TEXT =
  '\uFEFF#EXTM3U\r\n' +
  '#EXTINF:2,Alpha Band - Dawn\r\n' +
  '../Alpha Band/First Light/01 Dawn.flac\r\n' +
  '..\\Beta\\Second\\01 Veter.mp3\r\n' +
  '\r\n' +
  '../Alpha Band/First Light/01 Dawn.flac\r\n' +
  '../nowhere.mp3\r\n';

async function ffmpeg(args) {
  await run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { timeout: 30000 });
}

async function makeSong(music, work, song) {
  const file = path.join(music, song.path);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const args = ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${song.seconds}`];
  if (song.picture) {
    args.push('-i', path.join(work, 'picture.png'), '-map', '0', '-map', '1', '-c:v', 'png',
      '-disposition:v', 'attached_pic');
  }
  args.push(...(file.endsWith('.flac') ? ['-c:a', 'flac'] : ['-c:a', 'libmp3lame', '-b:a', '64k', '-id3v2_version', '3']));
  for (const [k, v] of Object.entries(song.tags)) args.push('-metadata', `${k}=${v}`);
  args.push(file);
  await ffmpeg(args);
}

// Builds the tree under `music`, with scratch files in `work`.
export async function makeMusicTree(music, work) {
  fs.mkdirSync(path.join(music, path.dirname(FOLDER_COVER)), { recursive: true });
  await ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=64x64', '-frames:v', '1', path.join(music, FOLDER_COVER)]);
  await ffmpeg(['-f', 'lavfi', '-i', 'color=c=blue:s=48x48', '-frames:v', '1', path.join(work, 'picture.png')]);
  await Promise.all(SONGS.map((s) => makeSong(music, work, s)));
  for (const s of SONGS) fs.utimesSync(path.join(music, s.path), s.mtime, s.mtime);

  fs.mkdirSync(path.join(music, path.dirname(PLAYLIST)), { recursive: true });
  fs.writeFileSync(path.join(music, PLAYLIST), PLAYLIST_TEXT);
  fs.utimesSync(path.join(music, PLAYLIST), PLAYLIST_MTIME, PLAYLIST_MTIME);
  fs.mkdirSync(path.join(music, EMPTY_FOLDER, 'Nothing'), { recursive: true });
}

// Catalog identifiers as the server makes them.
export function catalogID(kind, value) {
  return `${kind}-${createHash('sha256').update(`${kind}:${value}`).digest('hex').slice(0, 32)}`;
}

export function folderOf(p) {
  const slash = p.lastIndexOf('/');
  return slash < 0 ? '.' : p.slice(0, slash);
}

export const songID = (p) => catalogID('s', p);
export const albumID = (songPath, album) => catalogID('a', `${folderOf(songPath)}/${album}`);
export const folderID = (p) => (p === '.' ? '1' : catalogID('d', p));
export const artistID = (name) => catalogID('artist', name);
export const playlistID = (p) => catalogID('p', p);
