// The collection behind the folder and library view tests, shared by both
// files so that its one slow first scan (some 1,300 files through ffprobe) is
// paid once and kept in build/web-fixtures/data/library.
//
// Four encoded files; everything else is hard links of the first, which has
// no album tag, so each folder it is linked into becomes an album named after
// that folder. Albums: the big folder, Rock/Band/1975, Rock/Band/Live,
// Rock/Другие, 30 "Архив" folders, the markup folder, the long name and 45
// "Альбомы" folders: 81 in all.
import { createAccount, musicTree, startServer, waitScan } from './harness.mjs';

export const BIG = 'Большая папка';
export const BIG_SONGS = 1200;
// Path components cannot hold "/", so the folder and file names carry tags
// that need no closing one.
export const MARKUP_FOLDER = '<img src=x onerror=alert(3)>Папка & <b>ещё';
export const MARKUP_TITLE = '<img src=x onerror=alert(1)>Заголовок';
export const MARKUP_ARTIST = '<script>alert(2)</script>Автор';
export const MARKUP_ALBUM = '<b>Альбом</b> <u>с тегами</u>';
export const MARKUP_PLAYLIST = '<i>Плейлист';
export const LONG_FOLDER = 'Очень длинное название папки с музыкой, чтобы проверить многоточие в дереве и в карточках';
export const ALBUM_COUNT = 81;

const base = `${BIG}/0001.flac`;
const pad = (n, width) => String(n).padStart(width, '0');

export async function libraryTree() {
  const songs = [
    { path: base, seconds: 1 },
    { path: 'Rock/Band/1975/01 Утро.flac', seconds: 100, tags: { title: 'Утро', artist: 'Группа', album: 'Год 1975', date: '1975', track: '1' } },
    { path: 'Rock/Band/1975/02 Вечер.flac', seconds: 130, tags: { title: 'Вечер', artist: 'Группа', album: 'Год 1975', date: '1975', track: '2' } },
    { path: `${MARKUP_FOLDER}/01.flac`, seconds: 1, tags: { title: MARKUP_TITLE, artist: MARKUP_ARTIST, album: MARKUP_ALBUM } },
  ];
  const links = [];
  for (let i = 2; i <= BIG_SONGS; i++) links.push({ from: base, to: `${BIG}/${pad(i, 4)}.flac` });
  links.push({ from: base, to: 'Rock/Band/Live/01 Live.flac' });
  links.push({ from: base, to: 'Rock/Другие/01.flac' });
  for (let i = 1; i <= 30; i++) links.push({ from: base, to: `Архив ${pad(i, 2)}/01.flac` });
  links.push({ from: base, to: `${LONG_FOLDER}/01.flac` });
  for (let i = 1; i <= 45; i++) links.push({ from: base, to: `Альбомы/Альбом ${pad(i, 2)}/01.flac` });
  return musicTree('library', songs, {
    links,
    files: {
      'Rock/Band/1975/mix.m3u': '#EXTM3U\n01 Утро.flac\n02 Вечер.flac\nпропавший.flac\n',
      'Rock/Band/1975/empty.m3u': '',
      [`${MARKUP_FOLDER}/${MARKUP_PLAYLIST}.m3u`]: '01.flac\n',
    },
  });
}

// The server on that collection, its data directory kept between runs. The
// first scan of a fresh data directory takes minutes here, longer than the
// harness waits by default, so the account is made and the scan awaited here.
export async function libraryServer() {
  const server = await startServer({ music: await libraryTree(), keepData: 'library', setup: false });
  await createAccount(server);
  await waitScan(server, 20 * 60000);
  return server;
}

// Every folder listing the page asked for, as { path, offset, size }.
export function folderRequests(seen) {
  return seen.filter((r) => r.path.startsWith('/api/v1/folders?')).map((r) => {
    const query = new URL(r.url).searchParams;
    return { path: query.get('path'), offset: Number(query.get('offset') || 0), size: Number(query.get('size')) };
  });
}
