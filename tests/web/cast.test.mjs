// Casting and remote control, end to end against the real server: the sender-library stand-in
// (served in place of the library script) and the desktop-bridge stand-in (injected before the
// page's scripts) play the receiver; the grants and the receiver's media requests are real.
//
// Secure context: Chromium maps the test host names to 127.0.0.1 (--host-resolver-rules) and
// treats http://cast.test:<port> as a secure origin (--unsafely-treat-insecure-origin-as-secure),
// so the library path runs without a certificate. The plain-HTTP case opens the same server as
// http://plain.test:<port>, which stays insecure (127.0.0.1 and localhost would count as secure).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { apiAs, assertClean, launch, musicTree, openPage, problems, requests, screenshot, signIn, sleep, startServer } from './harness.mjs';
import { LIBRARY_URL, bridgeCalls, installBridge, receiverCalls, serveSender } from './cast-standin.mjs';

let server;
let browser;
let secureOrigin;
let plainOrigin;
const albums = {}; // name → songs of the album, in album order

const TOAST_DISCONNECTED = 'Управление Cast отключено. Звук на компьютере автоматически не включается.';

function album(name, count, picture) {
  return Array.from({ length: count }, (_, i) => ({
    path: `Группа/${name}/0${i + 1} ${name} ${i + 1}.flac`,
    seconds: 20,
    picture,
    tags: { artist: 'Группа', album: name, title: `${name} ${i + 1}`, track: String(i + 1) },
  }));
}

before(async () => {
  const music = await musicTree('cast', [...album('Север', 3, 'teal'), ...album('Юг', 3), ...album('Запад', 3)]);
  server = await startServer({ music });
  secureOrigin = `http://cast.test:${server.port}`;
  plainOrigin = `http://plain.test:${server.port}`;
  browser = await launch({
    args: [
      '--host-resolver-rules=MAP cast.test 127.0.0.1, MAP plain.test 127.0.0.1',
      `--unsafely-treat-insecure-origin-as-secure=${secureOrigin}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  const list = await apiAs(server, server.cookie, '/api/v1/albums');
  for (const entry of list.body.albums) {
    const full = await apiAs(server, server.cookie, `/api/v1/album?id=${encodeURIComponent(entry.id)}`);
    albums[entry.name] = full.body.song;
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A signed-in page at `origin`. With `bridge` the desktop-bridge stand-in is installed (seeded
// with it), else the sender stand-in answers for the library; `clock` installs a controllable
// clock. The page opens signed out and is loaded again with the session cookie of its host name
// and the stand-ins in place before its scripts run.
async function castPage({ origin = secureOrigin, width = 1440, height = 900, bridge, sender = {}, clock = false } = {}) {
  const { context, page } = await openPage(browser, { ...server, url: origin }, { width, height, signIn: false });
  // The signed-out first load was refused its status call on purpose, and the folder listing it
  // asked for beside it may be refused later still; only what follows counts.
  await page
    .waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/api/v1/folders')), null, { timeout: 5000 })
    .catch(() => {});
  const [name, value] = (await signIn(server)).split(/=(.*)/s);
  await context.addCookies([{ name, value, url: origin }]);
  const library = await serveSender(context, sender);
  if (bridge) await installBridge(context, bridge);
  if (clock) await page.clock.install();
  problems(page).console.splice(0);
  await page.reload({ waitUntil: 'load' });
  await until(page, () => !document.getElementById('shell').hidden);
  // From here on page time moves only when the test says so.
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  return { context, page, library };
}

// Waits, from the test's side, until `predicate` holds in the page: the page's own waiting would
// stop with its clock.
async function until(page, predicate, arg, limit = 10000) {
  const end = Date.now() + limit;
  while (!(await page.evaluate(predicate, arg))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${predicate}`);
    await sleep(25);
  }
}

const player = (page) => page.evaluate(() => ({
  titles: queue.map((song) => song.title),
  ids: queue.map((song) => song.id),
  index,
  connected: remote.connected,
  busy: castBusy,
  loading: loadingTrack,
}));

async function playLocally(page, songs, at) {
  await page.evaluate(([list, i]) => play(list, i, 0), [songs, at]);
  await until(page, () => !$('audio').paused && $('audio').currentTime > 0.5);
}

async function statusLine(page) {
  return page.locator('#castStatus').textContent();
}

async function waitStatus(page, text) {
  await until(page, (t) => $('castStatus').textContent === t, text);
}

async function waitToast(page, text) {
  await until(page, (t) => $('toast').textContent === t, text);
}

// Opens the device dialog with the library stand-in and connects to its one device.
async function connectBrowser(page) {
  await page.click('#cast');
  await page.locator('#devices .device').click();
  await until(page, () => remote.connected);
}

// Connects unless connected and hands the current local queue over; resolves to the
// receiver's load call.
async function handOver(page) {
  if (!(await page.evaluate(() => remote.connected))) await connectBrowser(page);
  await page.getByRole('button', { name: 'Передать текущую очередь' }).click();
  await waitToast(page, 'Музыка передана на «Гостиная»');
  const loads = await receiverCalls(page, 'queueLoad');
  return loads[loads.length - 1];
}

// Fetches a receiver address from the server itself, without the page's cookie.
async function receiverFetch(address) {
  const url = new URL(address);
  assert.equal(url.origin, secureOrigin, 'addresses are absolute on the page origin');
  return apiAs(server, null, url.pathname + url.search);
}

const grantRequests = (page) => requests(page).filter((r) => r.path === '/api/v1/cast/queue');
const songLookups = (page) => requests(page).filter((r) => r.path.startsWith('/api/v1/songs?'));

describe('the sender library', () => {
  test('a plain-HTTP page asks for HTTPS and never loads the library', async () => {
    const { context, page, library } = await castPage({ origin: plainOrigin });
    try {
      assert.equal(await page.evaluate(() => window.isSecureContext), false);
      await page.click('#cast');
      await waitStatus(page, 'Cast в браузере требует HTTPS. Открой защищённый адрес сервера.');
      assert.equal(await page.locator('#castStatus').evaluate((n) => n.classList.contains('failure')), true);
      assert.deepEqual(library.requests, []);
      // The page's policy lets scripts come from the library's host and nowhere else.
      const policy = (await apiAs(server, null, '/')).headers['content-security-policy'];
      assert.match(policy, /(^|; )script-src 'self' https:\/\/www\.gstatic\.com(;|$)/);
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('a library that fails or stays silent for 12 s is reported, and the next try starts afresh', async () => {
    const cases = [
      { sender: { fail: true }, text: 'Не удалось загрузить Google Cast. Проверь подключение к сети.', waits: false },
      { sender: { announce: false }, text: 'Cast доступен в Chrome. Можно также использовать приложение zerezOdize для Windows.', waits: true },
    ];
    for (const { sender, text, waits } of cases) {
      const { context, page, library } = await castPage({ sender, clock: true });
      try {
        await page.click('#cast');
        if (waits) {
          await page.clock.runFor(11900);
          assert.equal(await statusLine(page), 'Ищем устройства в твоей сети…');
          await page.clock.runFor(200);
        }
        await waitStatus(page, text);
        assert.deepEqual(library.requests, [LIBRARY_URL]);

        // The failed attempt is forgotten: closing and opening again loads the library anew.
        Object.assign(library, { fail: false, announce: true });
        await page.click('#castDialog [data-close]');
        await page.click('#cast');
        // The script arrives in its own time and announces itself on a timer: page time moves
        // in small steps until it has.
        const end = Date.now() + 10000;
        while ((await statusLine(page)) !== 'Выбери, куда отправить звук.') {
          assert.ok(Date.now() < end, 'the library did not announce itself');
          await page.clock.runFor(10);
          await sleep(25);
        }
        assert.equal(library.requests.length, 2, text);
        assert.equal(await page.locator('#devices .device-name').textContent(), 'Выбрать устройство в Chrome');
        assert.equal(await page.locator('#devices .device-model').textContent(), 'Google Cast');
        assert.equal(await page.evaluate(() => document.querySelectorAll('script[src^="https://www.gstatic.com"]').length), 1);
        const [options] = await receiverCalls(page, 'setOptions');
        assert.deepEqual(options.options, { receiverApplicationId: 'CC1AD845', autoJoinPolicy: 'origin_scoped' });
        assertClean(page, { allow: [/gstatic/] });
      } finally {
        await context.close();
      }
    }
  });
});

describe('handing over', () => {
  test('one grant and one load; the receiver fetches audio and cover with its ticket until sign-out', async () => {
    const { context, page } = await castPage();
    try {
      await playLocally(page, albums['Север'], 1);
      await connectBrowser(page);
      assert.equal(await statusLine(page), 'Подключено: Гостиная. Осталось передать музыку.');
      assert.equal(await page.isVisible('#castReturn'), true);
      assert.equal(await page.isVisible('#castDisconnect'), true);
      assert.equal(await page.evaluate(() => $('audio').paused), true, 'connecting stops the local audio');
      const localAt = await page.evaluate(() => $('audio').currentTime);
      await screenshot(page, 'cast-dialog-connected-wide');

      const before = requests(page).length;
      const load = await handOver(page);
      const during = requests(page).slice(before).filter((r) => r.path.startsWith('/api/'));
      assert.deepEqual(during.map((r) => r.path), ['/api/v1/cast/queue']);
      assert.equal((await receiverCalls(page, 'queueLoad')).length, 1);
      assert.equal(await page.isVisible('#castDialog'), false);

      assert.equal(load.startIndex, 1);
      assert.ok(Math.abs(load.startTime - localAt) < 0.01, `${load.startTime} vs ${localAt}`);
      assert.equal(load.repeatMode, 'REPEAT_OFF');
      const songs = albums['Север'];
      assert.deepEqual(load.items.map((item) => item.media.customData.mediaId), songs.map((s) => s.id));
      for (const item of load.items) {
        assert.equal(item.autoplay, true);
        assert.equal(item.preloadTime, 5);
        assert.match(item.media.contentId, /^http:\/\/cast\.test:\d+\/api\/v1\/cast\/media\?ticket=[0-9a-f]{64}&id=/);
        assert.equal(item.media.metadata.images.length, 1);
      }
      const state = await player(page);
      assert.deepEqual([state.titles, state.index, state.connected, state.busy, state.loading], [songs.map((s) => s.title), 1, true, false, false]);
      assert.equal(await page.getAttribute('#cast', 'aria-label'), 'Cast подключён: Гостиная');
      assert.equal(await page.getAttribute('#cast', 'title'), 'Cast · Гостиная');
      assert.equal(await page.locator('#castLabel').textContent(), 'Гостиная');
      assert.equal(await page.locator('#cast').evaluate((n) => n.classList.contains('connected')), true);
      await screenshot(page, 'cast-player-wide');
      await page.setViewportSize({ width: 390, height: 844 });
      await screenshot(page, 'cast-player-narrow');
      await page.setViewportSize({ width: 1440, height: 900 });

      // Polls after the hand-over ask the server nothing: the granted songs are known.
      const settled = requests(page).length;
      await page.waitForTimeout(4000);
      assert.deepEqual(requests(page).slice(settled).filter((r) => /cast|songs/.test(r.path)), []);

      const audio = await receiverFetch(load.items[0].media.contentId);
      assert.equal(audio.status, 200);
      assert.match(audio.headers['content-type'], /^audio\/flac/);
      assert.ok(audio.raw.length > 1000);
      const cover = await receiverFetch(load.items[0].media.metadata.images[0].url);
      assert.equal(cover.status, 200);
      assert.match(cover.headers['content-type'], /^image\//);

      await page.evaluate(() => go('profile'));
      await page.getByRole('button', { name: 'Выйти из аккаунта' }).click();
      await until(page, () => !document.getElementById('login').hidden);
      assert.deepEqual((await receiverCalls(page, 'endCurrentSession')).map((c) => c.stop), [false]);
      assert.equal(await page.evaluate(() => window.__receiver.state), 'PLAYING', 'the receiver keeps playing');
      for (const address of [load.items[0].media.contentId, load.items[0].media.metadata.images[0].url]) {
        const refused = await receiverFetch(address);
        assert.equal(refused.status, 401);
        assert.match(refused.raw.toString(), /Media grant expired or invalid/);
      }
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('the start time: the receiver position, else the local position of the current song, else 0', async () => {
    const north = albums['Север'];
    const cases = [
      {
        name: 'receiver already has a queue',
        async prepare(page) {
          // The receiver plays this server's album from an earlier session, 42 s into song 2.
          await page.evaluate(([songs]) => {
            localStorage.setItem('standin-receiver', JSON.stringify({
              name: 'Гостиная', state: 'PLAYING', position: 42, duration: 20, currentItemId: 12, nextItemId: 20,
              mediaSessionId: 3,
              items: songs.map((song, i) => ({
                itemId: 11 + i,
                media: { contentId: '/elsewhere/' + i, metadata: { title: song.title }, customData: { mediaId: song.id, song } },
              })),
            }));
          }, [north]);
        },
        expect: (start) => assert.equal(start, 42),
        index: 1,
      },
      {
        name: 'local audio on the current song',
        prepare: (page) => playLocally(page, north, 2),
        expect: (start, local) => assert.ok(start > 0.5 && Math.abs(start - local) < 0.01, `${start} vs ${local}`),
        index: 2,
      },
      {
        name: 'local audio on another song',
        async prepare(page) {
          await playLocally(page, north, 2);
          await page.evaluate(([song]) => { $('audio').src = MusicCore.stream(song); }, [albums['Юг'][0]]);
        },
        expect: (start) => assert.equal(start, 0),
        index: 2,
      },
    ];
    for (const { name, prepare, expect, index } of cases) {
      const { context, page } = await castPage();
      try {
        await prepare(page);
        await connectBrowser(page);
        const local = await page.evaluate(() => $('audio').currentTime);
        const load = await handOver(page);
        expect(load.startTime, local);
        assert.equal(load.startIndex, index, name);
        assert.deepEqual(load.items.map((item) => item.media.customData.mediaId), north.map((s) => s.id), name);
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });

  test('three quick plays while connected load only the last one', async () => {
    const { context, page } = await castPage();
    try {
      await playLocally(page, albums['Север'], 0);
      await handOver(page);
      // Each grant is held 150 ms on its way, so the first answer comes after all three plays.
      const held = [];
      await context.route('**/api/v1/cast/queue', async (route) => {
        held.push({ at: Date.now(), ids: route.request().postDataJSON().ids });
        await sleep(150);
        await route.continue();
      });
      const started = Date.now();
      await page.evaluate(async ([a, b, c]) => {
        const pause = () => new Promise((resolve) => setTimeout(resolve, 60));
        play(a, 0, 0);
        await pause();
        play(b, 0, 0);
        await pause();
        play(c, 2, 0);
      }, [albums['Юг'], albums['Запад'], albums['Север']]);
      await until(page, () => !castBusy && window.__receiver.calls.filter((c) => c.name === 'queueLoad').length === 2);
      await page.waitForTimeout(500);

      assert.deepEqual(held.map((h) => h.ids), [albums['Юг'].map((s) => s.id), albums['Север'].map((s) => s.id)]);
      assert.ok(held[0].at - started < 60, 'the first grant goes out at once');
      assert.ok(held[1].at - started >= 300, 'the last one waits');
      const loads = await receiverCalls(page, 'queueLoad');
      assert.equal(loads.length, 2, 'the hand-over and the last play only');
      assert.equal(loads[1].startIndex, 2);
      assert.deepEqual(loads[1].items.map((item) => item.media.customData.mediaId), albums['Север'].map((s) => s.id));
      const state = await player(page);
      assert.deepEqual([state.ids, state.index, state.busy, state.loading], [albums['Север'].map((s) => s.id), 2, false, false]);
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('a refused grant keeps what the receiver plays and asks to try again', async () => {
    const fillers = [];
    const { context, page } = await castPage();
    try {
      await playLocally(page, albums['Юг'], 1);
      await connectBrowser(page);
      // Fill the server's grant table from other sign-in sessions until it refuses.
      const one = { ids: [albums['Запад'][0].id] };
      let refused = false;
      for (let session = 0; session < 8 && !refused; session += 1) {
        const cookie = await signIn(server);
        fillers.push(cookie);
        for (let i = 0; i < 32 && !refused; i += 1) refused = (await apiAs(server, cookie, '/api/v1/cast/queue', one)).status === 429;
      }
      assert.ok(refused, 'the grant table filled up');

      await page.getByRole('button', { name: 'Передать текущую очередь' }).click();
      await waitStatus(page, 'Слишком много запросов. Подожди немного. Попробуй ещё раз.');
      assert.equal(await page.locator('#castStatus').evaluate((n) => n.classList.contains('failure')), true);
      const handOverButton = page.getByRole('button', { name: 'Передать текущую очередь' });
      assert.equal(await handOverButton.isEnabled(), true);
      assert.deepEqual(await receiverCalls(page, 'queueLoad'), []);
      let state = await player(page);
      assert.deepEqual([state.ids, state.index, state.connected, state.busy], [albums['Юг'].map((s) => s.id), 1, true, false]);
      await screenshot(page, 'cast-dialog-failure-wide');

      // With the table freed the same button hands over; a later refused play puts back the
      // queue the receiver really plays and says why in a toast.
      for (const cookie of fillers.splice(0)) await apiAs(server, cookie, '/api/v1/logout', {});
      await handOverButton.click();
      await waitToast(page, 'Музыка передана на «Гостиная»');
      await context.route('**/api/v1/cast/queue', (route) => route.fulfill({ status: 429, body: 'Too many active Cast queues' }));
      await page.evaluate(([songs]) => run(() => play(songs, 0, 0)), [albums['Запад']]);
      await waitToast(page, 'Слишком много запросов. Подожди немного.');
      state = await player(page);
      assert.deepEqual([state.ids, state.index, state.busy, state.loading], [albums['Юг'].map((s) => s.id), 1, false, false]);
      assert.equal(await page.evaluate(() => remote.state), 'PLAYING');
      assertClean(page, { allow: [/status of 429/] });
    } finally {
      for (const cookie of fillers) await apiAs(server, cookie, '/api/v1/logout', {});
      await context.close();
    }
  });
});

describe('following the receiver', () => {
  test('connected controls drive the receiver; taking the music back plays it here', async () => {
    const { context, page } = await castPage();
    try {
      await playLocally(page, albums['Север'], 0);
      await handOver(page);
      const calls = async () => (await receiverCalls(page)).filter((c) => !['libraryLoaded', 'setOptions', 'requestSession'].includes(c.name));
      const last = async () => (await calls()).at(-1);

      await page.click('#play');
      assert.deepEqual(await last(), { name: 'pause' });
      await until(page, () => remote.state === 'PAUSED');
      await page.click('#play');
      assert.deepEqual(await last(), { name: 'play' });

      await page.click('#queueButton');
      await page.locator('#queueList .queue-row').nth(2).click();
      await until(page, () => index === 2);
      const items = await page.evaluate(() => remote.items.map((item) => item.itemId));
      assert.deepEqual(await last(), { name: 'queueJumpToItem', itemId: items[2] });
      await page.click('#queueDialog [data-close]');

      await page.evaluate(() => {
        const seek = $('seek');
        seek.value = '7';
        seek.dispatchEvent(new Event('input', { bubbles: true }));
        seek.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await until(page, () => window.__receiver.calls.some((c) => c.name === 'seek'));
      assert.deepEqual(await last(), { name: 'seek', currentTime: 7 });

      await page.locator('#volume').fill('0.3');
      await until(page, () => window.__receiver.volume === 0.3);
      await page.click('#mute');
      await until(page, () => window.__receiver.volume === 0);
      assert.equal(await page.getAttribute('#mute', 'aria-label'), 'Включить звук');
      await page.click('#mute');
      await until(page, () => window.__receiver.volume === 0.3);

      await page.evaluate(() => { window.__receiver.fail.queueSetRepeatMode = { code: 'session_error', description: 'Приёмник занят' }; });
      await page.click('#repeat');
      await waitToast(page, 'Приёмник занят');
      assert.equal(await page.getAttribute('#repeat', 'aria-pressed'), 'false');
      await page.evaluate(() => { delete window.__receiver.fail.queueSetRepeatMode; });
      await page.click('#repeat');
      await until(page, () => $('repeat').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await last(), { name: 'queueSetRepeatMode', mode: 'REPEAT_ALL' });

      // Shuffling while paused loads the shuffled queue at the current position and pauses again.
      await page.click('#play');
      await until(page, () => remote.state === 'PAUSED');
      const current = await page.evaluate(() => queue[index].id);
      await page.click('#shuffle');
      await waitToast(page, 'Очередь перемешана. Текущий трек остаётся первым.');
      await until(page, () => remote.state === 'PAUSED' && !castBusy);
      const tail = (await calls()).slice(-3).map((c) => c.name);
      assert.deepEqual(tail, ['queueLoad', 'queueSetRepeatMode', 'pause'], 'repeat is sent again after a load');
      const shuffled = (await receiverCalls(page, 'queueLoad')).at(-1);
      assert.equal(shuffled.items[0].media.customData.mediaId, current);
      assert.deepEqual([shuffled.startIndex, shuffled.startTime], [0, 7]);

      // Taking the music back stops the receiver and plays the same queue here from there.
      const before = await player(page);
      await page.click('#cast');
      await page.click('#castReturn');
      await until(page, () => !remote.connected && !$('audio').paused);
      assert.deepEqual((await receiverCalls(page, 'endCurrentSession')).map((c) => c.stop), [true]);
      const after = await player(page);
      assert.deepEqual([after.ids, after.index], [before.ids, before.index]);
      assert.ok(await page.evaluate(() => $('audio').currentTime >= 7));
      assert.equal(await page.isVisible('#castDialog'), false);

      // A receiver that went away makes play/pause fail rather than act on nothing.
      await connectBrowser(page);
      await page.click('#castDialog [data-close]');
      await page.evaluate(() => { window.__receiver.session = null; });
      await page.click('#play');
      await waitToast(page, 'Соединение с Cast потеряно');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('a reload adopts the surviving receiver queue with titles kept in the tab', async () => {
    const { context, page } = await castPage();
    try {
      const north = albums['Север'];
      await playLocally(page, north, 0);
      await handOver(page);
      await page.click('#next');
      await until(page, () => index === 1);
      // From now on the receiver reports item ids only, as real receivers often do.
      await page.evaluate(() => {
        window.__receiver.sparse = true;
        window.__receiverSave();
      });
      for (const keep of [true, false]) {
        if (!keep) await page.evaluate(() => sessionStorage.removeItem('zm-cast-metadata'));
        await page.reload({ waitUntil: 'load' });
        await until(page, () => !document.getElementById('shell').hidden);
        assert.equal(await page.evaluate(() => remote.connected), false, 'no library, no session until Cast is used');
        await page.click('#cast');
        await until(page, () => remote.connected && queue.length === 3);
        await page.click('#castDialog [data-close]');
        const state = await player(page);
        assert.equal(state.index, 1);
        if (keep) assert.deepEqual(state.ids, north.map((s) => s.id));
        else assert.deepEqual(state.titles, ['Загрузка метаданных…', 'Загрузка метаданных…', 'Загрузка метаданных…']);
      }
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});

describe('the desktop bridge', () => {
  const foreign = Array.from({ length: 250 }, (_, i) => ({
    itemId: 500 + i,
    song: null,
    mediaId: `s-${(0xf00000 + i).toString(16).padStart(32, '0')}`,
    artist: 'Чужой артист',
    title: i === 7 ? '' : `Чужая песня ${i}`,
    duration: 180,
  }));

  test('a foreign queue of 250: grouped look-ups once, placeholders, and no way back here', async () => {
    const known = albums['Запад'][0];
    const items = foreign.map((item, i) => (i === 3 ? { ...item, mediaId: known.id, title: known.title } : item));
    const bridge = {
      devices: [{ id: 'kitchen', name: 'Кухня', model: 'Колонка' }],
      state: { connected: true, name: 'Кухня', state: 'PLAYING', position: 30, duration: 180, volume: 0.4, currentItemId: 505, items },
    };
    const { context, page, library } = await castPage({ bridge, clock: true });
    try {
      await page.clock.runFor(1800);
      await until(page, () => queue.length === 250);
      const lookups = songLookups(page).map((r) => new URL(r.url).searchParams.get('ids').split(','));
      assert.deepEqual(lookups.map((ids) => ids.length), [100, 100, 50]);
      assert.equal(new Set(lookups.flat()).size, 250);

      const state = await player(page);
      assert.equal(state.index, 5);
      assert.equal(state.titles[0], 'Чужая песня 0');
      assert.equal(state.titles[3], known.title);
      assert.equal(state.titles[7], 'Загрузка метаданных…');
      assert.equal(state.ids[3], known.id);
      assert.equal(state.ids[4], 'remote-504');
      assert.equal(await page.locator('#trackTitle').textContent(), 'Чужая песня 5');
      const shown = (await bridgeCalls(page, 'playbackState')).at(-1).args[0];
      assert.deepEqual(shown, { available: true, playing: true, title: 'Чужая песня 5', artist: 'Чужой артист' });

      // A minute of polling: one status call per 1,800 ms and nothing asked of the server.
      const statusBefore = (await bridgeCalls(page, 'status')).length;
      const requestsBefore = requests(page).filter((r) => /\/api\/v1\/(songs|cast)/.test(r.path)).length;
      for (let step = 0; step < 34; step += 1) {
        await page.clock.runFor(1800);
        await until(page, () => !castPolling);
      }
      const statusCalls = (await bridgeCalls(page, 'status')).length - statusBefore;
      assert.equal(statusCalls, 34, 'status calls in 61.2 s');
      assert.equal(requests(page).filter((r) => /\/api\/v1\/(songs|cast)/.test(r.path)).length, requestsBefore);
      await page.clock.resume();

      await page.click('#play');
      await until(page, () => window.__bridge.calls.some((c) => c.name === 'command'));
      assert.deepEqual((await bridgeCalls(page, 'command')).map((c) => c.args[0]), [{ name: 'pause' }]);

      await page.click('#cast');
      await waitStatus(page, 'Сейчас: Кухня');
      assert.equal(await page.isVisible('#castReturn'), false);
      assert.equal(await page.isVisible('#castDisconnect'), true);
      await page.click('#castDisconnect');
      await waitToast(page, TOAST_DISCONNECTED);
      assert.deepEqual((await bridgeCalls(page, 'disconnect')).map((c) => c.args), [[false]]);
      assert.equal(await page.isVisible('#castDialog'), false);
      await page.click('#play');
      await waitToast(page, 'Для этой очереди нужно снова подключиться к Cast');
      assert.deepEqual(library.requests, [], 'with the bridge the library is never loaded');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('one failed poll keeps the receiver, three in a row let it go', async () => {
    const north = albums['Север'];
    const items = north.map((song, i) => ({ itemId: 40 + i, song, mediaId: song.id, artist: song.artist, title: song.title, duration: song.duration }));
    const bridge = { state: { connected: true, name: 'Кухня', state: 'PLAYING', position: 9, duration: 20, volume: 0.5, currentItemId: 41, items } };
    const { context, page } = await castPage({ bridge, clock: true });
    try {
      await page.clock.runFor(1800);
      await until(page, () => remote.connected && index === 1);
      const poll = async (fails) => {
        await page.evaluate((f) => {
          if (f) window.__bridge.fail.status = 'нет ответа';
          else delete window.__bridge.fail.status;
        }, fails);
        const count = (await bridgeCalls(page, 'status')).length;
        await page.clock.runFor(1800);
        await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'status').length > n && !castPolling, count);
      };
      for (const fails of [true, false, true, true]) {
        await poll(fails);
        assert.equal(await page.evaluate(() => remote.connected), true);
      }
      await poll(true);
      await waitToast(page, TOAST_DISCONNECTED);
      const audio = await page.evaluate(() => ({ src: $('audio').src, at: $('audio').currentTime, paused: $('audio').paused }));
      assert.equal(new URL(audio.src).pathname + new URL(audio.src).search, `/api/v1/stream?id=${encodeURIComponent(north[1].id)}`);
      assert.equal(audio.at, 9);
      assert.equal(audio.paused, true, 'playback does not start by itself');
      const state = await player(page);
      assert.deepEqual([state.connected, state.index, state.ids], [false, 1, north.map((s) => s.id)]);
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('device dialog: searching, devices, connected and a failure, at both widths', async () => {
    for (const [width, height, label] of [[1440, 900, 'wide'], [390, 844, 'narrow']]) {
      const bridge = {
        devices: [
          { id: 'living', name: 'Гостиная', model: 'Телевизор' },
          { id: 'kitchen', name: 'Кухня' },
          { id: 'study', name: 'Кабинет', model: 'Колонка' },
        ],
        hold: { devices: true },
      };
      const { context, page } = await castPage({ bridge, width, height, clock: true });
      try {
        await page.clock.resume();
        await playLocally(page, albums['Юг'], 0);
        await page.click('#cast');
        await waitStatus(page, 'Ищем устройства в твоей сети…');
        await screenshot(page, `cast-dialog-searching-${label}`);
        await page.evaluate(() => window.__bridge.release('devices'));
        await waitStatus(page, 'Выбери, куда отправить звук.');
        assert.deepEqual(await page.locator('#devices .device-model').allTextContents(), ['Телевизор', 'Google Cast', 'Колонка']);
        await screenshot(page, `cast-dialog-devices-${label}`);

        await page.evaluate(() => {
          window.__bridge.fail.connect = 'Устройство не отвечает';
          window.__bridge.hold.connect = true;
        });
        await page.locator('#devices .device').nth(1).click();
        await waitStatus(page, 'Подключаемся к «Кухня»…');
        assert.deepEqual(await page.locator('#devices .device').evaluateAll((rows) => rows.map((r) => r.disabled)), [true, true, true]);
        await page.evaluate(() => window.__bridge.release('connect'));
        await waitStatus(page, 'Устройство не отвечает');
        assert.deepEqual(await page.locator('#devices .device').evaluateAll((rows) => rows.map((r) => r.disabled)), [false, false, false]);
        if (label === 'narrow') await screenshot(page, 'cast-dialog-failure-narrow');

        await page.evaluate(() => {
          delete window.__bridge.fail.connect;
          window.__bridge.hold.connect = false;
        });
        await page.locator('#devices .device').nth(0).click();
        await waitStatus(page, 'Подключено: Гостиная. Осталось передать музыку.');
        await screenshot(page, `cast-dialog-connected-${label}`);
        assert.deepEqual((await bridgeCalls(page, 'connect')).map((c) => c.args), [['kitchen'], ['living']]);
        // A receiver that takes its time: the button waits busy, a second press is ignored, and
        // after 6 s the status says that waiting is normal.
        await page.evaluate(() => { window.__bridge.hold.load = true; });
        await page.getByRole('button', { name: 'Передать текущую очередь' }).click();
        await waitStatus(page, 'Передаём музыку на «Гостиная»…');
        const busy = page.locator('#devices .cast-handover');
        assert.deepEqual(await busy.evaluate((b) => [b.textContent, b.disabled, b.getAttribute('aria-busy')]), ['Передаём…', true, 'true']);
        await busy.evaluate((b) => { b.disabled = false; b.click(); });
        await page.clock.runFor(6000);
        await waitStatus(page, '«Гостиная» ещё запускает приёмник. Иногда это занимает до 40 секунд, нажимать снова не нужно.');
        await page.evaluate(() => window.__bridge.release('load'));
        await waitToast(page, 'Музыка передана на «Гостиная»');
        assert.equal((await bridgeCalls(page, 'load')).length, 1);
        assert.equal(grantRequests(page).length, 1);
        const [load] = await bridgeCalls(page, 'load');
        assert.deepEqual([load.args[0].index, load.args[0].time], [0, load.args[0].time]);
        assert.ok(load.args[0].time > 0.5);
        assert.match(load.args[0].items[0].media.contentId, /^http:\/\/cast\.test:\d+\/api\/v1\/cast\/media\?ticket=[0-9a-f]{64}&id=/);
        await screenshot(page, `cast-player-bridge-${label}`);
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });

  test('window services: transport keys, theme icon, version and updates', async () => {
    const bridge = { version: '3.1.4', update: { available: true, version: '3.2.0' }, install: false };
    const { context, page } = await castPage({ bridge });
    try {
      await playLocally(page, albums['Север'], 0);
      await page.evaluate(() => window.__bridge.transport('next'));
      await until(page, () => index === 1);
      await page.evaluate(() => window.__bridge.transport('toggle'));
      await until(page, () => $('audio').paused);
      const shown = (await bridgeCalls(page, 'playbackState')).at(-1).args[0];
      assert.deepEqual(shown, { available: true, playing: false, title: albums['Север'][1].title, artist: 'Группа' });
      const icons = (await bridgeCalls(page, 'themeIcon')).map((c) => c.args[0]);
      assert.ok(icons.length > 0 && icons.every((accent) => /^#[0-9a-f]{6}$/.test(accent)), String(icons));

      await page.evaluate(() => go('profile'));
      await page.getByText('Windows · 3.1.4 · Закрытие окна завершает локальное прослушивание; Cast продолжает играть.').waitFor();
      const group = page.locator('.update-group');
      await group.getByText('Установлена версия 3.1.4').waitFor();
      await group.getByRole('button', { name: 'Проверить обновления' }).click();
      await group.getByText('Доступна версия 3.2.0').waitFor();
      await group.getByRole('button', { name: 'Скачать и установить' }).click();
      await until(page, () => window.__bridge.calls.some((c) => c.name === 'installUpdate'));
      await group.getByText('Доступна версия 3.2.0').waitFor();
      await page.evaluate(() => { window.__bridge.fail.installUpdate = 'сеть'; });
      await group.getByRole('button', { name: 'Скачать и установить' }).click();
      await group.getByText('Не удалось проверить или загрузить обновление. Попробуй ещё раз.').waitFor();
      await group.getByRole('button', { name: 'Проверить обновления' }).waitFor();
      assert.deepEqual((await bridgeCalls(page, 'installUpdate')).map((c) => c.args), [['3.2.0'], ['3.2.0']]);

      await page.getByRole('button', { name: 'Другой сервер' }).click();
      await until(page, () => window.__bridge.calls.some((c) => c.name === 'changeServer'));

      await page.getByRole('button', { name: 'Выйти из аккаунта' }).click();
      await until(page, () => !document.getElementById('login').hidden);
      const gone = (await bridgeCalls(page, 'playbackState')).at(-1).args[0];
      assert.deepEqual(gone, { available: false, playing: false, title: '', artist: '' });
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});
