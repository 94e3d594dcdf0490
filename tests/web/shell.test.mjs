// The page shell against the real server: first-run setup, sign-in and
// sign-out, an expired session, routing and the back button, the profile, the
// theme rule and catalog texts that look like markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  apiAs, assertClean, createAccount, CREDENTIALS, launch, musicTree, openPage, requests, startServer, waitScan,
} from './harness.mjs';
import { bridgeCalls, installBridge } from './cast-standin.mjs';

const SIGNED_OUT = [/status of 401/];
const MARKUP_TITLE = '<img src=x onerror=window.__pwned=1>';
const MARKUP_ARTIST = '"><svg onload=window.__pwned=2>';
const MARKUP_ALBUM = '<b onmouseover=window.__pwned=3>Альбом</b>';

let server;
let browser;
let albums;

before(async () => {
  const music = await musicTree('shell', [
    { path: 'Rock/Band/1977 Album/01 First.flac', seconds: 4, tags: { artist: 'Band', album: 'Seventy Seven', title: 'First', date: '1977', track: '1' } },
    { path: 'Rock/Band/1977 Album/02 Second.flac', seconds: 4, tags: { artist: 'Band', album: 'Seventy Seven', title: 'Second', date: '1977', track: '2' } },
    { path: 'Jazz/Reissue/01 Old Tune.flac', seconds: 3, tags: { artist: 'Quartet', album: 'Reissue', title: 'Old Tune', date: '2005', originaldate: '1965', track: '1' } },
    { path: 'Odd/01 Markup.flac', seconds: 3, tags: { artist: MARKUP_ARTIST, album: MARKUP_ALBUM, title: MARKUP_TITLE, track: '1' } },
  ], { files: { 'Rock/mix.m3u': 'Band/1977 Album/02 Second.flac\n' } });
  // The first test makes the account through the form.
  server = await startServer({ music, setup: false });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function sessionCookie(context) {
  const found = (await context.cookies()).find((c) => c.name === 'zm_session');
  return found ? `zm_session=${found.value}` : null;
}

async function signedInAs(page) {
  await page.waitForSelector('#shell:not([hidden])');
  return page.evaluate(() => signedIn);
}

async function albumId(name) {
  albums ??= (await apiAs(server, server.cookie, '/api/v1/albums')).body.albums;
  const found = albums.find((a) => a.name === name);
  assert.ok(found, `album ${name}`);
  return found.id;
}

async function viewShown(page, kind) {
  await page.waitForSelector(`#view[data-view="${kind}"]`);
}

test('first run: the setup form asks for the code and a long password', async () => {
  const { context, page } = await openPage(browser, server, { signIn: false });
  try {
    // The screen shows first; the setup question follows.
    await page.waitForSelector('#setupCode', { state: 'visible' });
    assert.equal(await page.textContent('#loginTitle'), 'Твоя первая коллекция');
    assert.equal(await page.getAttribute('#password', 'autocomplete'), 'new-password');

    const code = fs.readFileSync(path.join(server.dataDir, 'setup-code'), 'utf8').trim();
    await page.fill('#setupCode', code);
    await page.fill('#username', CREDENTIALS.username);
    await page.fill('#password', 'elevenchars');
    await page.click('#enter');
    assert.equal(await page.$eval('#password', (input) => input.validity.tooShort), true);
    assert.ok(!requests(page).some((r) => r.path === '/api/v1/setup' && r.method === 'POST'), 'the browser refused the form');

    await page.fill('#password', CREDENTIALS.password);
    await page.click('#enter');
    assert.equal(await signedInAs(page), true);
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.inputValue('#setupCode'), '');
    await waitScan(server);
    assertClean(page, { allow: SIGNED_OUT });
  } finally {
    await context.close();
  }
});

test('sign-in: wrong password, remember-me across a browser restart, sign-out', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { signIn: false });
  const restarted = [];
  try {
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.textContent('#loginTitle'), 'С возвращением');
    assert.equal(await page.isVisible('#setupCode'), false);
    assert.equal(await page.getAttribute('#password', 'autocomplete'), 'current-password');

    await page.fill('#username', CREDENTIALS.username);
    await page.fill('#password', 'not-the-password');
    await page.click('#enter');
    await page.waitForFunction(() => document.getElementById('loginError').textContent !== '');
    assert.equal(await page.textContent('#loginError'), 'Требуется вход. Проверь логин и пароль.');
    assert.equal(await page.inputValue('#password'), 'not-the-password');
    assert.equal(await page.isEnabled('#enter'), true);

    // The eye button shows and hides the password.
    await page.click('#togglePassword');
    assert.equal(await page.getAttribute('#password', 'type'), 'text');
    assert.equal(await page.getAttribute('#togglePassword', 'aria-label'), 'Скрыть пароль');
    await page.click('#togglePassword');
    assert.equal(await page.getAttribute('#password', 'type'), 'password');

    await page.fill('#password', CREDENTIALS.password);
    await page.check('#rememberDevice');
    await page.click('#enter');
    assert.equal(await signedInAs(page), true);
    assert.equal(await page.textContent('#loginError'), '');
    const remembered = (await context.cookies()).find((c) => c.name === 'zm_session');
    assert.ok(remembered.expires * 1000 > Date.now() + 29 * 86400000, 'a remembered session lasts 30 days');

    // A browser restart keeps only cookies with an expiry.
    const keep = async (cookies) => cookies.filter((c) => c.expires > 0);
    const second = await openPage(browser, server, { signIn: false });
    restarted.push(second.context);
    await second.context.addCookies(await keep(await context.cookies()));
    await second.page.reload();
    assert.equal(await signedInAs(second.page), true);
    assertClean(second.page, { allow: SIGNED_OUT });

    // Sign-out from the profile ends the session on the server.
    const cookie = await sessionCookie(context);
    await page.evaluate(() => go('profile'));
    await viewShown(page, 'profile');
    await page.getByRole('button', { name: 'Выйти из аккаунта' }).click();
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.evaluate(() => signedIn), false);
    assert.equal(await page.isChecked('#rememberDevice'), false);
    assert.equal((await apiAs(server, cookie, '/api/v1/system/info')).status, 401);

    // Without remember-me the cookie ends with the browser.
    await page.fill('#username', CREDENTIALS.username);
    await page.fill('#password', CREDENTIALS.password);
    await page.click('#enter');
    assert.equal(await signedInAs(page), true);
    const plain = (await context.cookies()).find((c) => c.name === 'zm_session');
    assert.equal(plain.expires, -1);
    const third = await openPage(browser, server, { signIn: false });
    restarted.push(third.context);
    await third.context.addCookies(await keep(await context.cookies()));
    await third.page.reload();
    await third.page.waitForSelector('#login:not([hidden])');
    assert.equal(await third.page.isHidden('#shell'), true);
    assertClean(third.page, { allow: SIGNED_OUT });
    assertClean(page, { allow: SIGNED_OUT });
  } finally {
    for (const other of restarted) await other.close();
    await context.close();
  }
});

test('an unreachable server at start-up is said so on the sign-in screen', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { signIn: false });
  try {
    await page.route('**/api/v1/**', (route) => route.abort('connectionrefused'));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('loginError').textContent !== '');
    assert.equal(await page.textContent('#loginError'), 'Сервер недоступен. Проверь подключение и обнови страницу.');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isHidden('#shell'), true);
    assertClean(page, { allow: [/ERR_CONNECTION_REFUSED/, ...SIGNED_OUT] });
  } finally {
    await context.close();
  }
});

test('a 401 during playback stops the music and returns to the sign-in screen', async () => {
  await createAccount(server);
  const id = await albumId('Seventy Seven');
  const { context, page } = await openPage(browser, server, { hash: `album?id=${id}` });
  try {
    await viewShown(page, 'album');
    await page.click('.track-row >> nth=0');
    await page.waitForFunction(() => !document.getElementById('audio').paused && document.getElementById('audio').currentTime > 0);
    await page.waitForFunction(() => sessionStorage.getItem('zm-queue') !== null);

    // The session ends elsewhere; the next call of the page notices.
    const cookie = await sessionCookie(context);
    assert.equal((await apiAs(server, cookie, '/api/v1/logout', {})).status, 200);
    await page.click('#scan');
    await page.waitForSelector('#login:not([hidden])');
    const state = await page.evaluate(() => ({
      paused: document.getElementById('audio').paused,
      source: document.getElementById('audio').getAttribute('src'),
      queue: queue.length,
      index,
      saved: sessionStorage.getItem('zm-queue'),
      toast: document.getElementById('toast').textContent,
      toastOpen: document.getElementById('toast').matches(':popover-open'),
      title: document.getElementById('trackTitle').textContent,
    }));
    assert.deepEqual(state, {
      paused: true,
      source: null,
      queue: 0,
      index: -1,
      saved: null,
      toast: 'Требуется вход. Проверь логин и пароль.',
      toastOpen: true,
      title: 'Выбери музыку',
    });

    // Signing in again shows the same place.
    await page.fill('#username', CREDENTIALS.username);
    await page.fill('#password', CREDENTIALS.password);
    await page.click('#enter');
    await viewShown(page, 'album');
    assert.equal(new URL(page.url()).hash, `#album?id=${id}`);
    assertClean(page, { allow: SIGNED_OUT });
  } finally {
    await context.close();
  }
});

test('routes: start section without a history entry, unknown sections, the back button', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { signIn: true });
  try {
    await context.addInitScript(() => {
      window.__historyAtStart = history.length;
    });
    // The stored last view wins while the preference is "remember". (The first view is let
    // finish first: its rendering stores itself as the last view.)
    await viewShown(page, 'folders');
    await page.evaluate(() => localStorage.setItem('zm-last-view', '"albums"'));
    await page.goto(server.url + '/');
    await viewShown(page, 'albums');
    assert.equal(new URL(page.url()).hash, '#albums');
    assert.equal(await page.evaluate(() => history.length === window.__historyAtStart), true, 'no new history entry');
    assert.equal(await page.getAttribute('#remoteActions [data-nav="albums"]', 'aria-current'), 'page');

    // A fixed start section ignores the last view.
    await page.evaluate(() => localStorage.setItem('zm-appearance', JSON.stringify({ start: 'folders' })));
    await page.goto(server.url + '/');
    await viewShown(page, 'folders');
    assert.equal(new URL(page.url()).hash, '#folders');
    assert.equal(await page.evaluate(() => localStorage.getItem('zm-last-view')), '"folders"');

    // Any other section name shows the collection root, with no item marked.
    // (A change of hash only: the folders view is already shown, so wait for the marks to go.)
    await page.goto(server.url + '/#nowhere');
    await viewShown(page, 'folders');
    await page.waitForFunction(() => !document.querySelector('[data-nav][aria-current]'));
    assert.equal(await page.evaluate(() => document.body.classList.contains('detail-page')), true);

    // Back: folder → parent folder; album → albums; playlist → its folder.
    const cases = [
      ['folders?path=Rock%2FBand%2F1977+Album', '#folders?path=Rock%2FBand'],
      ['folders?path=Rock', '#folders?path=.'],
      [`album?id=${await albumId('Seventy Seven')}`, '#albums'],
    ];
    const listing = await apiAs(server, server.cookie, '/api/v1/folders?path=Rock');
    cases.push([`playlist?id=${listing.body.playlists[0].id}&parent=Rock`, '#folders?path=Rock']);
    for (const [from, to] of cases) {
      await page.evaluate((hash) => {
        location.hash = hash;
      }, from);
      // The route is taken once the rendering has its appearance choices.
      await page.waitForFunction((hash) => {
        const query = route.params.toString();
        return location.hash === '#' + hash && route.section + (query ? '?' + query : '') === hash;
      }, from);
      await page.click('#back');
      await page.waitForFunction((hash) => location.hash === hash, to);
    }

    // go() draws the new view in the same task; the change of hash it makes draws nothing more,
    // while one made by the browser's history does.
    const drawn = await page.evaluate(async () => {
      const before = revision;
      go('albums');
      const now = [revision - before, route.section];
      await new Promise((resolve) => addEventListener('hashchange', () => setTimeout(resolve, 50), { once: true }));
      return [...now, revision - before];
    });
    assert.deepEqual(drawn, [1, 'albums', 1]);
    await viewShown(page, 'albums');
    await page.evaluate(() => history.back());
    await page.waitForFunction(() => route.section === 'folders' && route.params.get('path') === 'Rock');

    // Elsewhere the browser's history decides once the page has moved.
    await page.evaluate(() => go('profile'));
    await viewShown(page, 'profile');
    await page.click('#back');
    await page.waitForFunction(() => location.hash === '#folders?path=Rock');

    // A fresh page with nothing behind it goes to the folders.
    await page.goto(server.url + '/#search');
    await page.reload();
    await viewShown(page, 'search');
    assert.equal(await page.isVisible('#searchDock'), true);
    await page.click('#back');
    await page.waitForFunction(() => location.hash === '#folders');
    // The dock goes once that rendering has its appearance choices.
    await page.waitForSelector('#searchDock', { state: 'hidden' });
    assertClean(page);
  } finally {
    await context.close();
  }
});

test('profile: every control applies and stores at once; the server group', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { hash: 'profile' });
  try {
    await viewShown(page, 'profile');
    const root = () => page.evaluate(() => ({ ...document.documentElement.dataset, icon: new URL(document.getElementById('pageIcon').href).pathname }));
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('zm-appearance')));
    assert.deepEqual(await root(), { theme: 'dark', character: 'studio', motion: 'normal', icon: '/icons/mark-9aebcd.png' });

    await page.getByRole('button', { name: 'Светлая' }).click();
    assert.equal(await page.getAttribute('[data-theme-choice="light"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('[data-theme-choice="dark"]', 'aria-pressed'), 'false');
    assert.deepEqual(await root(), { theme: 'light', character: 'studio', motion: 'normal', icon: '/icons/mark-17644e.png' });

    // A character card switches to "my theme"; it shows as chosen only then.
    await page.getByRole('button', { name: /Бархат/ }).click();
    assert.deepEqual(await root(), { theme: 'light', character: 'velvet', motion: 'normal', icon: '/icons/mark-87522e.png' });
    assert.equal(await page.getAttribute('[data-character-choice="velvet"]', 'aria-pressed'), 'true');
    assert.equal(await page.inputValue('.mode-select'), 'manual');
    await page.selectOption('.mode-select', 'era');
    assert.equal(await page.locator('[data-character-choice][aria-pressed="true"]').count(), 0);
    assert.equal((await root()).character, 'studio', 'the profile has no music: era of no year');

    await page.getByRole('combobox', { name: 'При входе' }).selectOption('albums');
    await page.getByRole('checkbox', { name: 'Меньше движения' }).check();
    assert.equal((await root()).motion, 'reduced');
    assert.deepEqual(await stored(), { theme: 'light', character: 'velvet', mode: 'era', motion: true, start: 'albums' });

    // Stored choices come back after a reload.
    await page.reload();
    await viewShown(page, 'profile');
    assert.deepEqual(await root(), { theme: 'light', character: 'studio', motion: 'reduced', icon: '/icons/mark-17644e.png' });
    assert.equal(await page.getByRole('checkbox', { name: 'Меньше движения' }).isChecked(), true);

    const info = (await apiAs(server, server.cookie, '/api/v1/system/info')).body;
    const text = await page.textContent('#view');
    assert.ok(text.includes(`${info.songs} треков · ${info.albums} альбомов`), text);
    assert.ok(text.includes(new URL(server.url).host + ' · ' + info.version), text);
    assert.ok(text.includes('Исходные файлы. Для ALAC — совместимый FLAC без потери PCM.'));
    assert.ok(text.includes('Разработано в Vireviz'));
    assert.equal(await page.getByRole('button', { name: 'Другой сервер' }).count(), 0, 'no desktop bridge');

    // Skipped folders and a scan error as the server reports them.
    await page.route('**/api/v1/system/info', async (route) => {
      const answer = await route.fetch();
      const body = await answer.json();
      body.scan = { ...body.scan, lastError: 'Папка музыки недоступна', skipped: 3, skippedFolders: ['Закрыто', 'Тоже закрыто'] };
      await route.fulfill({ response: answer, json: body });
    });
    await page.reload();
    await viewShown(page, 'profile');
    const group = await page.textContent('.profile');
    assert.ok(group.includes('Папка музыки недоступна.'), group);
    assert.ok(group.includes('Нет доступа к папкам: 3. Остальная музыка на месте. Дай серверу чтение этих папок и обнови коллекцию.'), group);
    assert.deepEqual(await page.locator('.skipped-list li').allTextContents(), ['Закрыто', 'Тоже закрыто', 'и ещё 1']);
    assertClean(page);
  } finally {
    await context.close();
  }
});

test('themes: era, original year, folder and album choices, base and auto', async () => {
  const { cookie } = await createAccount(server);
  // Choices saved behind the page's back (as from another device) reach it
  // when it next asks for them, as its status refresh does.
  let page;
  const choose = async (kind, target, theme) => {
    const answer = await apiAs(server, cookie, '/api/v1/appearance', { kind, target, theme });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    await page?.evaluate(() => loadChoices());
  };
  const seventy = await albumId('Seventy Seven');
  const reissue = await albumId('Reissue');
  const opened = await openPage(browser, server, { hash: 'albums' });
  const { context } = opened;
  page = opened.page;
  const character = () => page.evaluate(() => document.documentElement.dataset.character);
  // The folder browser redraws in place, so its view stays marked as shown:
  // the breadcrumb, set after the theme, tells that the new place is on screen.
  const show = async (hash, kind, crumb) => {
    await page.evaluate((h) => {
      location.hash = h;
    }, hash);
    await page.waitForFunction(([h, k, c]) => location.hash === '#' + h
      && document.getElementById('view').dataset.view === k
      && document.querySelector('#breadcrumbs [aria-current]')?.textContent === c, [hash, kind, crumb]);
    return character();
  };
  try {
    await viewShown(page, 'albums');
    assert.equal(await character(), 'studio', 'the album grid has no reference song');
    assert.equal(await show(`album?id=${seventy}`, 'album', 'Seventy Seven'), 'groove');
    assert.equal(await show(`album?id=${reissue}`, 'album', 'Reissue'), 'velvet', 'the original year 1965 wins over 2005');

    await choose('folder', 'Rock', 'signal');
    await choose('album', seventy, 'velvet');
    assert.equal(await show('folders?path=Rock%2FBand%2F1977+Album', 'folders', '1977 Album'), 'signal', 'inherited from Rock');
    assert.equal(await show(`album?id=${seventy}`, 'album', 'Seventy Seven'), 'velvet', 'the album view asks its album first');
    await choose('folder', 'Rock', 'inherit');
    assert.equal(await show('folders?path=Rock%2FBand', 'folders', 'Band'), 'studio');
    assert.equal(await show('folders?path=Rock%2FBand%2F1977+Album', 'folders', '1977 Album'), 'velvet', 'no folder choice: the album of the first song');

    // "base" keeps the profile's character even by era; "auto" follows the
    // era even in "my theme".
    await page.evaluate(() => chooseAppearance({ character: 'tension', mode: 'era' }));
    await choose('album', seventy, 'base');
    assert.equal(await show(`album?id=${seventy}`, 'album', 'Seventy Seven'), 'tension');
    await page.evaluate(() => chooseAppearance({ mode: 'manual' }));
    await choose('album', seventy, 'auto');
    assert.equal(await show('albums', 'albums', 'Альбомы'), 'tension');
    assert.equal(await show(`album?id=${seventy}`, 'album', 'Seventy Seven'), 'groove');

    // The selector on the album page saves through the server.
    await page.selectOption('.appearance-selector select', 'signal');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Оформление сохранено на сервере');
    assert.equal(await character(), 'signal');
    const saved = (await apiAs(server, cookie, '/api/v1/appearance')).body.choices;
    assert.deepEqual(saved, [{ kind: 'album', target: seventy, theme: 'signal' }]);
    assert.equal(await page.isEnabled('.appearance-selector select'), true);
    assertClean(page);
  } finally {
    await choose('album', seventy, 'inherit');
    await context.close();
  }
});

test('catalog texts that look like markup stay text', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { hash: 'albums' });
  try {
    await viewShown(page, 'albums');
    const card = page.locator('.album-card', { hasText: 'Альбом</b>' });
    assert.equal(await card.locator('.card-title').textContent(), MARKUP_ALBUM);
    assert.equal(await card.locator('.card-line').textContent(), MARKUP_ARTIST);
    await card.click();
    await viewShown(page, 'album');
    await page.click('.track-row >> nth=0');
    await page.waitForFunction(() => queue.length === 1);
    await page.click('#queueButton');
    const texts = await page.evaluate(() => ({
      row: document.querySelector('#view .track-name').textContent,
      rowArtist: document.querySelector('#view .track-artist').textContent,
      bar: document.getElementById('trackTitle').textContent,
      barArtist: document.getElementById('trackArtist').textContent,
      full: document.getElementById('fullTitle').textContent,
      queued: document.querySelector('#queueList .track-name').textContent,
      crumb: document.querySelector('#breadcrumbs [aria-current]').textContent,
      media: navigator.mediaSession.metadata.title,
    }));
    assert.deepEqual(texts, {
      row: MARKUP_TITLE,
      rowArtist: MARKUP_ARTIST,
      bar: MARKUP_TITLE,
      barArtist: MARKUP_ARTIST,
      full: MARKUP_TITLE,
      queued: MARKUP_TITLE,
      crumb: MARKUP_ALBUM,
      media: MARKUP_TITLE,
    });
    const injected = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      images: [...document.querySelectorAll('img')].filter((i) => i.getAttribute('src') === 'x').length,
      bold: document.querySelectorAll('#view b, #breadcrumbs b, .album-card b').length,
      svgWithHandler: [...document.querySelectorAll('svg')].filter((s) => s.hasAttribute('onload')).length,
    }));
    assert.deepEqual(injected, { pwned: null, images: 0, bold: 0, svgWithHandler: 0 });
    assertClean(page);
  } finally {
    await context.close();
  }
});

test('inside the desktop shell: its version, the server choice and the page icon go through the bridge', async () => {
  await createAccount(server);
  const { context, page } = await openPage(browser, server, { signIn: false });
  try {
    await installBridge(context, { version: '3.1.4' });
    await page.reload();
    await page.waitForSelector('#changeServerLogin', { state: 'visible' });
    await page.click('#changeServerLogin');
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'changeServer'));
    assert.deepEqual((await bridgeCalls(page, 'themeIcon')).map((c) => c.args), [['#9aebcd']]);

    await page.fill('#username', CREDENTIALS.username);
    await page.fill('#password', CREDENTIALS.password);
    await page.click('#enter');
    await page.waitForSelector('#shell:not([hidden])');
    await page.evaluate(() => go('profile'));
    await viewShown(page, 'profile');
    const line = 'Windows · 3.1.4 · Закрытие окна завершает локальное прослушивание; Cast продолжает играть.';
    assert.ok((await page.textContent('.profile')).includes(line));
    await page.locator('.profile').getByRole('button', { name: 'Другой сервер' }).click();
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.name === 'changeServer').length === 2);

    // The icon is told about a new accent once.
    await page.getByRole('button', { name: 'Светлая' }).click();
    await page.getByRole('button', { name: 'Тёмная' }).click();
    await page.getByRole('button', { name: 'Тёмная' }).click();
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.name === 'themeIcon').length === 3);
    assert.deepEqual((await bridgeCalls(page, 'themeIcon')).map((c) => c.args[0]), ['#9aebcd', '#17644e', '#9aebcd']);
    assertClean(page, { allow: SIGNED_OUT });
  } finally {
    await context.close();
  }
});
