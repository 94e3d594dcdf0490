// The small collection behind the look, dock and accessibility tests: one
// album of 1977 with long Cyrillic names (for ellipsis and wrapping) and a
// song long enough to keep playing through a sleep-timer run.
import { musicTree, startServer } from './harness.mjs';

export const ARTIST = 'Ансамбль электронной музыки имени долгих зимних вечеров';
export const ALBUM = 'Песни о том, как осень переходит в зиму, а зима — в весну';
export const FOLDER = `${ARTIST}/${ALBUM}`;
export const LONG_TITLE = 'Очень длинное название композиции, которое не помещается ни в одну строку плеера';

const tags = (title, track) => ({ title, artist: ARTIST, album: ALBUM, date: '1977', track: String(track) });

export async function lookServer() {
  const music = await musicTree('look', [
    { path: `${FOLDER}/01 Длинная.mp3`, seconds: 240, tags: tags(LONG_TITLE, 1), picture: '0x87522e' },
    { path: `${FOLDER}/02 Вторая.mp3`, seconds: 30, tags: tags('Вторая', 2) },
    { path: `${FOLDER}/03 Третья.flac`, seconds: 3, tags: tags('Третья', 3) },
  ]);
  return startServer({ music });
}
