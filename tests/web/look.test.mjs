// Palettes, type and motion as the browser computes them from the style
// sheet, driven through the profile where a person would.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { assertClean, launch, openPage, requests } from './harness.mjs';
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

const variables = (page) => page.evaluate(() => {
  const style = getComputedStyle(document.documentElement);
  const names = ['bg', 'surface', 'raised', 'fg', 'muted', 'accent', 'on-accent', 'line', 'radius', 'display'];
  return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(`--${n}`).trim()]));
});

// Columns: bg, accent, fg, on-accent, radius, display face. Characters that
// leave the text colours out show the studio ones of their base.
const STUDIO_DARK = { fg: '#f0f5f3', onAccent: '#10251e' };
const STUDIO_LIGHT = { fg: '#202b2c', onAccent: '#fff' };
const PALETTES = [
  ['dark', 'studio', '#10191e', '#9aebcd', STUDIO_DARK.fg, STUDIO_DARK.onAccent, '14px', /^Manrope/],
  ['light', 'studio', '#f5f8f7', '#17644e', STUDIO_LIGHT.fg, STUDIO_LIGHT.onAccent, '14px', /^Manrope/],
  ['dark', 'velvet', '#291a20', '#e9c797', '#faebd6', '#301d19', '23px', /^Georgia, serif$/],
  ['light', 'velvet', '#fbf4e8', '#87522e', '#342820', '#fff', '23px', /^Georgia, serif$/],
  ['dark', 'signal', '#11152d', '#82efeb', '#f4f3ff', '#102b32', '5px', /^Manrope/],
  ['light', 'signal', '#f3f4fd', '#255b7a', '#202944', '#fff', '5px', /^Manrope/],
  ['dark', 'groove', '#211c14', '#edbe6c', STUDIO_DARK.fg, STUDIO_DARK.onAccent, '26px', /^Manrope/],
  ['light', 'groove', '#faf5e9', '#765119', STUDIO_LIGHT.fg, STUDIO_LIGHT.onAccent, '26px', /^Manrope/],
  ['dark', 'chrome', '#191d24', '#bedcf1', STUDIO_DARK.fg, STUDIO_DARK.onAccent, '8px', /^Manrope/],
  ['light', 'chrome', '#f4f6f9', '#365d7b', STUDIO_LIGHT.fg, STUDIO_LIGHT.onAccent, '8px', /^Manrope/],
  ['dark', 'tension', '#171719', '#ff9a96', STUDIO_DARK.fg, STUDIO_DARK.onAccent, '2px', /^Manrope/],
  ['light', 'tension', '#f8f6f5', '#a72e32', STUDIO_LIGHT.fg, STUDIO_LIGHT.onAccent, '2px', /^Manrope/],
];

describe('palettes', () => {
  test('each base and character sets its colours, corner radius and display face', async () => {
    const { context, page } = await open({ hash: 'albums' });
    try {
      for (const [theme, character, bg, accent, fg, onAccent, radius, display] of PALETTES) {
        await page.evaluate(([t, c]) => {
          document.documentElement.dataset.theme = t;
          document.documentElement.dataset.character = c;
        }, [theme, character]);
        const v = await variables(page);
        const name = `${theme} ${character}`;
        assert.deepEqual([v.bg, v.accent, v.fg, v['on-accent'], v.radius], [bg, accent, fg, onAccent, radius], name);
        assert.match(v.display, display, name);
        // The browser's own controls follow the base.
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme, name);
      }
      assertClean(page);
    } finally {
      await context.close();
    }
  });

  test('choosing light and velvet in the profile repaints the page and points the icon at the velvet mark', async () => {
    const { context, page } = await open({ hash: 'profile' });
    try {
      await page.click('[data-theme-choice=light]');
      await page.click('[data-character-choice=velvet]');
      assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.character]), ['light', 'velvet']);
      const v = await variables(page);
      assert.equal(v.accent, '#87522e');
      assert.equal(await page.getAttribute('#pageIcon', 'href'), '/icons/mark-87522e.png');
      // The page itself takes the palette once the fade is over.
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(251, 244, 232)');
      assert.equal(await page.$eval('.profile .credit a', (a) => getComputedStyle(a).color), 'rgb(127, 29, 29)');
      await page.click('[data-theme-choice=dark]');
      assert.equal(await page.$eval('.profile .credit a', (a) => getComputedStyle(a).color), 'rgb(212, 137, 126)');
      assert.equal(await page.$eval('.profile h1', (h) => getComputedStyle(h).fontFamily), 'Georgia, serif');
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});

describe('type', () => {
  test('Manrope is served and used; sizes of body, headings and eyebrows hold at both widths', async () => {
    for (const [width, height, title] of [[1440, 900, '62px'], [390, 844, '36px']]) {
      const { context, page } = await open({ width, height, hash: 'profile' });
      try {
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await page.evaluate(() => [document.fonts.check('400 14px Manrope'), document.fonts.check('700 20px Manrope')]), [true, true]);
        for (const file of ['/fonts/manrope_400.ttf', '/fonts/manrope_700.ttf']) {
          assert.deepEqual(requests(page).filter((r) => r.path === file).map((r) => r.status), [200], file);
        }
        const type = await page.evaluate(() => {
          const s = (selector) => getComputedStyle(document.querySelector(selector));
          const body = s('body');
          const h1 = s('.profile h1');
          const eyebrow = s('.profile .eyebrow');
          return {
            body: [body.fontSize, body.lineHeight, body.fontFamily.split(',')[0]],
            h1: [h1.fontSize, h1.letterSpacing, h1.lineHeight],
            eyebrow: [eyebrow.fontSize, eyebrow.fontWeight, eyebrow.textTransform, eyebrow.color],
            muted: getComputedStyle(document.documentElement).getPropertyValue('--muted').trim(),
          };
        });
        assert.deepEqual(type.body, ['14px', '21px', 'Manrope']);
        const size = parseFloat(title);
        assert.equal(type.h1[0], title);
        assert.ok(Math.abs(parseFloat(type.h1[1]) + 0.045 * size) < 0.01, `letter spacing ${type.h1[1]}`);
        assert.ok(Math.abs(parseFloat(type.h1[2]) - 1.12 * size) < 0.01, `line height ${type.h1[2]}`);
        assert.deepEqual(type.eyebrow, ['10px', '700', 'uppercase', 'rgb(156, 175, 175)']);
        assert.equal(type.muted, '#9cafaf');
        assertClean(page);
      } finally {
        await context.close();
      }
    }
  });
});

describe('motion', () => {
  // The view's entrance and a playing row's equaliser, as computed.
  async function motionOf(page) {
    const id = await page.evaluate(async () => (await api('/api/v1/albums')).albums[0].id);
    await page.evaluate((albumId) => go('album', { id: albumId }), id);
    await ready(page);
    await page.locator('#view [data-index="0"]').first().click();
    await page.waitForSelector('#view .track-row.active .equaliser i');
    return page.evaluate(() => {
      const of = (e) => {
        const s = getComputedStyle(e);
        return `${s.animationName} ${s.animationDuration}`;
      };
      return {
        view: of(document.getElementById('view').firstElementChild),
        bar: of(document.querySelector('#view .track-row.active .equaliser i')),
      };
    });
  }

  test('the view rises in and the equaliser bounces, unless less motion is asked for', async () => {
    const normal = await open({ hash: 'folders' });
    try {
      assert.deepEqual(await motionOf(normal.page), { view: 'view-in 0.25s', bar: 'eq-bounce 0.8s' });
      assertClean(normal.page);
    } finally {
      await normal.context.close();
    }

    const system = await open({ hash: 'folders', context: { reducedMotion: 'reduce' } });
    try {
      assert.deepEqual(await motionOf(system.page), { view: 'none 0s', bar: 'none 0s' });
      assertClean(system.page);
    } finally {
      await system.context.close();
    }

    const chosen = await open({ hash: 'profile' });
    try {
      await chosen.page.getByRole('checkbox', { name: 'Меньше движения' }).check();
      assert.equal(await chosen.page.evaluate(() => document.documentElement.dataset.motion), 'reduced');
      assert.deepEqual(await motionOf(chosen.page), { view: 'none 0s', bar: 'none 0s' });
      assert.equal(await chosen.page.evaluate(() => getComputedStyle(document.body).transitionDuration), '0s');
      assertClean(chosen.page);
    } finally {
      await chosen.context.close();
    }
  });
});

describe('assets', () => {
  test('the icons and manifest the page names are served with their types', async () => {
    const { context, page } = await open({ hash: 'folders' });
    try {
      const links = await page.$$eval('link[rel~=icon], link[rel=apple-touch-icon], link[rel=manifest]',
        (list) => list.map((l) => l.getAttribute('href')));
      assert.ok(links.includes('/icons/site.webmanifest'), links.join(' '));
      const types = { '.svg': 'image/svg+xml', '.ico': 'image/vnd.microsoft.icon', '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
      for (const href of links) {
        const answer = await page.evaluate(async (h) => {
          const r = await fetch(h);
          return [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength];
        }, href);
        const type = types[href.slice(href.lastIndexOf('.'))];
        assert.equal(answer[0], 200, href);
        assert.equal(answer[1], type, href);
        assert.ok(answer[2] > 0, href);
      }
      assertClean(page);
    } finally {
      await context.close();
    }
  });
});
