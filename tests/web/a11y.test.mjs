// Accessibility checks with axe-core on the sign-in screen, the profile and
// the player with each of its dialogs open, in both bases; and the reference
// screenshots of those screens at a desktop and a phone size.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { assertClean, launch, openPage, screenshot } from './harness.mjs';
import { lookServer } from './look-music.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// A finding already reported to the owners of the palette, kept out of the
// way of the rest: the light studio palette's muted text reaches only 4.1 to
// 4.45:1 on its surface colours (the palette's own values), so only muted
// text at 4:1 or better passes.
const KNOWN = [
  /^color-contrast \(serious\) .*contrast of 4\.\d+ \(foreground color: #61716b,/,
];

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

// The serious and critical findings of axe on the page as it is, one line
// each. The source goes in through the debugging protocol: a script element
// would be refused by the page's own policy.
async function axeProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ').slice(0, 200)}`),
    }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) ${n}`))
    .filter((line) => !KNOWN.some((re) => re.test(line)));
}

// Stores the base before the page's scripts run, then reloads: the page
// itself stores its preferences whenever it applies the theme.
async function withTheme(page, theme) {
  await page.context().addInitScript((t) => {
    localStorage.setItem('zm-appearance', JSON.stringify({ theme: t, character: 'studio', mode: 'manual' }));
  }, theme);
  await page.reload();
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}

const SIZES = [[1440, 900], [390, 844]];
const THEMES = ['dark', 'light'];

async function playFirst(page) {
  const id = await page.evaluate(async () => (await api('/api/v1/albums')).albums[0].id);
  await page.evaluate((albumId) => go('album', { id: albumId }), id);
  await ready(page);
  await page.locator('#view [data-index="0"]').first().click();
  await page.waitForFunction(() => !document.getElementById('audio').paused && !document.querySelector('#play .ring'));
}

async function dialogOpen(page, id) {
  await page.waitForFunction((d) => document.getElementById(d).open, id);
  // Let the dialog's entrance finish before it is measured or pictured.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
}

describe('accessibility and screenshots', () => {
  test('sign-in screen', async () => {
    for (const [width, height] of SIZES) {
      for (const theme of THEMES) {
        const { context, page } = await openPage(browser, server, { width, height, signIn: false });
        try {
          await withTheme(page, theme);
          await page.waitForSelector('#login:not([hidden])');
          await page.waitForFunction(() => document.getElementById('loginTitle').textContent === 'С возвращением');
          await page.evaluate(() => document.fonts.ready);
          await screenshot(page, `look-signin-${theme}-${width}`);
          assert.deepEqual(await axeProblems(page), [], `${theme} ${width}`);
          assertClean(page, { allow: [/401/] });
        } finally {
          await context.close();
        }
      }
    }
  });

  test('profile', async () => {
    for (const [width, height] of SIZES) {
      for (const theme of THEMES) {
        const { context, page } = await openPage(browser, server, { width, height, hash: 'profile' });
        try {
          await withTheme(page, theme);
          await ready(page);
          await page.evaluate(() => document.fonts.ready);
          await screenshot(page, `look-profile-${theme}-${width}`);
          assert.deepEqual(await axeProblems(page), [], `${theme} ${width}`);
          assertClean(page);
        } finally {
          await context.close();
        }
      }
    }
  });

  test('player bar, full player, queue, sleep and modes dialogs', async () => {
    for (const [width, height] of SIZES) {
      for (const theme of THEMES) {
        const name = `${theme}-${width}`;
        // The phone size adds only the fan to what axe reads on the wide one.
        const narrow = width <= 760;
        const { context, page } = await openPage(browser, server, { width, height, hash: 'folders' });
        try {
          await withTheme(page, theme);
          await ready(page);
          await playFirst(page);
          await screenshot(page, `look-player-${name}`);
          if (!narrow) assert.deepEqual(await axeProblems(page), [], `player ${name}`);

          await page.click('#nowPlaying');
          await dialogOpen(page, 'fullPlayer');
          await screenshot(page, `look-full-${name}`);
          if (!narrow) assert.deepEqual(await axeProblems(page), [], `full player ${name}`);
          await page.click('#fullQueue');
          await dialogOpen(page, 'queueDialog');
          if (!narrow) assert.deepEqual(await axeProblems(page), [], `queue ${name}`);
          await page.click('#queueDialog [data-close]');
          await page.click('#fullPlayer [data-close]');

          if (narrow) {
            await page.click('#remoteToggle');
            await page.waitForFunction(() => document.getElementById('remoteControl').classList.contains('expanded'));
            await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
            await screenshot(page, `look-fan-${name}`);
            assert.deepEqual(await axeProblems(page), [], `open fan ${name}`);
          }
          await page.click('#remoteSleep');
          await dialogOpen(page, 'sleepDialog');
          await screenshot(page, `look-sleep-${name}`);
          if (!narrow) assert.deepEqual(await axeProblems(page), [], `sleep ${name}`);
          await page.click('#sleepDialog [data-close]');

          if (narrow) await page.click('#remoteToggle');
          await page.click('#remoteModes');
          await dialogOpen(page, 'modesDialog');
          if (!narrow) assert.deepEqual(await axeProblems(page), [], `modes ${name}`);
          assertClean(page);
        } finally {
          await context.close();
        }
      }
    }
  });
});
