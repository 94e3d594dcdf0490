// The web client's page as a whole, in Debian's headless Chromium against the
// real server binary: cold load to the first painted view, the weight of the
// page's own files, and whether the JavaScript heap keeps growing over many
// view switches and song changes. See docs/benchmarks.md, "Web client".
//
//   node bench/web_page.mjs [--runs N] [--switches N] [--songs N]
//
// The collection is the browser tests' library (tests/web/library-fixture.mjs):
// 1,300 files in 81 folders; its data directory is kept under
// build/web-fixtures/data/web-page-bench, so only the first run pays the scan.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, createAccount, launch, signIn, startServer, waitScan } from '../tests/web/harness.mjs';
import { BIG, libraryTree } from '../tests/web/library-fixture.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : Number(args[at + 1]);
};
const RUNS = option('--runs', 7);
const SWITCHES = option('--switches', 500);
const SONGS = option('--songs', 200);
const FIRST = 50; // the heap is read after this many of each, and again at the end
const SIZE_LIMIT = 150000; // bytes

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

// Runs in the page before its own scripts: counts requests in flight and
// notes when the first real view (not the loading notice) has been painted.
function instrument() {
  window.__pending = 0;
  const fetch = window.fetch.bind(window);
  window.fetch = (...a) => {
    window.__pending += 1;
    return fetch(...a).finally(() => {
      window.__pending -= 1;
    });
  };
  const watch = () => {
    const view = document.getElementById('view');
    if (!view) return;
    const seen = new MutationObserver(() => {
      if (window.__viewPainted || view.childElementCount === 0 || /Открываем коллекцию/.test(view.textContent)) return;
      seen.disconnect();
      // The frame that shows the view: the next animation frame, after it
      // has been laid out, counts as its paint.
      requestAnimationFrame(() => setTimeout(() => {
        window.__viewPainted = performance.now();
      }, 0));
    });
    seen.observe(view, { childList: true, subtree: true });
  };
  document.addEventListener('DOMContentLoaded', watch);
}

// Resolves when no request is in flight and the view is not the loading
// notice, two frames in a row.
function settled() {
  return new Promise((resolve, reject) => {
    const until = performance.now() + 15000;
    let quiet = 0;
    const check = () => {
      const view = document.getElementById('view');
      const idle = window.__pending === 0 && view.childElementCount > 0 && !/Открываем коллекцию/.test(view.textContent);
      quiet = idle ? quiet + 1 : 0;
      if (quiet >= 2) resolve();
      else if (performance.now() > until) reject(new Error(`view not settled: ${location.hash}`));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

// The API requests of a cold load, by path, with their start and end since
// the navigation's start (the first of each path: the start-up's own).
const API = ['/api/v1/system/info', '/api/v1/appearance', '/api/v1/folders'];
// Main-thread counters of the renderer from the navigation to the painted
// view: CPU time (ThreadTime, steadier on a shared machine than the wall
// clock), and script, style and layout within it.
const METRICS = { cpu: 'ThreadTime', script: 'ScriptDuration', style: 'RecalcStyleDuration', layout: 'LayoutDuration' };

async function coldLoads(browser, server) {
  const view = [];
  const paint = [];
  const ready = [];
  const requests = Object.fromEntries(API.map((p) => [p, { start: [], end: [] }]));
  const thread = Object.fromEntries(Object.keys(METRICS).map((k) => [k, []]));
  for (let run = 0; run <= RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const [name, value] = (await signIn(server)).split(/=(.*)/s);
    await context.addCookies([{ name, value, url: server.url }]);
    await context.addInitScript(instrument);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(`${server.url}/#folders`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.__viewPainted, null, { timeout: 20000 });
    const all = (await cdp.send('Performance.getMetrics')).metrics;
    const t = await page.evaluate((paths) => ({
      view: window.__viewPainted,
      paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      ready: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      requests: paths.map((p) => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === p)),
    }), API);
    await context.close();
    if (run === 0) continue; // warms the server's caches and the disk
    view.push(t.view);
    paint.push(t.paint);
    ready.push(t.ready);
    API.forEach((p, i) => {
      requests[p].start.push(t.requests[i]?.startTime ?? NaN);
      requests[p].end.push(t.requests[i]?.responseEnd ?? NaN);
    });
    for (const [k, name] of Object.entries(METRICS)) thread[k].push(all.find((m) => m.name === name).value * 1000);
  }
  return { view, paint, ready, requests, thread };
}

async function pageWeight(server) {
  const html = await (await fetch(`${server.url}/`)).text();
  const files = ['/'];
  for (const m of html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*rel="stylesheet"[^>]*\shref)="([^"]+)"/g)) files.push(m[1]);
  const sizes = [];
  for (const file of files) {
    const body = await (await fetch(`${server.url}${file}`, { headers: { 'Accept-Encoding': 'identity' } })).arrayBuffer();
    sizes.push([file, body.byteLength]);
  }
  return sizes;
}

async function heapRun(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const [name, value] = (await signIn(server)).split(/=(.*)/s);
  await context.addCookies([{ name, value, url: server.url }]);
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(`${server.url}/#folders`, { waitUntil: 'load' });
  await page.evaluate(settled);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');

  const album = await page.evaluate(async () => (await api('/api/v1/albums?size=1')).albums[0].id);
  const routes = [
    ['folders', {}],
    ['albums', {}],
    ['album', { id: album }],
    ['folders', { path: 'Rock/Band/1975' }],
    ['folders', { path: 'Архив 07' }],
  ];
  await page.evaluate(async (big) => {
    const level = await api(`/api/v1/folders?path=${encodeURIComponent(big)}&size=20`);
    window.__songs = level.songs;
  }, BIG);

  let switches = 0;
  let songs = 0;
  const switchViews = async (count) => {
    for (let i = 0; i < count; i++, switches++) {
      const [section, params] = routes[switches % routes.length];
      await page.evaluate(([s, p]) => go(s, p), [section, params]);
      await page.evaluate(settled);
    }
  };
  const changeSongs = async (count) => {
    for (let i = 0; i < count; i++, songs++) {
      await page.evaluate((n) => new Promise((resolve) => {
        const audio = document.getElementById('audio');
        const done = () => {
          audio.removeEventListener('loadedmetadata', done);
          audio.removeEventListener('error', done);
          resolve();
        };
        audio.addEventListener('loadedmetadata', done);
        audio.addEventListener('error', done);
        play(window.__songs, n % window.__songs.length, 0);
      }), songs);
    }
  };
  const reading = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const metric = (n) => metrics.find((m) => m.name === n)?.value;
    return { heap: usedSize, nodes: metric('Nodes'), listeners: metric('JSEventListeners') };
  };

  await switchViews(FIRST);
  await changeSongs(FIRST);
  const early = await reading();
  await switchViews(SWITCHES - FIRST);
  await changeSongs(SONGS - FIRST);
  const late = await reading();
  await context.close();
  return { early, late };
}

// The first scan of a new data directory takes minutes on a busy machine,
// longer than the harness waits by default: until one has finished, the
// directory starts afresh (asking for setup, so that nothing waits for it)
// and the wait here is long.
const DATA = path.join(ROOT, 'build', 'web-fixtures', 'data', 'web-page-bench');
const SCANNED = `${DATA}.scanned`;
if (!fs.existsSync(SCANNED)) fs.rmSync(DATA, { recursive: true, force: true });
const server = await startServer({ music: await libraryTree(), data: DATA, setup: false });
await createAccount(server);
await waitScan(server, 900000);
fs.writeFileSync(SCANNED, '');
const browser = await launch();
const loadBefore = os.loadavg()[0];
try {
  const load = await coldLoads(browser, server);
  const weight = await pageWeight(server);
  const heap = await heapRun(browser, server);

  const total = weight.reduce((sum, [, bytes]) => sum + bytes, 0);
  console.log(`cold load to the first painted view (#folders, ${RUNS} runs after one warm-up):`);
  console.log(`  view painted: median ${median(load.view).toFixed(0)} ms (runs ${load.view.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`  scripts run (DOMContentLoaded handled): median ${median(load.ready).toFixed(0)} ms`);
  console.log(`  first contentful paint: median ${median(load.paint).toFixed(0)} ms`);
  for (const [p, { start, end }] of Object.entries(load.requests)) {
    console.log(`  ${p.padEnd(20)} asked at ${median(start).toFixed(0)} ms, answered at ${median(end).toFixed(0)} ms (medians)`);
  }
  const ms = (values) => `${median(values).toFixed(0)} ms`;
  console.log(`  main thread to the painted view: CPU ${ms(load.thread.cpu)} (script ${ms(load.thread.script)}, style ${ms(load.thread.style)}, layout ${ms(load.thread.layout)})`);
  console.log('page files, uncompressed:');
  for (const [file, bytes] of weight) console.log(`  ${file.padEnd(12)} ${String(bytes).padStart(7)} B`);
  console.log(`  total        ${String(total).padStart(7)} B = ${kib(total)} (limit ${kib(SIZE_LIMIT)}: ${total <= SIZE_LIMIT ? 'within' : 'OVER'})`);
  const ratio = heap.late.heap / heap.early.heap;
  console.log(`JS heap after garbage collection:`);
  console.log(`  after ${FIRST} view switches and ${FIRST} song changes: ${kib(heap.early.heap)}, ${heap.early.nodes} DOM nodes, ${heap.early.listeners} listeners`);
  console.log(`  after ${SWITCHES} view switches and ${SONGS} song changes: ${kib(heap.late.heap)}, ${heap.late.nodes} DOM nodes, ${heap.late.listeners} listeners`);
  console.log(`  ratio ${ratio.toFixed(2)} (limit 1.5: ${ratio <= 1.5 ? 'within' : 'OVER'})`);
  // Other work on the machine's two cores shows in the load times first.
  console.log(`load average over one minute: ${loadBefore.toFixed(1)} at the start, ${os.loadavg()[0].toFixed(1)} at the end`);
} finally {
  await browser.close();
  await server.stop();
}
