// The Subsonic API of the real server binary, driven by a published client
// library over a music tree made with ffmpeg.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { SubsonicAPI } from 'subsonic-api';

import {
  EMPTY_FOLDER, FOLDER_COVER, PLAYLIST, SONGS, albumID, artistID, folderID, folderOf,
  makeMusicTree, playlistID, songID,
} from './fixture.mjs';
import { Server, request, waitFor } from './server.mjs';
import { XML_DECLARATION, attr, child, childrenNamed, parseJSONText, parseXML, xmlDiffersFrom } from './trees.mjs';

const USER = 'owner';
const PASSWORD = 'correct-horse-battery';
const XMLNS = 'http://subsonic.org/restapi';
const VARIOUS = 'Разные исполнители';
const PASSWORD_REFUSED = 'Вход по паролю в адресе не поддерживается, нужен токен (t и s)';

const song = (title) => SONGS.find((s) => s.tags.title === title);
const DAWN = song('Dawn');
const NOON = song('Noon');
const VETER = song('Ветер');
const GUEST = song('Guest <Song>');
const DEEP = song('Deep');
const LOOSE = song('Loose');

// Whole-second UTC text of a time given in seconds, as the views write it.
const rfc3339 = (seconds) => new Date(Math.floor(seconds) * 1000).toISOString().replace('.000Z', 'Z');

const ALBUMS = {
  deep: { name: 'Deep Cuts', artist: 'Gamma', songs: [DEEP] },
  first: { name: 'First Light', artist: 'Alpha Band', year: 1999, genre: 'Rock', cover: DAWN, songs: [DAWN, NOON] },
  second: { name: 'Second Wind', artist: VARIOUS, year: 2005, genre: 'Jazz', cover: VETER, songs: [VETER, GUEST] },
  singles: { name: 'Singles', artist: 'Alpha Band', year: 2010, genre: 'Rock', songs: [LOOSE] },
};
for (const a of Object.values(ALBUMS)) a.id = albumID(a.songs[0].path, a.name);

let root;
let music;
let data;
let server;
let health;
let api;
let stats;

const md5 = (text) => createHash('md5').update(text).digest('hex');

function credentials(password = PASSWORD, user = USER) {
  const s = randomBytes(6).toString('hex');
  return { u: user, t: md5(password + s), s };
}

// A plain request under /rest/, the parameters in the query string.
function rest(endpoint, params = {}, opts = {}) {
  const q = new URLSearchParams(params).toString();
  return request(server.port, { path: `/rest/${endpoint}${q ? `?${q}` : ''}`, ...opts });
}

async function restJSON(endpoint, params = {}, opts = {}) {
  const r = await rest(endpoint, { ...params, f: 'json' }, opts);
  assert.equal(r.status, 200, `${endpoint}: ${r.body}`);
  assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
  return JSON.parse(r.body.toString())['subsonic-response'];
}

function assertFailure(resp, code, message) {
  assert.equal(resp.status, 'failed', JSON.stringify(resp));
  assert.deepEqual(resp.error, { code, message });
}

function assertOK(resp) {
  assert.equal(resp.status, 'ok', JSON.stringify(resp.error));
}

// Dates revived by the client library become the texts the server sent.
function norm(v) {
  if (v instanceof Date) return v.toISOString().replace('.000Z', 'Z');
  if (Array.isArray(v)) return v.map(norm);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, norm(x)]));
  return v;
}

const normalGenre = (g) => g?.split(';').map((x) => x.trim()).filter(Boolean).join('; ') || undefined;
const hasCover = (s) => s.picture || folderOf(s.path) === folderOf(FOLDER_COVER);
const mtimeNs = (s) => stats[s.path].mtimeNs;

const SONG_KEY_ORDER = [
  'originalYear', 'metadataVersion', 'zerezOdizeCodec', 'zerezOdizeStreamFormat', 'id', 'path', 'title',
  'artist', 'album', 'genre', 'albumId', 'coverArt', 'year', 'track', 'discNumber', 'duration', 'suffix',
  'contentType', 'bitDepth', 'samplingRate', 'bitRate', 'size', 'modified', 'coverPath', 'embeddedCover',
  'parent', 'isDir', 'type', 'artistId', 'created',
];

// The song view of a fixture song: catalog fields, view fields, key order.
function assertSong(got, s) {
  got = norm(got);
  const where = s.path;
  const keys = Object.keys(got);
  const positions = keys.map((k) => SONG_KEY_ORDER.indexOf(k));
  assert.ok(positions.every((p, i) => p >= 0 && (i === 0 || p > positions[i - 1])), `${where}: keys ${keys}`);
  const flac = s.path.endsWith('.flac');
  const expected = {
    metadataVersion: 2,
    zerezOdizeCodec: flac ? 'flac' : 'mp3',
    id: songID(s.path),
    path: s.path,
    title: s.tags.title,
    artist: s.tags.artist,
    album: s.tags.album,
    genre: normalGenre(s.tags.genre),
    albumId: albumID(s.path, s.tags.album),
    coverArt: hasCover(s) ? songID(s.path) : undefined,
    year: s.tags.date ? Number(s.tags.date) : undefined,
    track: s.tags.track ? Number(s.tags.track) : undefined,
    duration: s.seconds,
    suffix: flac ? 'flac' : 'mp3',
    contentType: flac ? 'audio/flac' : 'audio/mpeg',
    samplingRate: 44100,
    size: Number(stats[s.path].size),
    modified: Number(mtimeNs(s)),
    coverPath: folderOf(s.path) === folderOf(FOLDER_COVER) ? FOLDER_COVER : undefined,
    embeddedCover: s.picture ? true : undefined,
    parent: folderID(folderOf(s.path)),
    isDir: false,
    type: 'music',
    artistId: artistID(s.tags.artist),
    created: rfc3339(s.mtime),
  };
  for (const [k, v] of Object.entries(expected)) assert.deepEqual(got[k], v, `${where}: ${k}`);
}

function assertSongs(got, songs) {
  assert.deepEqual(got.map((x) => x.path), songs.map((s) => s.path));
  got.forEach((x, i) => assertSong(x, songs[i]));
}

// The album view without songs.
function subAlbum(a) {
  const o = { id: a.id, name: a.name, artist: a.artist };
  if (a.year) o.year = a.year;
  if (a.genre) o.genre = a.genre;
  if (a.cover) o.coverArt = songID(a.cover.path);
  const newest = a.songs.reduce((m, s) => (s.mtime > m.mtime ? s : m));
  Object.assign(o, {
    songCount: a.songs.length,
    modified: Number(mtimeNs(newest)),
    artistId: artistID(a.artist),
    duration: a.songs.reduce((n, s) => n + s.seconds, 0),
    created: rfc3339(newest.mtime),
  });
  return o;
}

const folderView = (p, cover) => {
  const o = { id: folderID(p), parent: folderID(folderOf(p)), isDir: true, title: path.basename(p), name: path.basename(p) };
  if (cover) o.coverArt = songID(cover.path);
  return o;
};

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'zz-subclient-'));
  music = path.join(root, 'music');
  data = path.join(root, 'data');
  fs.mkdirSync(music);
  fs.mkdirSync(path.join(root, 'work'));
  await makeMusicTree(music, path.join(root, 'work'));
  stats = Object.fromEntries(SONGS.map((s) => [s.path, fs.statSync(path.join(music, s.path), { bigint: true })]));

  const binary = process.env.ZZ_SERVER_BINARY;
  assert.ok(binary, 'ZZ_SERVER_BINARY names the server binary');
  server = new Server(binary, music, data);
  health = await server.start();
  assert.deepEqual(await server.setup(USER, PASSWORD), { ok: true });

  api = new SubsonicAPI({ url: server.url, auth: { username: USER, password: PASSWORD } });
  await waitFor('the first scan', async () => {
    const r = await api.getScanStatus();
    return r.status === 'ok' && !r.scanStatus.scanning && r.scanStatus.count === SONGS.length;
  });
}, { timeout: 120000 });

after(() => {
  server?.kill();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

describe('envelope and folder browsing', { timeout: 30000 }, () => {
  test('ping answers the bare envelope', async () => {
    assert.deepEqual(await api.ping(), {
      status: 'ok', version: '1.16.1', type: 'zerezOdize', serverVersion: health.version, openSubsonic: true,
    });
    const ext = await api.getOpenSubsonicExtensions();
    assert.deepEqual(ext.openSubsonicExtensions, []);
  });

  test('one music folder named Коллекция', async () => {
    const r = await api.getMusicFolders();
    assert.deepEqual(r.musicFolders, { musicFolder: [{ id: 1, name: 'Коллекция' }] });
  });

  test('indexes group the top folders with their covers and list the loose song', async () => {
    const { indexes } = await api.getIndexes();
    const info = await request(server.port, { path: '/api/v1/system/info', headers: { Cookie: server.cookie } });
    assert.equal(info.status, 200);
    const scannedAt = JSON.parse(info.body.toString()).scannedAt;
    assert.equal(indexes.lastModified, Math.floor(Date.parse(scannedAt)));
    assert.equal(indexes.ignoredArticles, '');
    assert.deepEqual(indexes.index, [
      { name: 'A', artist: [folderView('Alpha Band', DAWN)] },
      { name: 'B', artist: [folderView('Beta', VETER)] },
      { name: 'L', artist: [folderView('Lists')] },
      { name: 'N', artist: [folderView('Nested')] },
    ]);
    assertSongs(indexes.child, [LOOSE]);

    const same = await api.getIndexes({ ifModifiedSince: indexes.lastModified });
    assert.deepEqual(same.indexes, { lastModified: indexes.lastModified, ignoredArticles: '' });
    for (const since of [indexes.lastModified - 1, 'abc']) {
      const older = await api.getIndexes({ ifModifiedSince: since });
      assert.deepEqual(older.indexes.index, indexes.index, String(since));
    }
  });

  test('the music directory is "1": top folders with music, then its own songs', async () => {
    const { directory } = await api.getMusicDirectory({ id: '1' });
    assert.equal(directory.id, '1');
    assert.equal(directory.name, 'Коллекция');
    assert.ok(!('parent' in directory));
    assert.deepEqual(directory.child.slice(0, 4), [
      folderView('Alpha Band', DAWN), folderView('Beta', VETER), folderView('Lists'), folderView('Nested'),
    ]);
    assertSongs(directory.child.slice(4), [LOOSE]);
  });

  test('nested folders lead down to their song', async () => {
    let id = folderID('Nested');
    for (const [p, next] of [['Nested', 'Nested/Deeper'], ['Nested/Deeper', 'Nested/Deeper/Inner']]) {
      const { directory } = await api.getMusicDirectory({ id });
      assert.equal(directory.name, path.basename(p));
      assert.equal(directory.parent, folderID(folderOf(p)));
      assert.deepEqual(directory.child, [folderView(next)]);
      id = folderID(next);
    }
    const { directory } = await api.getMusicDirectory({ id });
    assert.equal(directory.parent, folderID('Nested/Deeper'));
    assertSongs(directory.child, [DEEP]);
  });

  test('an album folder and an album identifier both list songs', async () => {
    const folder = await api.getMusicDirectory({ id: folderID('Alpha Band/First Light') });
    assert.equal(folder.directory.name, 'First Light');
    assertSongs(folder.directory.child, [DAWN, NOON]);

    const album = await api.getMusicDirectory({ id: ALBUMS.second.id });
    assert.equal(album.directory.name, 'Second Wind');
    assert.equal(album.directory.parent, '1');
    assertSongs(album.directory.child, [VETER, GUEST]);
  });

  test('a folder without music and an artist identifier are not directories', async () => {
    assertFailure(await api.getMusicDirectory({ id: folderID(EMPTY_FOLDER) }), 70, 'Папка не найдена');
    assertFailure(await api.getMusicDirectory({ id: artistID('Gamma') }), 70, 'Папка не найдена');
  });
});

describe('artists, albums, songs and the user', { timeout: 30000 }, () => {
  test('artists are grouped by letter, counted per album, with their first cover', async () => {
    const { artists } = await api.getArtists();
    const artist = (name, albumCount, cover) => {
      const o = { id: artistID(name), name };
      if (cover) o.coverArt = songID(cover.path);
      o.albumCount = albumCount;
      return o;
    };
    assert.deepEqual(artists, {
      ignoredArticles: '',
      index: [
        { name: 'A', artist: [artist('Alpha Band', 2, DAWN)] },
        { name: 'G', artist: [artist('Gamma', 1), artist('Guest & Friends', 1)] },
        { name: 'Б', artist: [artist('Бета', 1, VETER)] },
        { name: 'Р', artist: [artist(VARIOUS, 1, VETER)] },
      ],
    });
  });

  test('an artist lists its albums by year, a guest the album it sings on', async () => {
    const alpha = await api.getArtist({ id: artistID('Alpha Band') });
    assert.equal(alpha.artist.name, 'Alpha Band');
    assert.equal(alpha.artist.albumCount, 2);
    assert.deepEqual(norm(alpha.artist.album), [subAlbum(ALBUMS.first), subAlbum(ALBUMS.singles)]);

    const guest = await api.getArtist({ id: artistID('Guest & Friends') });
    assert.deepEqual(norm(guest.artist.album), [subAlbum(ALBUMS.second)]);

    assertFailure(await api.getArtist({ id: artistID('Nobody') }), 70, 'Исполнитель не найден');
  });

  test('an album carries its songs in track order', async () => {
    for (const a of Object.values(ALBUMS)) {
      const { album } = await api.getAlbum({ id: a.id });
      const { song: songs, ...rest } = album;
      assert.deepEqual(norm(rest), subAlbum(a), a.name);
      assertSongs(songs, a.songs);
    }
    assertFailure(await api.getAlbum({ id: songID(DAWN.path) }), 70, 'Альбом не найден');
  });

  test('a song by identifier; other identifiers are not songs', async () => {
    for (const s of SONGS) assertSong((await api.getSong({ id: songID(s.path) })).song, s);
    assertFailure(await api.getSong({ id: ALBUMS.first.id }), 70, 'Трек не найден');
  });

  test('the caller sees only its own user record', async () => {
    const expected = {
      username: USER, scrobblingEnabled: false, adminRole: false, settingsRole: false, downloadRole: true,
      uploadRole: false, playlistRole: false, coverArtRole: true, commentRole: false, podcastRole: false,
      streamRole: true, jukeboxRole: false, shareRole: false, videoConversionRole: false, folder: [1],
    };
    assert.deepEqual((await api.getUser()).user, expected);
    assert.deepEqual((await api.getUser({ username: USER })).user, expected);
    assertFailure(await api.getUser({ username: 'Owner' }), 50, 'Можно смотреть только свою учётную запись');
  });
});

describe('lists, search, playlists and status', { timeout: 30000 }, () => {
  const names = (albums) => albums.map((a) => a.name);

  test('album lists in every order, with paging', async () => {
    const list = async (args) => (await api.getAlbumList2(args)).albumList2.album;
    const all = await list({ type: 'alphabeticalByName' });
    assert.deepEqual(norm(all), [ALBUMS.deep, ALBUMS.first, ALBUMS.second, ALBUMS.singles].map(subAlbum));
    assert.deepEqual(names(await list({ type: 'alphabeticalByName', size: 2, offset: 1 })), ['First Light', 'Second Wind']);
    assert.deepEqual(names(await list({ type: 'alphabeticalByName', offset: 4 })), []);
    assert.deepEqual(names(await list({ type: 'newest' })), ['Singles', 'Deep Cuts', 'Second Wind', 'First Light']);
    assert.deepEqual(names(await list({ type: 'alphabeticalByArtist' })), ['First Light', 'Singles', 'Deep Cuts', 'Second Wind']);
    assert.deepEqual(names(await list({ type: 'byYear', fromYear: 2006, toYear: 1990 })), ['Second Wind', 'First Light']);
    assert.deepEqual(names(await list({ type: 'byYear', fromYear: 1990, toYear: 2006 })), ['First Light', 'Second Wind']);
    assert.deepEqual(names(await list({ type: 'byGenre', genre: 'pop' })), ['First Light']);
    assert.deepEqual(names(await list({ type: 'starred' })), []);
    assert.deepEqual((await list({ type: 'random', size: 10 })).map((a) => a.name).sort(), names(all));
  });

  test('album list failures', async () => {
    assertFailure(await api.getAlbumList2({ type: 'Newest' }), 0, 'Такой порядок альбомов не поддерживается');
    assertFailure(await api.getAlbumList2({ type: 'byYear', fromYear: 1990 }), 10, 'Нужны оба года: fromYear и toYear');
    assertFailure(await api.getAlbumList2({ type: 'byGenre' }), 10, 'Не хватает параметра genre');
  });

  test('the first album list form shows albums as directory entries', async () => {
    const { albumList } = await api.getAlbumList({ type: 'alphabeticalByName', size: 1 });
    assert.deepEqual(norm(albumList.album), [{
      id: ALBUMS.deep.id, parent: '1', isDir: true, title: 'Deep Cuts', album: 'Deep Cuts', artist: 'Gamma',
      artistId: artistID('Gamma'), year: 0, genre: '', coverArt: '', songCount: 1, duration: DEEP.seconds,
      created: rfc3339(DEEP.mtime),
    }]);
  });

  test('random songs are distinct songs of the catalog, filtered by genre and years', async () => {
    const ids = async (args) => (await api.getRandomSongs(args)).randomSongs.song.map((s) => s.id);
    const three = await ids({ size: 3 });
    assert.equal(new Set(three).size, 3);
    for (const id of three) assert.ok(SONGS.some((s) => songID(s.path) === id));
    const idSet = (songs) => songs.map((s) => songID(s.path)).sort();
    assert.deepEqual((await ids({ genre: 'JAZZ' })).sort(), idSet([VETER, GUEST]));
    assert.deepEqual((await ids({ fromYear: 2000, toYear: 2010 })).sort(), idSet([VETER, GUEST, LOOSE]));
    assertFailure(await api.getRandomSongs({ fromYear: 2000 }), 10, 'Нужны оба года: fromYear и toYear');
  });

  test('songs by genre in path order, with paging and years', async () => {
    const byGenre = async (args) => (await api.getSongsByGenre(args)).songsByGenre.song;
    assertSongs(await byGenre({ genre: 'ROCK' }), [DAWN, NOON, LOOSE]);
    assertSongs(await byGenre({ genre: 'rock', count: 2 }), [DAWN, NOON]);
    assertSongs(await byGenre({ genre: 'rock', offset: 2 }), [LOOSE]);
    assertSongs(await byGenre({ genre: 'Pop' }), [NOON]);
    assert.deepEqual(await byGenre({ genre: 'jazz', fromYear: 2006, toYear: 2010 }), []);
    assertFailure(await api.getSongsByGenre({ genre: 'jazz', toYear: 2010 }), 10, 'Нужны оба года: fromYear и toYear');
  });

  test('genres merge spellings and count songs and albums', async () => {
    assert.deepEqual((await api.getGenres()).genres, {
      genre: [
        { value: 'Jazz', songCount: 2, albumCount: 1 },
        { value: 'Pop', songCount: 1, albumCount: 1 },
        { value: 'Rock', songCount: 3, albumCount: 2 },
      ],
    });
  });

  test('search3 matches every term across title, artist, album and path', async () => {
    const search = async (args) => norm((await api.search3(args)).searchResult3);
    const ids = (r) => ({ song: r.song.map((s) => s.path), album: r.album.map((a) => a.name), artist: r.artist.map((a) => a.name) });

    const quoted = await search({ query: '"alpha dawn"' });
    assert.deepEqual(ids(quoted), { song: [DAWN.path], album: [], artist: [] });
    assertSong(quoted.song[0], DAWN);

    const alpha = await search({ query: 'alpha' });
    assert.deepEqual(ids(alpha), {
      song: [DAWN.path, NOON.path, LOOSE.path], album: ['First Light', 'Singles'], artist: ['Alpha Band'],
    });
    assert.deepEqual(alpha.album, [subAlbum(ALBUMS.first), subAlbum(ALBUMS.singles)]);
    assert.deepEqual(alpha.artist, [
      { id: artistID('Alpha Band'), name: 'Alpha Band', coverArt: songID(DAWN.path), albumCount: 2 },
    ]);

    assert.deepEqual(ids(await search({ query: 'ВЕТЕР' })), { song: [VETER.path], album: [], artist: [] });
    assert.deepEqual(ids(await search({ query: 'band first' })),
      { song: [DAWN.path, NOON.path], album: ['First Light'], artist: [] });
    assert.deepEqual(ids(await search({ query: 'alpha', songCount: 0 })),
      { song: [], album: ['First Light', 'Singles'], artist: ['Alpha Band'] });
    const everything = await search({ query: '' });
    assert.deepEqual(everything.song.length, SONGS.length);
    assert.deepEqual(everything.album.length, 4);
    assert.deepEqual(everything.artist.length, 5);
    assert.deepEqual(ids(await search({ query: 'nothing-like-this' })), { song: [], album: [], artist: [] });
  });

  test('the playlist with a repeated song and a missing entry', async () => {
    const map = {
      id: playlistID(PLAYLIST), name: 'mix', zerezOdizePath: PLAYLIST, songCount: 3,
      duration: DAWN.seconds * 2 + VETER.seconds, missingCount: 1, readError: '', coverArt: songID(DAWN.path),
      created: rfc3339(fs.statSync(path.join(music, PLAYLIST)).mtimeMs / 1000),
      changed: rfc3339(fs.statSync(path.join(music, PLAYLIST)).mtimeMs / 1000), public: false,
    };
    assert.deepEqual(norm((await api.getPlaylists()).playlists), { playlist: [map] });
    const { playlist } = await api.getPlaylist({ id: map.id });
    const { entry, ...rest } = playlist;
    assert.deepEqual(norm(rest), map);
    assertSongs(entry, [DAWN, VETER, DAWN]);
    assertFailure(await api.getPlaylist({ id: playlistID('Lists/other.m3u8') }), 70, 'Плейлист не найден');
  });

  test('scan status, and the fixed empty answers', async () => {
    assert.deepEqual((await api.getScanStatus()).scanStatus, { scanning: false, count: SONGS.length });
    assert.deepEqual((await api.getStarred2()).starred2, {});
    assert.deepEqual((await api.getStarred()).starred, {});
    assert.deepEqual((await api.getNowPlaying()).nowPlaying, {});
    assert.deepEqual((await api.getTopSongs({ artist: 'Alpha Band' })).topSongs, {});
    assert.deepEqual((await api.getAlbumInfo2({ id: ALBUMS.first.id })).albumInfo, {});
    assertOK(await api.scrobble({ id: songID(DAWN.path) }));
  });
});

describe('audio and pictures', { timeout: 60000 }, () => {
  const bytes = async (res) => Buffer.from(await res.arrayBuffer());
  const fileBytes = (p) => fs.readFileSync(path.join(music, p));
  const JPEG = Buffer.from([0xff, 0xd8, 0xff]);

  test('stream and download serve the stored files whole', async () => {
    for (const [call, s, type, magic] of [
      ['stream', DAWN, 'audio/flac', 'fLaC'],
      ['stream', VETER, 'audio/mpeg', 'ID3'],
      ['download', LOOSE, 'audio/flac', 'fLaC'],
    ]) {
      const res = await api[call]({ id: songID(s.path) });
      assert.equal(res.status, 200, s.path);
      assert.equal(res.headers.get('content-type'), type);
      assert.equal(res.headers.get('access-control-allow-origin'), '*');
      const body = await bytes(res);
      assert.equal(body.subarray(0, magic.length).toString('latin1'), magic);
      assert.ok(body.equals(fileBytes(s.path)), `${call} ${s.path}: ${body.length} bytes`);
    }
  });

  test('stream needs an existing song', async () => {
    const res = await api.stream({ id: ALBUMS.first.id });
    assert.equal(res.status, 404);
    assertFailure(await restJSON('stream', credentials()), 10, 'Не хватает параметра id');
  });

  test('cover art: the folder image, and the embedded picture extracted once', async () => {
    const folder = await api.getCoverArt({ id: songID(DAWN.path), size: 64 });
    assert.equal(folder.status, 200);
    assert.equal(folder.headers.get('content-type'), 'image/jpeg');
    assert.ok((await bytes(folder)).equals(fileBytes(FOLDER_COVER)));

    const embedded = await api.getCoverArt({ id: songID(VETER.path) });
    assert.equal(embedded.status, 200);
    assert.equal(embedded.headers.get('content-type'), 'image/jpeg');
    const picture = await bytes(embedded);
    assert.ok(picture.subarray(0, 3).equals(JPEG));
    const cached = path.join(data, 'covers', `${songID(VETER.path)}-${mtimeNs(VETER)}.jpg`);
    assert.ok(fs.readFileSync(cached).equals(picture));

    // Album, artist and folder identifiers resolve to the same song.
    for (const id of [ALBUMS.second.id, artistID('Бета'), folderID('Beta')]) {
      const res = await api.getCoverArt({ id });
      assert.equal(res.status, 200, id);
      assert.ok((await bytes(res)).equals(picture), id);
    }
  });

  test('cover art for a song without a picture is not found', async () => {
    const res = await api.getCoverArt({ id: songID(DEEP.path) });
    assert.equal(res.status, 404);
    assert.equal(await res.text(), '404 page not found\n');
  });
});

describe('XML answers', { timeout: 60000 }, () => {
  const raw = async (endpoint, params, format) => {
    const res = await api.custom(endpoint, { ...params, ...(format ? { f: format } : {}) });
    assert.equal(res.status, 200);
    return { type: res.headers.get('content-type'), text: await res.text() };
  };
  const xml = async (endpoint, params = {}) => {
    const r = await raw(endpoint, params, 'xml');
    assert.equal(r.type, 'text/xml; charset=utf-8');
    return r.text;
  };

  test('getMusicFolders in XML, character for character', async () => {
    assert.equal(await xml('getMusicFolders'),
      `${XML_DECLARATION}<subsonic-response xmlns="${XMLNS}" openSubsonic="true" serverVersion="${health.version}" ` +
      'status="ok" type="zerezOdize" version="1.16.1"><musicFolders><musicFolder id="1" name="Коллекция"/>' +
      '</musicFolders></subsonic-response>');
  });

  test('every answer carries in XML what it carries in JSON', async () => {
    const calls = [
      ['ping.view', {}],
      ['getIndexes.view', {}],
      ['getMusicDirectory.view', { id: '1' }],
      ['getMusicDirectory.view', { id: folderID('Alpha Band/First Light') }],
      ['getArtists.view', {}],
      ['getArtist.view', { id: artistID('Alpha Band') }],
      ['getAlbum.view', { id: ALBUMS.second.id }],
      ['getSong.view', { id: songID(GUEST.path) }],
      ['getAlbumList.view', { type: 'newest' }],
      ['getAlbumList2.view', { type: 'alphabeticalByName' }],
      ['getSongsByGenre.view', { genre: 'rock' }],
      ['getGenres.view', {}],
      ['search3.view', { query: 'alpha' }],
      ['getPlaylists.view', {}],
      ['getPlaylist.view', { id: playlistID(PLAYLIST) }],
      ['getScanStatus.view', {}],
      ['getUser.view', {}],
      ['getStarred2.view', {}],
      ['getSong.view', { id: 'missing' }],
      ['getUser.view', { username: 'someone' }],
    ];
    for (const [endpoint, params] of calls) {
      const json = parseJSONText((await raw(endpoint, params)).text)['subsonic-response'];
      const tree = parseXML(await xml(endpoint, params));
      assert.equal(tree.name, 'subsonic-response');
      const diff = xmlDiffersFrom(tree, json, endpoint, [['xmlns', XMLNS]]);
      assert.equal(diff, null, `${endpoint} ${JSON.stringify(params)}`);
    }
  });

  test('large numbers, escaping, character data and scalar lists', async () => {
    const guest = await xml('getSong', { id: songID(GUEST.path) });
    assert.ok(guest.includes(` modified="${mtimeNs(GUEST)}"`), 'nanosecond times digit for digit');
    assert.ok(guest.includes(' artist="Guest &amp; Friends"'));
    assert.ok(guest.includes(' title="Guest &lt;Song&gt;"'));
    const json = await raw('getSong', { id: songID(GUEST.path) });
    assert.ok(json.text.includes(`"modified":${mtimeNs(GUEST)}`));

    const genres = await xml('getGenres');
    assert.ok(genres.includes('<genres><genre albumCount="1" songCount="2">Jazz</genre>'), genres);
    assert.ok((await xml('getUser')).includes('<folder>1</folder></user>'));

    const song = child(parseXML(await xml('getSong', { id: songID(VETER.path) })), 'song');
    assert.equal(attr(song, 'title'), 'Ветер');
    assert.equal(attr(song, 'isDir'), 'false');
    assert.equal(attr(song, 'embeddedCover'), 'true');
  });

  test('empty maps close themselves, empty lists leave an empty element', async () => {
    assert.ok((await xml('getStarred2')).endsWith('<starred2/></subsonic-response>'));
    const none = await xml('search3', { query: 'nothing-like-this' });
    assert.ok(none.endsWith('<searchResult3></searchResult3></subsonic-response>'), none);
    const ext = await rest('getOpenSubsonicExtensions.view');
    assert.equal(ext.status, 200);
    assert.match(ext.body.toString(), /<subsonic-response [^>]*status="ok"[^>]*><\/subsonic-response>$/);
  });

  test('random songs in XML', async () => {
    const tree = parseXML(await xml('getRandomSongs', { size: 2 }));
    const songs = childrenNamed(child(tree, 'randomSongs'), 'song');
    assert.equal(songs.length, 2);
    for (const s of songs) assert.ok(SONGS.some((x) => songID(x.path) === attr(s, 'id')));
  });

  test('failures in XML still answer status 200', async () => {
    const tree = parseXML(await xml('getAlbum', { id: 'nothing' }));
    assert.equal(attr(tree, 'status'), 'failed');
    assert.deepEqual(child(tree, 'error'),
      { name: 'error', attrs: [['code', '70'], ['message', 'Альбом не найден']], children: [], text: '' });
  });

  test('only f=json and f=jsonp choose JSON', async () => {
    const json = await raw('getGenres', {}, 'json');
    const jsonp = await raw('getGenres', {}, 'jsonp');
    assert.equal(jsonp.type, 'application/json; charset=utf-8');
    assert.equal(jsonp.text, json.text);
    for (const f of ['JSON', 'xml', 'yaml']) {
      const r = await raw('getGenres', {}, f);
      assert.equal(r.type, 'text/xml; charset=utf-8', f);
      assert.ok(r.text.startsWith(XML_DECLARATION));
    }
  });
});

describe('request frame', { timeout: 30000 }, () => {
  test('credential and parameter failures, in order', async () => {
    const auth = credentials();
    const cases = [
      ['getLyrics', auth, 0, 'Метод пока не реализован'],
      ['search2', auth, 0, 'Метод пока не реализован'],
      ['Ping', auth, 0, 'Метод пока не реализован'],
      ['.view', auth, 0, 'Метод пока не реализован'],
      ['getLyrics', { t: auth.t, s: auth.s }, 10, 'Не хватает параметра u'],
      ['ping', { u: USER }, 10, 'Не хватает параметров t и s'],
      ['ping', { u: USER, t: auth.t }, 10, 'Не хватает параметров t и s'],
      ['ping', { u: USER, p: PASSWORD }, 42, PASSWORD_REFUSED],
      ['ping', { u: USER, p: `enc:${Buffer.from(PASSWORD).toString('hex')}` }, 42, PASSWORD_REFUSED],
      ['ping', { ...auth, t: md5(`wrong${auth.s}`) }, 40, 'Неверные данные входа'],
      ['ping', { ...auth, u: 'someone' }, 40, 'Неверные данные входа'],
      ['getSong', auth, 10, 'Не хватает параметра id'],
      ['getSong.view', { ...auth, id: '' }, 10, 'Не хватает параметра id'],
      ['getCoverArt', auth, 10, 'Не хватает параметра id'],
      ['getTopSongs', auth, 10, 'Не хватает параметра artist'],
      ['getSongsByGenre', auth, 10, 'Не хватает параметра genre'],
      ['getPlaylist', auth, 10, 'Не хватает параметра id'],
    ];
    for (const [endpoint, params, code, message] of cases) {
      const resp = await restJSON(endpoint, params);
      assert.equal(resp.version, '1.16.1');
      assert.equal(resp.openSubsonic, true);
      assert.deepEqual(resp.error, { code, message }, `${endpoint} ${JSON.stringify(params)}`);
      assert.equal(resp.status, 'failed');
    }
  });

  test('a right token wins over a wrong password; the client with a wrong password is refused', async () => {
    assertOK(await restJSON('ping', { ...credentials(), p: 'wrong' }));
    assertOK(await restJSON('ping.view', credentials()));
    const wrong = new SubsonicAPI({ url: server.url, auth: { username: USER, password: 'not-the-password' } });
    assertFailure(await wrong.ping(), 40, 'Неверные данные входа');
  });

  test('credentials in a form body are served like a query string', async () => {
    const post = new SubsonicAPI({ url: server.url, auth: { username: USER, password: PASSWORD }, post: true });
    const viaPost = await post.getAlbum({ id: ALBUMS.first.id });
    assertOK(viaPost);
    assert.deepEqual(norm(viaPost), norm(await api.getAlbum({ id: ALBUMS.first.id })));

    // Body values come before those of the query string.
    const body = new URLSearchParams({ ...credentials(), id: songID(NOON.path), f: 'json' }).toString();
    const r = await rest('getSong', { id: songID(DAWN.path) }, {
      method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
    });
    assert.equal(r.status, 200);
    assertSong(JSON.parse(r.body.toString())['subsonic-response'].song, NOON);

    // A body of another type is not read.
    const plain = await rest('ping', { f: 'json' }, { method: 'POST', body, headers: { 'Content-Type': 'text/plain' } });
    assertFailure(JSON.parse(plain.body.toString())['subsonic-response'], 10, 'Не хватает параметра u');
  });

  test('a form body over 64 KiB is refused in plain text', async () => {
    const body = `${new URLSearchParams(credentials())}&pad=${'a'.repeat(65536)}`;
    const r = await rest('ping', {}, { method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.equal(r.status, 400);
    assert.equal(r.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(r.body.toString(), 'Invalid request\n');
  });

  test('fifteen refused tokens lock one address out, and only that one', async () => {
    const from = '127.0.0.2';
    for (let n = 1; n <= 15; n++) {
      const resp = await restJSON('ping', { ...credentials('wrong-password') }, { localAddress: from });
      assertFailure(resp, 40, 'Неверные данные входа');
    }
    for (const params of [{ ...credentials(), f: 'json' }, { f: 'json' }]) {
      const r = await rest('ping', params, { localAddress: from });
      assert.equal(r.status, 429);
      assert.equal(r.headers['content-type'], 'text/plain; charset=utf-8');
      assert.equal(r.body.toString(), 'Too many attempts\n');
    }
    const ext = await restJSON('getOpenSubsonicExtensions', {}, { localAddress: from });
    assert.deepEqual(ext.openSubsonicExtensions, []);
    assertOK(await restJSON('ping', credentials()));
  });
});

test('the server stops on SIGTERM with status 0', { timeout: 30000 }, async () => {
  assert.deepEqual(await server.stop(20000), { code: 0, signal: null });
});
