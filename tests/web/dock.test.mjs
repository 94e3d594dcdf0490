// The bottom dock on wide and narrow windows (fan, history entry, focus
// trap, keeping it reachable over the full player) and the sleep timer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { installBridge } from './cast-standin.mjs';
import { assertClean, launch, openPage, screenshot } from './harness.mjs';
import { lookServer } from './look-music.mjs';

let server;
let browser;

before(async () => {
  server = await lookServer();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const PHONE = { width: 390, height: 844 };
// Without transitions the fan's geometry can be read at once.
const STILL = { reducedMotion: 'reduce' };

// The shell shows the view of the current address: a rendering first asks
// for the appearance choices, so until it has read the new route the old
// view is still on screen.
async function ready(page) {
  await page.waitForFunction(() => {
    const shell = document.getElementById('shell');
    const view = document.getElementById('view');
    const section = location.hash.slice(1).split('?')[0] || 'folders';
    return shell && !shell.hidden && typeof route === 'object' && route && route.section === section
      && view.childElementCount > 0 && !/Открываем коллекцию/.test(view.textContent);
  });
}

async function open(options) {
  const { context, page } = await openPage(browser, server, options);
  await ready(page);
  return { context, page };
}

const fanOpen = (page) => page.$eval('#remoteControl', (e) => e.classList.contains('expanded'));
const historyInfo = (page) => page.evaluate(() => ({ length: history.length, state: history.state, hash: location.hash }));
const focusedLabel = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e ? e.getAttribute('title') || e.getAttribute('aria-label') || e.id || e.tagName : null;
});

async function toastText(page) {
  await page.waitForFunction(() => document.getElementById('toast').matches(':popover-open'));
  return page.$eval('#toast', (e) => e.textContent);
}

// Plays the first song of the album through its track list.
async function playFirst(page) {
  const id = await page.evaluate(async () => (await api('/api/v1/albums')).albums[0].id);
  await page.evaluate((albumId) => go('album', { id: albumId }), id);
  await page.locator('#view [data-index="0"]').first().click();
  await page.waitForFunction(() => !document.getElementById('audio').paused);
}

describe('wide dock', () => {
  test('is one row of 48 px buttons, all reachable, and its links go to their sections', async () => {
    const { context, page } = await open({ hash: 'folders' });
    try {
      assert.equal(await page.isVisible('#remoteToggle'), false, 'no knob on a wide window');
      const boxes = await page.$$eval('#remoteControl a, #remoteControl button:not(#remoteBackdrop):not(#remoteToggle)', (items) =>
        items.map((e) => {
          const r = e.getBoundingClientRect();
          return { label: e.title || e.getAttribute('aria-label'), w: r.width, h: r.height, top: r.top, inert: !!e.closest('[inert]') };
        }));
      assert.deepEqual(boxes.map((b) => b.label), ['Выбрать устройство Cast', 'Папки', 'Альбомы', 'Поиск', 'Очередь', 'Таймер сна', 'Режимы', 'Профиль']);
      for (const b of boxes) {
        assert.deepEqual([b.w, b.h, b.top, b.inert], [48, 48, boxes[0].top, false], b.label);
      }
      const before = await historyInfo(page);
      await page.click('#remoteControl a[data-nav=albums]');
      await page.waitForFunction(() => location.hash === '#albums');
      await ready(page);
      assert.equal(await page.getAttribute('#remoteControl a[data-nav=albums]', 'aria-current'), 'page');
      assert.equal(await page.getAttribute('#remoteControl a[data-nav=folders]', 'aria-current'), null);
      assert.equal((await historyInfo(page)).length, before.length + 1);
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});

describe('narrow dock', () => {
  test('the knob opens the fan on a history entry; the back gesture closes it on the same view', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'folders', context: STILL });
    try {
      assert.equal(await page.$eval('#remoteActions', (e) => e.inert), true, 'closed actions are out of reach');
      const before = await historyInfo(page);
      await page.click('#remoteToggle');
      assert.equal(await fanOpen(page), true);
      const after = await historyInfo(page);
      assert.equal(after.length, before.length + 1);
      assert.equal(after.state.zmRemote, true);
      assert.equal(after.hash, before.hash);
      assert.equal(await page.getAttribute('#remoteToggle', 'aria-expanded'), 'true');
      assert.equal(await page.getAttribute('#remoteToggle', 'aria-label'), 'Закрыть пульт');
      assert.equal(await page.isVisible('#remoteBackdrop'), true);
      assert.deepEqual(await page.evaluate(() => [
        document.querySelector('#shell .workspace').inert, document.getElementById('player').inert,
        document.getElementById('remoteActions').inert]), [true, true, false]);
      await page.waitForFunction(() => document.activeElement?.dataset.nav === 'folders');

      // The six actions sit on a circle of 128 px around the knob, 24° apart
      // from 180° (left) upward, in their order.
      const geometry = await page.evaluate(() => {
        const centre = (e) => {
          const r = e.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width };
        };
        const knob = centre(document.getElementById('remoteToggle'));
        const bar = document.querySelector('.remote-dock').getBoundingClientRect();
        return {
          knob,
          bar: { left: bar.left, width: bar.width },
          actions: [...document.getElementById('remoteActions').children].map((e) => {
            const c = centre(e);
            return { r: Math.hypot(c.x - knob.x, c.y - knob.y), deg: (Math.atan2(c.y - knob.y, c.x - knob.x) * 180 / Math.PI + 360) % 360, w: Math.round(c.w) };
          }),
        };
      });
      assert.equal(Math.round(geometry.knob.w), 72);
      const expectedX = geometry.bar.left + Math.min(0.75 * geometry.bar.width, geometry.bar.width - 96);
      assert.ok(Math.abs(geometry.knob.x - expectedX) < 1, `open centre ${geometry.knob.x}, wanted ${expectedX}`);
      geometry.actions.forEach((a, i) => {
        assert.ok(Math.abs(a.r - 128) < 1, `action ${i} at radius ${a.r}`);
        assert.ok(Math.abs(a.deg - (180 + 24 * i)) < 0.5, `action ${i} at ${a.deg}°`);
        assert.equal(a.w, 42);
      });

      await page.goBack();
      await page.waitForFunction(() => !document.getElementById('remoteControl').classList.contains('expanded'));
      const back = await historyInfo(page);
      assert.equal(back.hash, '#folders');
      assert.equal(back.length, after.length);
      assert.ok(!back.state?.zmRemote);
      assert.equal(await page.isVisible('#remoteBackdrop'), false);
      assert.equal(await page.$eval('#remoteActions', (e) => e.inert), true);
      assert.equal(await focusedLabel(page), 'Открыть пульт');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('Escape and the backdrop close the fan; Tab stays within the dock', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'folders', context: STILL });
    try {
      const start = await historyInfo(page);
      await page.click('#remoteToggle');
      await page.waitForFunction(() => document.activeElement?.dataset.nav === 'folders');
      const order = ['Папки', 'Альбомы', 'Поиск', 'Очередь', 'Таймер сна', 'Режимы', 'Закрыть пульт', 'Профиль', 'Выбрать устройство Cast', 'Папки'];
      const seen = [];
      for (let i = 0; i < order.length; i++) {
        seen.push(await focusedLabel(page));
        await page.keyboard.press('Tab');
      }
      // Cast comes first in the document: Tab from the profile wraps to it.
      assert.deepEqual(seen, order);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedLabel(page), 'Выбрать устройство Cast');

      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('remoteControl').classList.contains('expanded'));
      await page.waitForFunction(() => !history.state?.zmRemote);
      assert.equal((await historyInfo(page)).hash, start.hash);

      await page.click('#remoteToggle');
      assert.equal(await fanOpen(page), true);
      await page.mouse.click(30, 200);
      await page.waitForFunction(() => !document.getElementById('remoteControl').classList.contains('expanded'));
      await page.waitForFunction(() => !history.state?.zmRemote);
      assert.equal((await historyInfo(page)).hash, '#folders');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('"Альбомы" in the open fan shows the albums and leaves no extra history entry', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'folders', context: STILL });
    try {
      const start = await historyInfo(page);
      await page.click('#remoteToggle');
      await page.click('#remoteActions a[data-nav=albums]');
      await page.waitForFunction(() => location.hash === '#albums');
      await ready(page);
      assert.equal(await fanOpen(page), false);
      const now = await historyInfo(page);
      assert.equal(now.length, start.length + 1, 'one entry for the albums view, none for the fan');
      assert.ok(!now.state?.zmRemote);
      await page.goBack();
      await page.waitForFunction(() => location.hash === '#folders');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('widening the window closes the fan and makes the actions reachable', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'folders', context: STILL });
    try {
      await page.click('#remoteToggle');
      await page.setViewportSize({ width: 1200, height: 844 });
      await page.waitForFunction(() => !document.getElementById('remoteControl').classList.contains('expanded'));
      await page.waitForFunction(() => !history.state?.zmRemote);
      assert.equal(await page.$eval('#remoteActions', (e) => e.inert), false);
      assert.equal(await page.isVisible('#remoteBackdrop'), false);
      assert.equal(await page.evaluate(() => document.querySelector('#shell .workspace').inert), false);
      await page.setViewportSize(PHONE);
      // The page hears of the narrower window by an event that may come
      // after the resize itself has returned.
      await page.waitForFunction(() => document.getElementById('remoteActions').inert);
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('with the full player open the dock moves into it and stays usable', async () => {
    for (const size of [{ width: 1440, height: 900 }, PHONE]) {
      const { context, page } = await open({ ...size, hash: 'folders', context: STILL });
      try {
        await playFirst(page);
        await page.click('#nowPlaying');
        await page.waitForFunction(() => document.getElementById('fullPlayer').open);
        assert.equal(await page.evaluate(() => document.getElementById('fullPlayer').contains(document.getElementById('remoteControl'))), true);
        if (size === PHONE) {
          await page.click('#remoteToggle');
          assert.equal(await fanOpen(page), true);
        }
        await page.click('#remoteControl a[data-nav=albums]');
        await page.waitForFunction(() => location.hash === '#albums' && !document.getElementById('fullPlayer').open);
        await ready(page);
        assert.equal(await page.evaluate(() => document.getElementById('shell').contains(document.getElementById('remoteControl'))), true);
        assert.equal(await page.evaluate(() => document.getElementById('audio').paused), false, 'navigating keeps the music');
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });
});

describe('dock dialogs and the search field', () => {
  test('modes: repeat follows the player, shuffle needs two songs and presses the player\'s', async () => {
    const { context, page } = await open({ hash: 'folders' });
    try {
      await page.click('#remoteModes');
      await page.waitForFunction(() => document.getElementById('modesDialog').open);
      assert.equal(await page.$eval('#remoteShuffle', (b) => b.disabled), true, 'an empty queue cannot be shuffled');
      await page.click('#modesDialog [data-close]');
      await playFirst(page);

      await page.click('#remoteModes');
      await page.waitForFunction(() => document.getElementById('modesDialog').open);
      const state = () => page.evaluate(() => [
        remoteRepeat.getAttribute('aria-pressed'), remoteRepeat.textContent, document.getElementById('repeat').getAttribute('aria-pressed')]);
      assert.deepEqual(await state(), ['false', 'Без повтора', 'false']);
      await page.click('#remoteRepeat');
      await page.waitForFunction(() => document.getElementById('remoteRepeat').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await state(), ['true', 'Повтор очереди', 'true']);
      await page.click('#remoteRepeat');
      await page.waitForFunction(() => document.getElementById('remoteRepeat').getAttribute('aria-pressed') === 'false');
      assert.deepEqual(await state(), ['false', 'Без повтора', 'false']);

      assert.equal(await page.$eval('#remoteShuffle', (b) => b.disabled), false);
      await page.click('#remoteShuffle');
      assert.equal(await toastText(page), 'Очередь перемешана. Текущий трек остаётся первым.');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('over the full player, Escape closes only the fan', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'folders', context: STILL });
    try {
      await playFirst(page);
      await page.click('#nowPlaying');
      await page.waitForFunction(() => document.getElementById('fullPlayer').open);
      await page.click('#remoteToggle');
      await page.waitForFunction(() => document.activeElement?.dataset.nav === 'folders');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('remoteControl').classList.contains('expanded'));
      assert.equal(await page.$eval('#fullPlayer', (d) => d.open), true);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('fullPlayer').open);
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('search from the fan focuses the field at once; typing on a phone hides the dock and player', async () => {
    const { context, page } = await open({ ...PHONE, hash: 'albums', context: STILL });
    try {
      await page.click('#remoteToggle');
      await page.click('#remoteActions a[data-nav=search]');
      await page.waitForFunction(() => location.hash === '#search');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'collectionSearch');
      assert.equal(await page.evaluate(() => document.body.classList.contains('search-typing')), true);
      assert.deepEqual(await page.evaluate(() => [remoteControl, player].map((e) => getComputedStyle(e).display)), ['none', 'none']);
      // Without a keyboard the inset is 0: the field sits 8 px above the bottom.
      const gap = await page.evaluate(() => innerHeight - searchDock.getBoundingClientRect().bottom);
      assert.equal(Math.round(gap), 8);
      await page.click('#searchDone');
      assert.equal(await page.evaluate(() => document.body.classList.contains('search-typing')), false);
      assert.equal(await page.isVisible('#remoteToggle'), true);
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});

describe('sleep timer', () => {
  async function openSleep(page) {
    await page.click('#remoteSleep');
    await page.waitForFunction(() => document.getElementById('sleepDialog').open);
  }
  const dial = (page) => page.evaluate(() => ({
    value: document.getElementById('sleepDialValue').textContent,
    now: document.getElementById('sleepDial').getAttribute('aria-valuenow'),
    text: document.getElementById('sleepDial').getAttribute('aria-valuetext'),
    arc: document.getElementById('sleepArc').getAttribute('stroke-dasharray'),
    pressed: [...document.querySelectorAll('[data-sleep-minutes][aria-pressed=true]')].map((b) => b.textContent),
  }));

  test('the form starts only whole minutes from 1 to 180; the dial follows field, keys and pointer', async () => {
    const { context, page } = await open({ hash: 'folders' });
    try {
      await openSleep(page);
      for (const bad of ['181', '0', '2.5']) {
        await page.fill('#sleepMinutes', bad);
        await page.click('#sleepForm button[type=submit]');
        assert.equal(await page.isVisible('#sleepBadge'), false, bad);
        assert.equal(await page.isVisible('#sleepCancel'), false, bad);
        assert.equal(await page.$eval('#sleepDialog', (d) => d.open), true, bad);
      }

      await page.fill('#sleepMinutes', '120');
      assert.deepEqual(await dial(page), {
        value: '120', now: '60', text: '120 минут; задано числом, круг до 60', arc: '678.584 678.584', pressed: [],
      });
      await page.click('[data-sleep-minutes="15"]');
      assert.deepEqual(await dial(page), { value: '15', now: '15', text: '15 минут', arc: '169.646 678.584', pressed: ['15 мин'] });
      // The handle is on the ring a quarter turn clockwise from the top.
      assert.deepEqual(await page.evaluate(() => [sleepHandle.getAttribute('cx'), sleepHandle.getAttribute('cy')]), ['238.00', '130.00']);

      await page.focus('#sleepDial');
      for (const [key, want] of [['ArrowRight', '16'], ['ArrowDown', '15'], ['PageUp', '20'], ['PageDown', '15'], ['End', '60'], ['ArrowUp', '60'], ['Home', '1'], ['ArrowLeft', '1']]) {
        await page.keyboard.press(key);
        assert.equal((await dial(page)).value, want, key);
      }
      assert.equal(await page.inputValue('#sleepMinutes'), '1');

      // Pointer: the bottom of the ring is 30, its left 45, the top 60; a
      // press near the centre is ignored.
      const box = await page.locator('#sleepDial').boundingBox();
      const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
      await page.mouse.move(...at(0.5, 0.95));
      await page.mouse.down();
      assert.equal((await dial(page)).value, '30');
      await page.mouse.move(...at(0.05, 0.5), { steps: 4 });
      assert.equal((await dial(page)).value, '45');
      await page.mouse.move(...at(0.5, 0.04), { steps: 4 });
      assert.equal((await dial(page)).value, '60');
      await page.mouse.up();
      await page.mouse.click(...at(0.55, 0.5));
      assert.equal((await dial(page)).value, '60');
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('a 1-minute timer counts down and pauses the music; cancelling and signing out clear a timer', async () => {
    const { context, page } = await open({ hash: 'folders' });
    try {
      await page.clock.install();
      await page.reload();
      await ready(page);
      await playFirst(page);
      // From here on the page's time moves only when the test says so.
      await page.clock.pauseAt(Date.now() + 1000);

      await openSleep(page);
      await page.fill('#sleepMinutes', '1');
      await page.click('#sleepForm button[type=submit]');
      assert.equal(await toastText(page), 'Таймер сна · 1 мин');
      assert.equal(await page.$eval('#sleepDialog', (d) => d.open), false);
      assert.equal(await page.textContent('#sleepBadge'), 'До сна · 1:00');
      assert.equal(await page.$eval('#remoteSleep', (e) => e.classList.contains('active')), true);
      assert.equal(await page.getAttribute('#fullSleep', 'aria-pressed'), 'true');
      await page.clock.runFor(1000);
      assert.equal(await page.textContent('#sleepBadge'), 'До сна · 0:59');
      await page.clock.runFor(58000);
      assert.equal(await page.textContent('#sleepBadge'), 'До сна · 0:01');
      assert.equal(await page.evaluate(() => document.getElementById('audio').paused), false);
      await page.clock.runFor(1000);
      await page.waitForFunction(() => document.getElementById('audio').paused);
      assert.equal(await toastText(page), 'Таймер сна · музыка на паузе');
      assert.equal(await page.isVisible('#sleepBadge'), false);
      assert.equal(await page.$eval('#remoteSleep', (e) => e.classList.contains('active')), false);

      // Cancelling.
      await openSleep(page);
      await page.click('[data-sleep-minutes="45"]');
      await page.click('#sleepForm button[type=submit]');
      assert.equal(await page.textContent('#sleepBadge'), 'До сна · 45:00');
      // On a phone the running timer stays in the compact bar, inside the
      // window and clear of the title, which keeps its width.
      const wide = page.viewportSize();
      await page.setViewportSize({ width: 390, height: 844 });
      assert.equal(await page.isVisible('#sleepBadge'), true);
      const badge = await page.locator('#sleepBadge').boundingBox();
      const title = await page.locator('#trackTitle').boundingBox();
      assert.ok(badge.x >= 0 && badge.y + badge.height <= 844 && badge.x + badge.width <= title.x, JSON.stringify({ title, badge }));
      assert.ok(title.width >= 120, JSON.stringify(title));
      await screenshot(page, 'dock-sleep-badge-390');
      await page.setViewportSize(wide);
      await page.click('#sleepBadge');
      assert.equal(await page.textContent('#sleepStatus'), 'До остановки · 45:00');
      await page.click('#sleepCancel');
      assert.equal(await toastText(page), 'Таймер отменён');
      assert.equal(await page.isVisible('#sleepBadge'), false);
      assert.equal(await page.textContent('#sleepStatus'), 'Музыка остановится через выбранное время.');
      await page.click('#sleepDialog [data-close]');

      // Signing out with a timer running, then in again: no timer.
      await openSleep(page);
      await page.click('[data-sleep-minutes="30"]');
      await page.click('#sleepForm button[type=submit]');
      assert.equal(await page.isVisible('#sleepBadge'), true);
      await page.click('#remoteControl a[data-nav=profile]');
      await ready(page);
      await page.getByRole('button', { name: 'Выйти из аккаунта' }).click();
      await page.waitForSelector('#login:not([hidden])');
      await page.fill('#username', 'tester');
      await page.fill('#password', 'harness-pass-2026');
      await page.click('#enter');
      await ready(page);
      assert.equal(await page.isVisible('#sleepBadge'), false);
      assert.equal(await page.evaluate(() => document.getElementById('audio').paused), true);
      assertClean(page, { allow: [/401/] });
    } finally {
      await context.close();
    }
  });

  test('a page that comes back into view or gets the focus after the deadline pauses at once', async () => {
    for (const event of ['visibilitychange', 'focus']) {
      const { context, page } = await open({ hash: 'folders' });
      try {
        await page.clock.install();
        await page.reload();
        await ready(page);
        await playFirst(page);
        await page.clock.pauseAt(Date.now() + 1000);
        await openSleep(page);
        await page.fill('#sleepMinutes', '2');
        await page.click('#sleepForm button[type=submit]');
        // A hidden tab's timers may not run: the clock jumps without them.
        const now = await page.evaluate(() => Date.now());
        await page.clock.setSystemTime(now + 3 * 60000);
        assert.equal(await page.evaluate(() => document.getElementById('audio').paused), false);
        await page.evaluate((name) => (name === 'focus' ? window : document).dispatchEvent(new Event(name)), event);
        await page.waitForFunction(() => document.getElementById('audio').paused);
        assert.equal(await toastText(page), 'Таймер сна · музыка на паузе', event);
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });

  test('on expiry a connected receiver is told to pause; one that fails gets the warning', async () => {
    for (const fails of [false, true]) {
      const { context, page } = await open({ hash: 'folders' });
      try {
        await installBridge(context, {
          state: { connected: true, name: 'Гостиная', state: 'PLAYING', position: 5, duration: 240, volume: 0.5, currentItemId: null, items: [] },
        });
        await page.clock.install();
        await page.reload();
        await ready(page);
        await page.clock.pauseAt(Date.now() + 1000);
        await page.clock.runFor(2000);
        await page.waitForFunction(() => remote.connected);
        if (fails) await page.evaluate(() => { window.__bridge.fail.command = 'нет ответа'; });

        await openSleep(page);
        await page.fill('#sleepMinutes', '1');
        await page.click('#sleepForm button[type=submit]');
        await page.clock.runFor(60000);
        assert.equal(await toastText(page), fails
          ? 'Таймер истёк, но устройство Cast не подтвердило паузу. Проверь его.'
          : 'Таймер сна · музыка на паузе');
        const commands = (await page.evaluate(() => window.__bridge.calls)).filter((c) => c.name === 'command');
        assert.deepEqual(commands.map((c) => c.args[0]), [{ name: 'pause' }], 'one pause, however the receiver answers');
        assert.equal(await page.isVisible('#sleepBadge'), false);
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });
});
