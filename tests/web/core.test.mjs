// The page-free rules of web/core.js, loaded the way the page loads them: as a
// classic script, here in a fresh node:vm context.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';
import { ROOT } from './harness.mjs';

function loadCore() {
  const source = fs.readFileSync(path.join(ROOT, 'web', 'core.js'), 'utf8');
  // A top-level const is not a property of the context; the trailing
  // expression hands the object out. Its lists belong to that context, so
  // tests spread them into this one before deep comparisons.
  return vm.runInContext(`${source}\n;MusicCore`, vm.createContext({}), { filename: 'core.js' });
}

const MusicCore = loadCore();

describe('player rules', () => {
  test('time: whole seconds as minutes and two-digit seconds, no hours', () => {
    const cases = [
      [0, '0:00'],
      [59.9, '0:59'],
      [61, '1:01'],
      [600, '10:00'],
      [3600, '60:00'],
      [7322, '122:02'],
      [undefined, '0:00'],
      [null, '0:00'],
      [NaN, '0:00'],
      [Infinity, '0:00'],
      [-5, '0:00'],
      ['75', '1:15'],
      ['abc', '0:00'],
    ];
    for (const [input, expected] of cases) assert.equal(MusicCore.time(input), expected, `time(${input})`);
  });

  test('format and stream: converted ALAC asks for FLAC, everything else streams as stored', () => {
    const cases = [
      [{ id: 's-1', suffix: 'm4a', zerezOdizeCodec: 'alac', zerezOdizeStreamFormat: 'flac' }, 'ALAC → FLAC', '/api/v1/stream?id=s-1&format=flac'],
      [{ id: 's-2', suffix: 'mp3', zerezOdizeCodec: 'mp3' }, 'MP3', '/api/v1/stream?id=s-2'],
      [{ id: 's-3', suffix: 'm4a', zerezOdizeCodec: 'alac' }, 'M4A', '/api/v1/stream?id=s-3'],
      [{ id: 's-4', suffix: 'm4a', zerezOdizeCodec: 'aac', zerezOdizeStreamFormat: 'flac' }, 'M4A', '/api/v1/stream?id=s-4'],
      [{ id: 'a b&c=d/é' }, '', '/api/v1/stream?id=a%20b%26c%3Dd%2F%C3%A9'],
    ];
    for (const [song, label, address] of cases) {
      assert.equal(MusicCore.format(song), label, JSON.stringify(song));
      assert.equal(MusicCore.stream(song), address, JSON.stringify(song));
    }
  });

  test('next: the following entry, wrapping only with repeat', () => {
    const cases = [
      [[0, 3, false], 1],
      [[1, 3, false], 2],
      [[2, 3, false], -1],
      [[2, 3, true], 0],
      [[0, 1, true], 0],
      [[0, 0, true], -1],
      [[-1, 0, false], -1],
      [[-1, 2, false], 0],
    ];
    for (const [args, expected] of cases) assert.equal(MusicCore.next(...args), expected, `next(${args})`);
  });

  test('shuffled: the current song first, every song once, Fisher–Yates over the rest', () => {
    const songs = ['a', 'b', 'c', 'd', 'e'];
    // Random numbers are taken from the last position down: i = 3, 2, 1 over
    // the four songs left after "c".
    const draws = [0, 0.99, 0.5];
    const random = () => draws.shift();
    const result = [...MusicCore.shuffled(songs, 2, random)];
    // rest [a b d e]: i=3 j=0 → [e b d a]; i=2 j=2 → same; i=1 j=1 → same
    assert.deepEqual(result, ['c', 'e', 'b', 'd', 'a']);
    assert.deepEqual(draws, []);
    assert.deepEqual(songs, ['a', 'b', 'c', 'd', 'e'], 'the queue itself is left alone');

    const none = [...MusicCore.shuffled(['a', 'b', 'c'], -1, () => 0)];
    // i=2 j=0 → [c b a]; i=1 j=0 → [b c a]
    assert.deepEqual(none, ['b', 'c', 'a']);

    for (let round = 0; round < 50; round += 1) {
      const list = Array.from({ length: 12 }, (_, i) => ({ id: i }));
      const current = round % 12;
      const mixed = MusicCore.shuffled(list, current);
      assert.equal(mixed[0], list[current]);
      assert.deepEqual(new Set(mixed), new Set(list));
      assert.equal(mixed.length, list.length);
    }
    assert.equal(MusicCore.shuffled([], 0, () => 0).length, 0);
  });
});

describe('themes by era', () => {
  test('era: the decade of the music picks the character', () => {
    const cases = [
      [0, 'studio'],
      [undefined, 'studio'],
      [1890, 'velvet'],
      [1969, 'velvet'],
      [1970, 'groove'],
      [1979, 'groove'],
      [1980, 'signal'],
      [1989, 'signal'],
      [1990, 'chrome'],
      [2009, 'chrome'],
      [2010, 'studio'],
      [2024, 'studio'],
    ];
    for (const [year, expected] of cases) assert.equal(MusicCore.era(year), expected, `era(${year})`);
  });
});

describe('Cast queue rules', () => {
  // The queue rules resolve addresses with URL, which a bare context lacks.
  const core = vm.runInContext(
    `${fs.readFileSync(path.join(ROOT, 'web', 'core.js'), 'utf8')}\n;MusicCore`,
    vm.createContext({ URL }),
    { filename: 'core.js' },
  );
  const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
  const sent = {
    contentId: '/api/v1/cast/media?ticket=t&id=s-1',
    contentType: 'audio/flac',
    duration: 200,
    metadata: { title: 'Дом', artist: 'Группа', images: [{ url: '/api/v1/cast/media?ticket=t&kind=cover&id=s-1' }] },
    customData: { mediaId: 's-1', song: { id: 's-1' } },
  };

  test('absoluteQueue: media and picture addresses on the origin, the rest untouched', () => {
    const items = [{ autoplay: true, preloadTime: 5, media: sent }, { media: { contentId: '/x?id=2', metadata: { title: 'Без обложки' } } }];
    const result = plain(core.absoluteQueue(items, 'https://music.example:8443'));
    assert.equal(result[0].media.contentId, 'https://music.example:8443/api/v1/cast/media?ticket=t&id=s-1');
    assert.equal(result[0].media.metadata.images[0].url, 'https://music.example:8443/api/v1/cast/media?ticket=t&kind=cover&id=s-1');
    assert.deepEqual({ ...result[0], media: { ...result[0].media, contentId: sent.contentId, metadata: sent.metadata } }, plain(items[0]));
    assert.deepEqual(result[1].media, { contentId: 'https://music.example:8443/x?id=2', metadata: { title: 'Без обложки' } });
    assert.equal(sent.contentId, '/api/v1/cast/media?ticket=t&id=s-1', 'the items given are not changed');
  });

  test('mergeMedia: sparse reports add to what is known, another content replaces it', () => {
    const other = { contentId: '/api/v1/cast/media?ticket=t&id=s-2', metadata: { title: 'Другая' } };
    const cases = [
      ['nothing new', sent, undefined, sent],
      ['nothing old', undefined, other, other],
      ['a different content id', sent, other, other],
      ['only the content id', sent, { contentId: sent.contentId }, sent],
      ['no content id at all', sent, { duration: 201 }, { ...sent, duration: 201 }],
      ['a new title keeps the artist and pictures', sent, { contentId: sent.contentId, metadata: { title: 'Дом (live)' } },
        { ...sent, metadata: { ...sent.metadata, title: 'Дом (live)' } }],
      ['custom data merged key by key', sent, { customData: { year: 1999 } }, { ...sent, customData: { ...sent.customData, year: 1999 } }],
      ['metadata where there was none', { contentId: 'a' }, { metadata: { title: 'T' } }, { contentId: 'a', metadata: { title: 'T' } }],
    ];
    for (const [name, old, incoming, expected] of cases) assert.deepEqual(plain(core.mergeMedia(old, incoming)), plain(expected), name);
  });

  test('mergeQueue: receiver order, each item over the known one with its id', () => {
    const existing = [
      { itemId: 1, media: sent },
      { itemId: 2, media: { contentId: 'b', metadata: { title: 'Второй' } } },
      { itemId: 3, media: { contentId: 'c', metadata: { title: 'Третий' } } },
    ];
    const incoming = [
      { itemId: 3, media: { contentId: 'c' } },
      { itemId: 1, orderId: 7 },
      { itemId: 4, media: { contentId: 'd', metadata: { title: 'Новый' } } },
    ];
    assert.deepEqual(plain(core.mergeQueue(existing, incoming)), [
      { itemId: 3, media: { contentId: 'c', metadata: { title: 'Третий' } } },
      { itemId: 1, orderId: 7, media: sent },
      { itemId: 4, media: { contentId: 'd', metadata: { title: 'Новый' } } },
    ]);
    assert.deepEqual(plain(core.mergeQueue([], incoming)), plain(incoming));
  });
});
