// Browser timings of the folder browser, the album grid and the search on a
// generated catalog of 100,000 songs, in Debian's headless Chromium against
// the real server binary. See docs/benchmarks.md, "Web client views".
//
//   node bench/web_views.mjs [--repeat N] [--dir DIR]
//
// DIR (default build/web-bench) keeps the generated data directory between
// runs; bench/web_catalog.py makes it when it is missing. Covers are answered
// by the page's route handler (a 1-pixel PNG) and counted, so the figures are
// those of the client and the listing endpoints, not of cover extraction.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, requests, startServer } from '../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : args[at + 1];
};
const repeat = Number(option('--repeat', 5));
const dir = path.resolve(option('--dir', path.join(root, 'build', 'web-bench')));

const SONGS = 100000;
const ALBUMS = 8000;
const BIG = 5000;
const BIG_NAME = 'Синглы';
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

if (!fs.existsSync(path.join(dir, 'data', 'catalog.db'))) {
  execFileSync('python3', [path.join(here, 'web_catalog.py'), dir, '--songs', String(SONGS), '--albums', String(ALBUMS), '--big-folder', String(BIG)], { stdio: 'inherit' });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const show = (values) => `median ${median(values).toFixed(1)} ms (${values.map((v) => v.toFixed(0)).join(', ')})`;
const mid = (values) => `${median(values).toFixed(0)} ms`;
// Wall clock and, beside it, the renderer's main thread over the same span:
// busy (TaskDuration, grows when other processes take the cores), its CPU
// time (ThreadTime, steadier on a shared machine) and that split into
// script, style and layout. `requests` is when the view's last request ended.
const METRICS = { busy: 'TaskDuration', cpu: 'ThreadTime', script: 'ScriptDuration', style: 'RecalcStyleDuration', layout: 'LayoutDuration' };
const both = (s) => `${show(s.wall)}; main thread busy ${mid(s.busy)}, CPU ${mid(s.cpu)} = script ${mid(s.script)}`
  + ` + style ${mid(s.style)} + layout ${mid(s.layout)} + other${s.requests.length ? `; requests done at ${mid(s.requests)}` : ''}`;
const series = () => ({ wall: [], requests: [], ...Object.fromEntries(Object.keys(METRICS).map((k) => [k, []])) });

// Page-side helper: resolves with the time from `start` to the frame after
// `ready()` first holds, i.e. once the browser has painted it; fails after
// 30 s rather than leaving the run waiting.
function installProbe() {
  // The timings of the requests are read back; the browser keeps 250 by default.
  performance.setResourceTimingBufferSize(100000);
  window.__painted = (start, ready) => new Promise((resolve, reject) => {
    const begun = performance.now();
    const check = () => {
      if (ready()) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      else if (performance.now() - begun > 30000) reject(new Error('the view was not painted within 30 s'));
      else requestAnimationFrame(check);
    };
    check();
  });
  // The folder on screen (the browser may keep others in the page, hidden).
  window.__shows = (name, count) => {
    const shown = document.querySelector('.folder-contents:not([hidden])');
    return shown?.querySelector('.folder-title').textContent === name && shown.querySelectorAll('.track-row').length === count;
  };
  // When the last request the page started after `start` ended (0: none).
  window.__requests = (start) => Math.max(0, ...performance.getEntriesByType('resource')
    .filter((e) => e.startTime >= start && e.name.includes('/api/')).map((e) => e.responseEnd - start));
}

const server = await startServer({ music: path.join(dir, 'music'), data: path.join(dir, 'data') });
const browser = await launch();
const report = [];
try {
  const { context, page } = await openPage(browser, server, { hash: 'folders' });
  let covers = 0;
  await page.route('**/api/v1/cover?*', (route) => {
    covers += 1;
    route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
  });
  await page.evaluate(installProbe);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => {
    const all = (await cdp.send('Performance.getMetrics')).metrics;
    return Object.fromEntries(Object.entries(METRICS).map(([k, name]) => [k, all.find((m) => m.name === name).value * 1000]));
  };
  // The action resolves with the wall time, or with { wall, requests }.
  const measure = async (into, action) => {
    const before = await metrics();
    const got = await action();
    const after = await metrics();
    into.wall.push(got.wall ?? got);
    if (got.requests !== undefined) into.requests.push(got.requests);
    for (const k of Object.keys(METRICS)) into[k].push(after[k] - before[k]);
  };
  await page.locator('.folder-tree .tree-row').first().waitFor();
  const bigPath = () => requests(page).filter((r) => r.path.startsWith('/api/v1/folders?') &&
    new URL(r.url).searchParams.get('path') === BIG_NAME);

  // 1. The 5,000-song folder from a click on its tree row, cache empty.
  const cold = series();
  const warm = series();
  for (let i = 0; i < repeat; i++) {
    await page.evaluate(() => { MusicFolders.clear(); go('folders', { path: '.' }); });
    await page.locator('.tree-root[aria-current]').waitFor();
    await page.locator('.folder-tree .tree-row', { hasText: BIG_NAME }).waitFor();
    // In sight first, as for a person's click: the tree lays out and paints rows out of sight
    // only when they come near, and a click on one still hidden would time that too.
    await page.evaluate((name) => [...document.querySelectorAll('.folder-tree .tree-row')]
      .find((b) => b.textContent === name).scrollIntoView({ block: 'nearest' }), BIG_NAME);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50)))));
    const before = bigPath().length;
    await measure(cold, () => page.evaluate(({ name, count }) => {
      const row = [...document.querySelectorAll('.folder-tree .tree-row')].find((b) => b.textContent === name);
      const start = performance.now();
      row.click();
      return window.__painted(start, () => window.__shows(name, count)).then((wall) => ({ wall, requests: window.__requests(start) }));
    }, { name: BIG_NAME, count: BIG }));
    const pages = bigPath().length - before;
    if (pages !== BIG / 500) throw new Error(`expected ${BIG / 500} page requests, saw ${pages}`);

    // 2. Away to another folder and back: from the cache. Its tree row is
    // open now (a click would close it), so the way back is the address.
    await page.evaluate(() => go('folders', { path: '.' }));
    await page.locator('.tree-root[aria-current]').waitFor();
    const cached = bigPath().length;
    await measure(warm, () => page.evaluate(({ name, count }) => {
      const start = performance.now();
      go('folders', { path: name });
      return window.__painted(start, () => window.__shows(name, count)).then((wall) => ({ wall, requests: window.__requests(start) }));
    }, { name: BIG_NAME, count: BIG }));
    if (bigPath().length !== cached) throw new Error('returning to the folder asked the server again');
  }
  report.push(['5,000-song folder, click to rows painted (10 page requests)', both(cold), '< 250 ms']);
  report.push(['the same folder again from another one (no request)', both(warm), '< 50 ms']);

  // 3. The album grid: first 80 cards painted, and the covers asked for.
  const grid = series();
  let firstCovers = 0;
  for (let i = 0; i < repeat; i++) {
    await page.evaluate(() => go('folders', { path: '.' }));
    await page.locator('.tree-root[aria-current]').waitFor();
    covers = 0;
    await measure(grid, () => page.evaluate(() => {
      const start = performance.now();
      go('albums');
      return window.__painted(start, () => document.querySelectorAll('.album-grid .album-card').length === 80);
    }));
    await page.waitForTimeout(1000);
    // Later visits find the pictures in the page's memory cache.
    if (i === 0) firstCovers = covers;
  }
  report.push(['album grid of 8,000 albums, first 80 painted', both(grid), '< 200 ms']);
  const cards = await page.locator('.album-card').count();
  const visible = await page.evaluate(() => [...document.querySelectorAll('.album-card')]
    .filter((c) => c.getBoundingClientRect().top < innerHeight).length);
  report.push(['cover requests, first visit, after the grid settles (1 s)', `${firstCovers} of ${cards} cards + 2 hero covers; ${visible} cards in the 1440×900 window`, 'only near the viewport']);
  covers = 0;
  await page.mouse.wheel(0, 3000);
  await page.waitForTimeout(1000);
  report.push(['cover requests after scrolling 3,000 px', String(covers), '']);

  // 4. Search: from the last keystroke to the results painted.
  await page.evaluate(() => go('search'));
  await page.locator('#searchResults').waitFor();
  await page.evaluate(() => {
    $('collectionSearch').addEventListener('input', () => { window.__lastKey = performance.now(); });
  });
  // The search's own request is found by its resource timing, so the figure
  // splits into the wait (the 250 ms debounce and the timer's lateness), the
  // request (the server's share, measured by the browser) and the client's
  // work from the answer to the painted results.
  const search = { wall: [], wait: [], server: [], client: [] };
  // The main thread over the typing, the wait and the painting: the wait is idle, so the
  // CPU time is mostly the answer's rendering.
  const searchThread = series();
  const queries = ['river', 'лето', 'golden', 'ночь', 'signal', 'берег', 'echo', 'тишина', 'glass', 'осень'];
  for (let i = 0; i < Math.max(repeat, 5); i++) {
    const query = queries[i % queries.length];
    // Two input events within the wait: one timer, the empty-field notice.
    await page.locator('#collectionSearch').fill('x');
    await page.locator('#collectionSearch').fill('');
    await page.locator('#searchResults').getByText('Введи название или исполнителя.').waitFor();
    const done = page.evaluate((q) => window.__painted(0, () => {
      const area = document.getElementById('searchResults');
      return $('collectionSearch').value === q && area.querySelector('.section-heading') !== null;
    }).then(() => {
      const painted = performance.now();
      const asked = performance.getEntriesByType('resource').filter((e) => e.name.includes(`q=${encodeURIComponent(q)}&`)).pop();
      return {
        wall: painted - window.__lastKey,
        wait: asked.startTime - window.__lastKey,
        server: asked.responseEnd - asked.startTime,
        client: painted - asked.responseEnd,
      };
    }), query);
    let got;
    await measure(searchThread, async () => {
      await page.locator('#collectionSearch').pressSequentially(query, { delay: 40 });
      got = await done;
      return got.wall;
    });
    for (const k of Object.keys(search)) search[k].push(got[k]);
  }
  report.push(['search over 100,000 songs, last key to results painted',
    `${show(search.wall)}; = wait ${mid(search.wait)} + request (server) ${show(search.server)} + answer to painted (client) ${show(search.client)};`
      + ` main thread busy ${mid(searchThread.busy)}, CPU ${mid(searchThread.cpu)} = script ${mid(searchThread.script)} + style ${mid(searchThread.style)} + layout ${mid(searchThread.layout)} + other`,
    '< 300 ms (250 ms of it the wait)']);
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}

console.log(`Web client views, ${new Date().toISOString()}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const [what, figure, target] of report) console.log(`| ${what} | ${figure} | ${target} |`);
