// The folder browser against the real server: paging, the wide tree and its
// rules, the narrow single folder, the cache and the scan stamp, empty and
// failing folders, and catalog text that looks like markup.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { apiAs, assertClean, launch, musicTree, openPage, requests, sleep, startServer, waitScan } from './harness.mjs';
import {
  BIG, BIG_SONGS, MARKUP_ARTIST, MARKUP_FOLDER, MARKUP_PLAYLIST, MARKUP_TITLE, folderRequests, libraryServer,
} from './library-fixture.mjs';

let server;
let browser;

before(async () => {
  server = await libraryServer();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const hashOf = (path) => 'folders?' + new URLSearchParams({ path });

async function withPage(options, body) {
  const { context, page } = await openPage(browser, server, options);
  try {
    await body(page);
    assertClean(page, { allow: options.allow ?? [] });
  } finally {
    await context.close();
  }
}

// The tree row of a folder, by its shown name.
const row = (page, name) => page.locator('.folder-tree .tree-row', { has: page.locator('.tree-name', { hasText: name }) });

async function treeState(page) {
  return page.locator('.folder-tree button').evaluateAll((buttons) => buttons.map((b) => ({
    name: b.querySelector('.tree-name').textContent,
    open: b.getAttribute('aria-expanded'),
    current: b.hasAttribute('aria-current'),
    depth: b.style.getPropertyValue('--depth'),
  })));
}

test('a folder of 1,200 songs is fetched in pages of 500 and shows every song', async () => {
  await withPage({ hash: hashOf(BIG) }, async (page) => {
    await page.locator('.folder-body .track-row').nth(BIG_SONGS - 1).waitFor();
    assert.equal(await page.locator('.folder-body .track-row').count(), BIG_SONGS);
    assert.deepEqual(
      folderRequests(requests(page)).filter((r) => r.path === BIG),
      [0, 500, 1000].map((offset) => ({ path: BIG, offset, size: 500 })),
    );
    assert.equal(await page.locator('.folder-line').textContent(), `0 папок · ${BIG_SONGS} треков`);
    assert.equal(await page.locator('.folder-title').textContent(), BIG);
    // The last page's songs are in place, numbered on.
    assert.equal(await page.locator('.folder-body .track-row').last().locator('.num').textContent(), String(BIG_SONGS));
  });
});

// The 1,200 rows of the big folder stay in the page, hidden, while another
// folder is shown; the playing song is marked in them all the same.
test('returning to a big folder shows its kept rows again, with the current marks and no request', async () => {
  await withPage({ hash: hashOf(BIG) }, async (page) => {
    const shown = page.locator('.folder-contents:not([hidden])');
    await shown.locator('.track-row').nth(BIG_SONGS - 1).waitFor();
    await page.evaluate(() => {
      window.__list = document.querySelector('.folder-contents:not([hidden]) .track-list');
      window.__header = document.querySelector('.folder-contents:not([hidden]) .folder-header');
      return play(viewSongs, 2, 0);
    });
    await page.evaluate(() => go('folders', { path: 'Rock' }));
    await page.locator('.folder-tree [aria-current]', { hasText: 'Rock' }).waitFor();
    assert.equal(await page.locator('.folder-contents:not([hidden])').count(), 1);
    assert.equal(await page.locator('.folder-contents[hidden] .track-row').count(), BIG_SONGS, 'kept, hidden');
    // A song change while the folder is out of sight (paused at once: the
    // songs last a second).
    await page.evaluate(async () => {
      await play(queue, 5, 0);
      $('audio').pause();
    });
    const asked = folderRequests(requests(page)).length;

    await page.evaluate((path) => go('folders', { path }), BIG);
    await page.locator('.folder-tree [aria-current]', { hasText: BIG }).waitFor();
    assert.equal(folderRequests(requests(page)).length, asked, 'nothing fetched');
    assert.equal(await page.locator('.folder-contents').count(), 1, 'the small folder is not kept');
    assert.equal(await shown.locator('.folder-title').textContent(), BIG);
    assert.equal(await shown.locator('.track-row').count(), BIG_SONGS);
    assert.equal(await page.evaluate(() => document.querySelector('.folder-contents .track-list') === window.__list), true, 'the same rows');
    assert.deepEqual(await shown.locator('.track-row.active').evaluateAll((rows) => rows.map((r) => [r.dataset.index, r.classList.contains('paused')])), [['5', true]]);
    // Its header too, until the folder's appearance choice changes while it is out of sight.
    assert.equal(await page.evaluate(() => document.querySelector('.folder-contents:not([hidden]) .folder-header') === window.__header), true, 'the same header');
    assert.equal(await shown.locator('.folder-header select').inputValue(), 'inherit');
    await page.evaluate((path) => {
      go('folders', { path: 'Rock' });
      appearanceChoices = [...appearanceChoices, { kind: 'folder', target: path, theme: 'velvet' }];
      go('folders', { path });
    }, BIG);
    assert.equal(await shown.locator('.folder-header select').inputValue(), 'velvet');
    assert.equal(await shown.locator('.folder-title').textContent(), BIG);
  });
});

test('start-up asks for the status and the first listings at once, the choices once signed in; renderings ask only for listings', async () => {
  await withPage({ hash: 'folders' }, async (page) => {
    await row(page, 'Rock').waitFor();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/v1/system/info', async (route) => {
      await held;
      await route.continue();
    });
    const start = requests(page).length;
    const asked = () => requests(page).slice(start).map((r) => r.path.split('?')[0]).filter((p) => p.startsWith('/api/'));
    await page.reload();
    const all = () => ['/api/v1/folders', '/api/v1/system/info'].every((p) => asked().includes(p));
    for (let i = 0; i < 200 && !all(); i++) await sleep(25);
    // Without a known session the choices wait: the server counts an appearance request without
    // credentials against the address as a failed sign-in.
    await sleep(100);
    assert.deepEqual(asked().sort(), ['/api/v1/folders', '/api/v1/system/info'], 'while the status is held');
    release();
    await row(page, 'Rock').waitFor();
    for (let i = 0; i < 200 && !asked().includes('/api/v1/appearance'); i++) await sleep(25);
    assert.ok(asked().includes('/api/v1/appearance'), 'the choices once the session holds');
    assert.equal(folderRequests(requests(page).slice(start)).length, 1, 'the rendering took the listing asked for at start-up');

    const choices = () => requests(page).filter((r) => r.path.startsWith('/api/v1/appearance')).length;
    const before = choices();
    for (const path of ['Rock', 'Rock/Band', '.']) {
      await page.evaluate((p) => go('folders', { path: p }), path);
      await page.locator('.folder-tree [aria-current]', { hasText: path === '.' ? 'Коллекция' : path.split('/').pop() }).waitFor();
    }
    await page.evaluate(() => go('albums'));
    await page.locator('.album-grid').waitFor();
    assert.equal(choices(), before, 'no rendering asks for the choices');

    // A choice saved elsewhere comes with the next status refresh and is
    // applied at once, without a new rendering.
    await page.evaluate(() => go('folders', { path: 'Rock' }));
    await page.locator('.folder-tree [aria-current]', { hasText: 'Rock' }).waitFor();
    const character = () => page.evaluate(() => document.documentElement.dataset.character);
    assert.equal(await character(), 'studio');
    assert.equal((await apiAs(server, server.cookie, '/api/v1/appearance', { kind: 'folder', target: 'Rock', theme: 'signal' })).status, 200);
    try {
      await page.evaluate(() => updateInfo());
      for (let i = 0; i < 200 && choices() === before; i++) await sleep(25);
      assert.equal(choices(), before + 1, 'the status refresh brings them');
      await page.waitForFunction(() => document.documentElement.dataset.character === 'signal');
    } finally {
      await apiAs(server, server.cookie, '/api/v1/appearance', { kind: 'folder', target: 'Rock', theme: 'inherit' });
    }
  });
});

test('a folder the server does not know shows the request error and a way to try again', async () => {
  await withPage({ hash: hashOf('Нет/такой'), allow: [/404/] }, async (page) => {
    const retry = page.getByRole('button', { name: 'Попробовать снова' });
    await retry.waitFor();
    assert.match(await page.locator('#view').textContent(), /Не удалось выполнить запрос \(404\)/);
    const asked = () => folderRequests(requests(page)).filter((r) => r.path === 'Нет/такой').length;
    const first = asked();
    assert.ok(first >= 1);
    await retry.click();
    for (let i = 0; i < 200 && asked() === first; i++) await sleep(25);
    assert.equal(asked(), first + 1, 'trying again asks again');
    await retry.waitFor();
    // The failed folder's ancestors stay open; the tree still draws.
    await page.goto(`${server.url}/#folders`);
    await row(page, 'Rock').waitFor();
  });
});

describe('wide window', () => {
  test('selecting Rock/Band/1975 opens its ancestors and loads exactly them; closing Rock closes below it', async () => {
    await withPage({ hash: hashOf('Rock/Band/1975') }, async (page) => {
      await page.locator('.folder-tree [aria-current]', { hasText: '1975' }).waitFor();
      const loaded = folderRequests(requests(page)).map((r) => r.path);
      assert.deepEqual(loaded.sort(), ['.', 'Rock', 'Rock/Band', 'Rock/Band/1975'].sort());

      const tree = await treeState(page);
      const at = (name) => tree.find((r) => r.name === name);
      assert.deepEqual(at('Rock'), { name: 'Rock', open: 'true', current: false, depth: '0' });
      assert.deepEqual(at('Band'), { name: 'Band', open: 'true', current: false, depth: '1' });
      assert.deepEqual(at('1975'), { name: '1975', open: 'true', current: true, depth: '2' });
      assert.equal(at('Live').open, 'false');
      // Branch order: Band's children directly below Band, before Rock's next child.
      const names = tree.map((r) => r.name);
      assert.deepEqual(names.slice(names.indexOf('Band'), names.indexOf('Band') + 4), ['Band', '1975', 'Live', 'Другие']);

      await row(page, 'Rock').click();
      await page.waitForURL(/#folders\?path=\.$/);
      await page.locator('.tree-root[aria-current]').waitFor();
      assert.equal(await row(page, 'Band').count(), 0);
      assert.equal(await page.locator('.folder-title').textContent(), 'Твоя коллекция');

      // Opening Rock again: Band stays closed (it was closed with Rock), and
      // nothing is fetched for folders already seen.
      const asked = folderRequests(requests(page)).length;
      await row(page, 'Rock').click();
      await page.locator('.folder-tree [aria-current]', { hasText: 'Rock' }).waitFor();
      assert.equal(await row(page, 'Band').getAttribute('aria-expanded'), 'false');
      assert.equal(await row(page, '1975').count(), 0);
      assert.equal(folderRequests(requests(page)).length, asked);
      assert.equal(await page.locator('.folder-hint').textContent(), 'Выбери вложенную папку слева.');
    });
  });

  test('the tree keeps its scroll position when the view is drawn again', async () => {
    await withPage({ hash: 'folders' }, async (page) => {
      const tree = page.locator('.folder-tree');
      await row(page, 'Архив 30').waitFor();
      const room = await tree.evaluate((n) => n.scrollHeight - n.clientHeight);
      assert.ok(room > 150, `the tree must scroll for this test (room ${room})`);
      await tree.evaluate((n) => { n.scrollTop = 150; });
      // A click of the page's own, so that nothing scrolls the row into view first.
      await row(page, 'Архив 12').evaluate((b) => b.click());
      await page.locator('.folder-tree [aria-current]', { hasText: 'Архив 12' }).waitFor();
      assert.equal(await page.locator('.folder-tree').evaluate((n) => n.scrollTop), 150);
      // Away to the albums and back: a new tree, the same place.
      await page.goto(`${server.url}/#albums`);
      await page.locator('.album-grid').waitFor();
      await page.goBack();
      await page.locator('.folder-tree [aria-current]', { hasText: 'Архив 12' }).waitFor();
      assert.equal(await page.locator('.folder-tree').evaluate((n) => n.scrollTop), 150);
    });
  });
});

test('a narrow window shows the selected folder alone with full-width sub-folder rows; crossing 760 px draws again', async () => {
  await withPage({ hash: hashOf('Rock/Band'), width: 390, height: 844 }, async (page) => {
    const rows = page.locator('.folder-body .subfolder');
    await rows.first().waitFor();
    assert.equal(await page.locator('.folder-tree').count(), 0);
    assert.deepEqual(await rows.locator('.subfolder-name').allTextContents(), ['1975', 'Live']);
    const widths = await page.evaluate(() => ({
      body: document.querySelector('.folder-body').clientWidth,
      rows: [...document.querySelectorAll('.folder-body .subfolder')].map((b) => b.getBoundingClientRect().width),
    }));
    for (const width of widths.rows) assert.ok(Math.abs(width - widths.body) <= 2, JSON.stringify(widths));
    assert.equal(await rows.first().locator('svg').count(), 2, 'folder icon and chevron');
    // Only the folder itself was asked for.
    assert.deepEqual(folderRequests(requests(page)).map((r) => r.path), ['Rock/Band']);

    await page.setViewportSize({ width: 1100, height: 844 });
    await row(page, 'Band').waitFor();
    assert.equal(await page.locator('.folder-body .subfolders.narrow').count(), 0);
    assert.deepEqual(await page.locator('.folder-body .subfolder').allTextContents(), ['1975', 'Live']);
    await page.setViewportSize({ width: 700, height: 844 });
    await page.locator('.folder-body .subfolders.narrow').waitFor();
    assert.equal(await page.locator('.folder-tree').count(), 0);

    await rows.first().click();
    await page.waitForURL(/path=Rock%2FBand%2F1975$/);
    await page.locator('.folder-body .track-row').first().waitFor();
    assert.equal(await page.locator('.folder-title').textContent(), '1975');
  });
});

test('after a rescan a visited folder is fetched again; ordinary navigation fetches nothing', async () => {
  await withPage({ hash: hashOf('Rock/Band') }, async (page) => {
    await page.locator('.folder-tree [aria-current]', { hasText: 'Band' }).waitFor();
    for (const [path, shown] of [['Rock', 'Rock'], ['Rock/Band/Live', 'Live'], ['Rock/Band', 'Band'], ['.', 'Коллекция']]) {
      await page.evaluate((p) => go('folders', { path: p }), path);
      await page.locator('.folder-tree [aria-current]', { hasText: shown }).waitFor();
    }
    const visited = folderRequests(requests(page));
    assert.deepEqual(visited.map((r) => r.path).sort(), ['.', 'Rock', 'Rock/Band', 'Rock/Band/Live']);

    for (const [path, shown] of [['Rock/Band', 'Band'], ['Rock', 'Rock']]) {
      await page.evaluate((p) => go('folders', { path: p }), path);
      await page.locator('.folder-tree [aria-current]', { hasText: shown }).waitFor();
    }
    assert.equal(folderRequests(requests(page)).length, visited.length, 'nothing fetched for visited folders');

    // A scan asked for behind the page's back: the status the page sees next
    // differs, so the visited folders are asked for again.
    const started = await apiAs(server, server.cookie, '/api/v1/scan', {});
    assert.equal(started.status, 202);
    await waitScan(server);
    await page.evaluate(() => updateInfo());
    await page.evaluate(() => go('folders', { path: 'Rock/Band' }));
    await page.locator('.folder-tree [aria-current]', { hasText: 'Band' }).waitFor();
    const again = folderRequests(requests(page)).slice(visited.length).map((r) => r.path);
    assert.ok(again.includes('Rock/Band'), JSON.stringify(again));
  });
});

test('names and tags that look like markup are shown as text in the tree and the contents', async () => {
  await withPage({ hash: hashOf(MARKUP_FOLDER) }, async (page) => {
    await page.locator('.folder-body .track-row').waitFor();
    assert.equal(await page.locator('.folder-tree [aria-current] .tree-name').textContent(), MARKUP_FOLDER);
    assert.equal(await page.locator('.folder-title').textContent(), MARKUP_FOLDER);
    assert.equal(await page.locator('.track-row .track-name').textContent(), MARKUP_TITLE);
    assert.equal(await page.locator('.track-row .track-artist').textContent(), MARKUP_ARTIST);
    assert.equal(await page.locator('.playlist-card .card-title').textContent(), `${MARKUP_PLAYLIST}.m3u`);
    assert.equal(await page.locator('#breadcrumbs [aria-current]').textContent(), MARKUP_FOLDER);
    assert.equal(await page.locator('#view :is(script, b, u, img:not(.art))').count(), 0);
  });
});

describe('an empty music directory', () => {
  let empty;
  before(async () => {
    empty = await startServer({ music: await musicTree('empty', []) });
  });
  after(async () => {
    await empty?.stop();
  });

  test('says so in the tree, in the contents and in the album grid', async () => {
    const { context, page } = await openPage(browser, empty, { hash: 'folders' });
    try {
      await page.locator('.folder-tree .empty').waitFor();
      assert.equal(await page.locator('.folder-tree .empty').textContent(), 'Коллекция пока пуста.');
      assert.equal(await page.locator('.folder-body .empty').textContent(), 'В этой папке нет музыкальных файлов.');
      assert.equal(await page.locator('.folder-line').textContent(), '0 папок · 0 треков');
      assert.equal(await page.getByRole('button', { name: 'Слушать' }).count(), 0);
      await page.goto(`${empty.url}/#albums`);
      await page.locator('.albums-hero').waitFor();
      assert.equal(await page.locator('#view .empty').textContent(), 'Здесь появятся альбомы после сканирования.');
      assert.equal(await page.locator('.album-card').count(), 0);
      assert.ok(await page.locator('.more-albums').isHidden());
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});
