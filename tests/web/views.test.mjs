// The album grid, album and playlist pages and the search against the real
// server: paging, heroes, playing, playlist notes, the search timer and late
// answers, marks of the playing song, markup in tags, and screenshots.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { apiAs, assertClean, launch, openPage, requests, screenshot, sleep } from './harness.mjs';
import {
  ALBUM_COUNT, LONG_FOLDER, MARKUP_ALBUM, MARKUP_ARTIST, MARKUP_FOLDER, MARKUP_TITLE, libraryServer,
} from './library-fixture.mjs';

let server;
let browser;
let albums;

before(async () => {
  server = await libraryServer();
  browser = await launch();
  albums = (await apiAs(server, server.cookie, '/api/v1/albums?size=500')).body.albums;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const albumId = (name) => albums.find((a) => a.name === name).id;

async function withPage(options, body) {
  const { context, page } = await openPage(browser, server, options);
  try {
    await body(page);
    assertClean(page);
  } finally {
    await context.close();
  }
}

const searches = (page) => requests(page).filter((r) => r.path.startsWith('/api/v1/search?'))
  .map((r) => Object.fromEntries(new URL(r.url).searchParams));

async function waitUntil(check, what) {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await sleep(25);
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('the album grid shows 80 albums, and "Ещё альбомы" brings the rest and goes away', async () => {
  await withPage({ hash: 'albums' }, async (page) => {
    const cards = page.locator('.album-grid .album-card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), 80);
    assert.equal(await page.locator('.albums-hero .eyebrow').textContent(), 'КОЛЛЕКЦИЯ, КОТОРУЮ ТЫ СОБРАЛ');
    assert.equal(await page.locator('.albums-hero h1').textContent(), 'Каждый альбом — целый мир.');
    assert.equal(await page.locator('.albums-hero .hero-line').textContent(), `${ALBUM_COUNT} альбомов. От первой до последней ноты.`);
    assert.equal(await page.locator('.section-heading .count').textContent(), String(ALBUM_COUNT));
    const more = page.getByRole('button', { name: 'Ещё альбомы' });
    await more.click();
    await waitUntil(async () => (await cards.count()) === ALBUM_COUNT, '81 cards');
    assert.ok(await more.isHidden());
    assert.deepEqual(
      requests(page).filter((r) => r.path.startsWith('/api/v1/albums')).map((r) => r.path),
      ['/api/v1/albums?size=80', '/api/v1/albums?size=80&offset=80'],
    );
    // Every album shows once, in the server's order.
    assert.deepEqual(await page.locator('.album-card .card-title').allTextContents(), albums.map((a) => a.name));
  });
});

test('an album: hero with year, details with rounded minutes, and "Слушать" plays from the first song', async () => {
  const album = (await apiAs(server, server.cookie, '/api/v1/album?id=' + albumId('Год 1975'))).body;
  // 100 + 130 seconds: 3.83 minutes, shown rounded, not cut.
  assert.deepEqual(album.song.map((s) => s.duration), [100, 130]);
  await withPage({ hash: 'album?id=' + album.id }, async (page) => {
    await page.locator('.detail-hero').waitFor();
    assert.equal(await page.locator('.detail-hero .eyebrow').textContent(), 'АЛЬБОМ · 1975');
    assert.equal(await page.locator('.detail-hero h1').textContent(), 'Год 1975');
    assert.equal(await page.locator('.detail-hero .hero-line').textContent(), 'Группа · 2 треков · 4 мин');
    assert.equal(await page.locator('.detail-hero select').count(), 1, 'appearance selector');
    assert.deepEqual(await page.locator('#breadcrumbs > *').allTextContents(), ['Альбомы', 'Год 1975']);
    assert.equal(await page.locator('#breadcrumbs a').getAttribute('href'), '#albums');
    assert.equal(await page.getByRole('region', { name: 'Композиции' }).locator('.track-row').count(), 2);

    await page.getByRole('button', { name: 'Слушать' }).click();
    await waitUntil(() => page.evaluate(() => $('audio').src.includes('/api/v1/stream')), 'playback');
    assert.ok((await page.evaluate(() => $('audio').src)).includes(encodeURIComponent(album.song[0].id)));
    await page.locator(`#view .track-row.active[data-id="${album.song[0].id}"]`).waitFor();
  });
});

test('playlists: a note for the missing entry, a disabled "Слушать" when empty, and back to the folder they came from', async () => {
  await withPage({ hash: 'folders?' + new URLSearchParams({ path: 'Rock/Band/1975' }) }, async (page) => {
    await page.locator('.playlist-card', { hasText: 'mix.m3u' }).click();
    await page.locator('.detail-hero').waitFor();
    assert.match(page.url(), /#playlist\?id=p-[0-9a-f]{32}&parent=Rock%2FBand%2F1975$/);
    assert.equal(await page.locator('.detail-hero .eyebrow').textContent(), 'ПЛЕЙЛИСТ');
    assert.equal(await page.locator('.detail-hero h1').textContent(), 'mix');
    assert.equal(await page.locator('.detail-hero .hero-line').textContent(), 'Файловый плейлист · 2 треков · 4 мин');
    assert.equal(await page.locator('.detail-hero select').count(), 0);
    const region = page.getByRole('region', { name: 'Композиции' });
    assert.equal(await region.locator('.playlist-note').textContent(), 'Недоступных записей: 1');
    assert.ok(await region.evaluate((r) => r.firstElementChild.matches('.playlist-note') && r.lastElementChild.matches('.track-list')));
    assert.equal(await page.locator('#breadcrumbs a').getAttribute('href'), '#folders?path=Rock%2FBand%2F1975');

    await page.locator('#back').click();
    await page.waitForURL(/#folders\?path=Rock%2FBand%2F1975$/);
    await page.locator('.folder-tree [aria-current]', { hasText: '1975' }).waitFor();

    await page.locator('.playlist-card', { hasText: 'empty.m3u' }).click();
    await page.locator('.detail-hero h1', { hasText: 'empty' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Слушать' }).isDisabled());
    assert.equal(await page.locator('.detail-hero .hero-line').textContent(), 'Файловый плейлист · 0 треков · 0 мин');
    assert.equal(await page.locator('.track-row').count(), 0);
    assert.equal(await page.locator('.playlist-note').count(), 0);
  });
});

describe('search', () => {
  test('typing quickly sends one request, 250 ms after the last key', async () => {
    await withPage({ hash: 'search' }, async (page) => {
      await page.locator('#searchResults').waitFor();
      assert.equal(await page.locator('#searchResults').textContent(), 'Ищи по названиям, тегам и настоящим путям.');
      assert.ok(await page.evaluate(() => document.activeElement === $('collectionSearch')));
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      for (const key of '1975') {
        await page.keyboard.type(key);
        await page.clock.runFor(200);
      }
      await page.clock.runFor(49);
      assert.deepEqual(searches(page), []);
      await page.clock.runFor(1);
      await page.locator('#searchResults .section-heading').first().waitFor();
      assert.deepEqual(searches(page), [{ q: '1975', size: '100' }]);
    });
  });

  test('an answer for an older text never replaces the newer one', async () => {
    await withPage({ hash: 'search' }, async (page) => {
      let held;
      await page.route('**/api/v1/search?*', (route) => {
        if (new URL(route.request().url()).searchParams.get('q') === 'Band') held = route;
        else route.continue();
      });
      const field = page.locator('#collectionSearch');
      await field.fill('Band');
      await waitUntil(() => held, 'the held request');
      assert.equal(await page.locator('#searchResults').textContent(), 'Ищем…');
      await field.fill('Band/1975');
      const folders = page.locator('#searchResults .folder-card');
      await folders.first().waitFor();
      const answer = page.waitForResponse((r) => r.url().includes('q=Band&'));
      await held.continue();
      await answer;
      await sleep(200);
      assert.deepEqual(await folders.locator('.card-title').allTextContents(), ['1975']);
      assert.equal(await page.locator('#searchResults .track-row').count(), 2);
    });
  });

  test('groups in order, the notices for nothing, for too much and for an empty field, Ctrl+K and text already typed', async () => {
    await withPage({ hash: 'albums' }, async (page) => {
      await page.locator('.album-grid').waitFor();
      await page.evaluate(() => { $('collectionSearch').value = '1975'; });
      await page.keyboard.press('Control+KeyK');
      await page.waitForURL(/#search$/);
      const results = page.locator('#searchResults');
      await results.locator('.section-heading').first().waitFor();
      assert.deepEqual(await results.locator('.section-heading').evaluateAll((hs) => hs.map((h) => h.firstChild.textContent)),
        ['Папки', 'Альбомы', 'Треки']);
      assert.deepEqual(await results.locator('.folder-card .card-title').allTextContents(), ['1975']);
      assert.deepEqual(await results.locator('.album-card .card-title').allTextContents(), ['Год 1975']);
      assert.equal(await results.locator('.track-row').count(), 2);
      assert.equal(await results.locator('.search-note').count(), 0);

      const field = page.locator('#collectionSearch');
      for (const [text, shown] of [
        ['ничего такого нет', 'Ничего не нашлось. Попробуй другое название.'],
        ['   ', 'Введи название или исполнителя.'],
      ]) {
        await field.fill(text);
        await results.getByText(shown).waitFor();
      }
      await field.fill('flac');
      await results.locator('.search-note').waitFor();
      assert.equal(await results.locator('.search-note').textContent(), 'Показаны первые 100 совпадений каждого типа. Уточни запрос.');
      // Rows past the first screen follow in idle time.
      await results.locator('.track-row').nth(99).waitFor();
      assert.equal(await results.locator('.track-row').count(), 100);
      assert.deepEqual(searches(page).map((s) => s.q), ['1975', 'ничего такого нет', 'flac']);
    });
  });
});

test('search results past those drawn with the answer follow in order, play from their place and are marked', async () => {
  await withPage({ hash: 'search' }, async (page) => {
    const results = page.locator('#searchResults');
    const field = page.locator('#collectionSearch');
    const answered = page.waitForResponse((r) => r.url().includes('/api/v1/search?'));
    await field.fill('Альбом');
    const { folders, albums: found, songs } = await (await answered).json();
    assert.ok(folders.length + found.length + songs.length > 100, 'more results than one screen');
    const rows = results.locator('.track-row');
    await rows.nth(songs.length - 1).waitFor();
    assert.deepEqual(await results.locator('.folder-card .card-title').allTextContents(), folders.map((f) => f.name));
    assert.deepEqual(await results.locator('.album-card .card-title').allTextContents(), found.map((a) => a.name));
    assert.deepEqual(await rows.evaluateAll((all) => all.map((r) => [r.dataset.id, r.querySelector('.num').textContent])),
      songs.map((song, i) => [song.id, String(i + 1)]));
    assert.deepEqual(await results.locator('.section-heading .count').allTextContents(),
      [folders.length, found.length, songs.length].map(String));

    const last = songs.at(-1);
    await rows.last().click();
    await results.locator(`.track-row.active[data-id="${last.id}"]`).waitFor();
    assert.deepEqual(await page.evaluate(() => [queue.length, index]), [songs.length, songs.length - 1]);
    // Drawn again later, the playing song's row is marked as it appears.
    await field.fill('Альбомы');
    await results.locator('.section-heading').first().waitFor();
    await field.fill('Альбом');
    await results.locator(`.track-row.active[data-id="${last.id}"] .equaliser, .track-row.active[data-id="${last.id}"] .ring`).waitFor();
    assert.equal(await results.locator('.track-row.active').count(), 1);
  });
});

test('the playing song is marked in folders, albums, playlists and search', async () => {
  await withPage({ hash: 'folders?' + new URLSearchParams({ path: 'Rock/Band/1975' }) }, async (page) => {
    const evening = page.locator('#view .track-row', { hasText: 'Вечер' });
    await evening.click();
    const marked = async (where) => {
      // The ring shows while the song loads, then the equaliser.
      await page.locator('#view .track-row.active:not(.paused) .num .equaliser').waitFor();
      assert.equal(await page.locator('#view .track-row.active').count(), 1, where);
      assert.match(await page.locator('#view .track-row.active').textContent(), /Вечер/, where);
    };
    await marked('folder');
    await page.evaluate((id) => go('album', { id }), albumId('Год 1975'));
    await page.locator('.detail-hero').waitFor();
    await marked('album');
    await page.evaluate(() => history.back());
    await page.locator('.playlist-card', { hasText: 'mix.m3u' }).click();
    await page.locator('.detail-hero h1', { hasText: 'mix' }).waitFor();
    await marked('playlist');
    await page.evaluate(() => go('search'));
    await page.locator('#collectionSearch').fill('Вечер');
    await page.locator('#searchResults .track-row').waitFor();
    await marked('search');
    await page.locator('#play').click();
    await page.locator('#view .track-row.active.paused', { hasText: 'Вечер' }).waitFor();
    assert.equal(await page.locator('#view .track-row .equaliser').count(), 0);
  });
});

test('tags that look like markup are shown as text on cards, heroes and search results', async () => {
  await withPage({ hash: 'album?id=' + albumId(MARKUP_ALBUM) }, async (page) => {
    await page.locator('.detail-hero').waitFor();
    assert.equal(await page.locator('.detail-hero h1').textContent(), MARKUP_ALBUM);
    assert.equal(await page.locator('.detail-hero .hero-line').textContent(), `${MARKUP_ARTIST} · 1 треков · 0 мин`);
    assert.equal(await page.locator('.track-name').textContent(), MARKUP_TITLE);

    await page.evaluate(() => go('search'));
    await page.locator('#collectionSearch').fill('<');
    const results = page.locator('#searchResults');
    await results.locator('.track-row').first().waitFor();
    assert.deepEqual(await results.locator('.folder-card .card-title').allTextContents(), [MARKUP_FOLDER]);
    assert.deepEqual(await results.locator('.album-card .card-title').allTextContents(), [MARKUP_ALBUM]);
    assert.deepEqual(await results.locator('.album-card .card-line').allTextContents(), [MARKUP_ARTIST]);
    assert.deepEqual(await results.locator('.track-name').allTextContents(), [MARKUP_TITLE]);

    await page.evaluate(() => go('albums'));
    await page.getByRole('button', { name: 'Ещё альбомы' }).click();
    await page.locator('.album-card .card-title', { hasText: 'Альбом' }).first().waitFor();
    assert.equal(await page.locator('.album-card .card-title').filter({ hasText: MARKUP_ALBUM }).count(), 1);
    assert.equal(await page.locator('#view :is(script, b, u, img:not(.art))').count(), 0);
  });
});

test('screenshots of every view, dark and light, wide and narrow', async () => {
  const views = [
    ['folders', 'folders?' + new URLSearchParams({ path: 'Rock/Band/1975' }), '.folder-body .track-row'],
    ['long', 'folders?' + new URLSearchParams({ path: LONG_FOLDER }), '.folder-body .track-row'],
    ['albums', 'albums', '.album-card'],
    ['album', 'album?id=' + albumId('Год 1975'), '.detail-hero'],
    ['playlist', null, '.playlist-note'],
    ['search', 'search', '#searchResults .track-row'],
    ['album-long', 'album?id=' + albumId(LONG_FOLDER), '.detail-hero'],
  ];
  const playlist = (await apiAs(server, server.cookie, '/api/v1/folders?path=Rock%2FBand%2F1975')).body.playlists
    .find((p) => p.name === 'mix');
  views[4][1] = 'playlist?' + new URLSearchParams({ id: playlist.id, parent: 'Rock/Band/1975' });
  for (const theme of ['dark', 'light']) {
    for (const [width, height] of [[1440, 900], [390, 844]]) {
      const { context, page } = await openPage(browser, server, { width, height, context: { reducedMotion: 'reduce' } });
      try {
        // Before the page's scripts, which store their own preferences.
        await context.addInitScript((t) => localStorage.setItem('zm-appearance', JSON.stringify({ theme: t, character: 'studio', mode: 'manual', motion: true, start: 'remember' })), theme);
        await page.reload();
        for (const [name, hash, ready] of views) {
          await page.goto(`${server.url}/#${hash}`);
          if (name === 'search') await page.locator('#collectionSearch').fill('1975');
          await page.locator(ready).first().waitFor();
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
          await screenshot(page, `library-${name}-${theme}-${width}`);
          // Long names wrap or end in an ellipsis: the page never scrolls sideways.
          assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), `${name} ${width}`);
        }
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  }
});
