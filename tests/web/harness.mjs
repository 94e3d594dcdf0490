// Browser-test harness: generated music trees, the real server binary on a
// free loopback port, and Debian's headless Chromium driven by playwright-core.
//
// Typical test:
//   const music = await musicTree('two', [{ path: 'A/01.flac', tags: { title: 'Дом' } }]);
//   const server = await startServer({ music });      // account made, first scan done
//   const browser = await launch();
//   const { context, page } = await openPage(browser, server, { hash: 'albums' });
//   ... assertions ...
//   assertClean(page);
//   await context.close(); await browser.close(); await server.stop();
//
// The first scan can only be watched through /api/v1/system/info, which needs
// a session, so startServer makes the account (setup through the API with
// CREDENTIALS) before it waits for the scan. A test of the first-run setup
// screen passes `setup: false`: then startServer resolves once the server
// answers, and the test calls waitScan(server) after it has made the account
// itself. createAccount(server) is idempotent: it makes the account when the
// server still asks for setup and otherwise signs in with CREDENTIALS.
//
// Every wait is bounded; servers still running when the process ends are
// killed, and temporary data directories removed.
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
const FIXTURES = path.join(ROOT, 'build', 'web-fixtures');
const SCREENS = path.join(ROOT, 'build', 'web-screens');

export const CREDENTIALS = Object.freeze({ username: 'tester', password: 'harness-pass-2026' });
export const SESSION_COOKIE = 'zm_session';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const execFileP = promisify(execFile);

// ---------------------------------------------------------------- music trees

// Bump when the way a description becomes files changes, so cached trees
// made the old way are rebuilt.
const TREE_FORMAT = 1;
// Fixed modification times keep a kept data directory's rescans cheap: the
// server reuses what it read before for files whose size and time match.
const T0 = 1704067200; // 2024-01-01T00:00:00Z

const CODECS = {
  '.flac': ['-c:a', 'flac'],
  '.mp3': ['-c:a', 'libmp3lame', '-b:a', '64k', '-id3v2_version', '3'],
  '.ogg': ['-c:a', 'libvorbis', '-q:a', '0'],
  '.opus': ['-c:a', 'libopus', '-b:a', '32k'],
  '.m4a': ['-c:a', 'aac', '-b:a', '64k'],
  '.wav': ['-c:a', 'pcm_s16le'],
};

async function ffmpeg(args) {
  await execFileP('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { timeout: 60000 });
}

// A small single-colour picture; `colour` is any ffmpeg colour name or 0xRRGGBB.
async function makePicture(file, colour, size = 64) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=${size}x${size}`, '-frames:v', '1', file]);
}

async function makeSong(root, work, song, index) {
  const file = path.join(root, song.path);
  const ext = path.extname(file).toLowerCase();
  const codec = CODECS[ext];
  if (!codec) throw new Error(`musicTree: no encoder for ${song.path}`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const seconds = song.seconds ?? 2;
  // Distinct tones make songs distinguishable by ear in a recording.
  const args = ['-f', 'lavfi', '-i', `sine=frequency=${220 + 20 * (index % 40)}:duration=${seconds}`];
  if (song.picture) {
    const picture = path.join(work, `picture-${index}.png`);
    await makePicture(picture, song.picture === true ? 'blue' : song.picture, 48);
    args.push('-i', picture, '-map', '0', '-map', '1', '-c:v', 'png', '-disposition:v', 'attached_pic');
  }
  args.push(...codec);
  for (const [k, v] of Object.entries(song.tags ?? {})) args.push('-metadata', `${k}=${v}`);
  args.push(file);
  await ffmpeg(args);
}

// Runs `jobs` (functions returning promises) at most `width` at a time.
async function pool(jobs, width) {
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) await jobs[next++]();
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, worker));
}

function setTimesBottomUp(dir, seconds) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) setTimesBottomUp(path.join(dir, entry.name), seconds);
  }
  fs.utimesSync(dir, seconds, seconds);
}

function checkName(name) {
  if (!/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name)) throw new Error(`bad fixture name ${JSON.stringify(name)}`);
}

function inside(root, rel) {
  const full = path.resolve(root, rel);
  if (!full.startsWith(root + path.sep)) throw new Error(`fixture path leaves the tree: ${rel}`);
  return full;
}

// Makes (or reuses) the tree build/web-fixtures/trees/<name> and returns its
// absolute path.
//   songs:  [{ path, seconds = 2, tags = {ffmpeg metadata}, picture = true | colour, mtime? }]
//           The extension picks the codec: .flac .mp3 .ogg .opus .m4a .wav.
//   extras: { links: [{ from, to }]   hard link `to` to the already made `from`,
//             files: { relPath: text },
//             images: { relPath: colour }   e.g. a folder's cover.jpg,
//             dirs: [relPath] }
// Songs get modification times T0 + 10·i unless they carry `mtime` (seconds).
// The tree is rebuilt only when the description changes.
export async function musicTree(name, songs, extras = {}) {
  checkName(name);
  const trees = path.join(FIXTURES, 'trees');
  const dir = path.join(trees, name);
  const stamp = path.join(trees, `.${name}.hash`);
  const hash = createHash('sha256').update(JSON.stringify({ TREE_FORMAT, songs, extras })).digest('hex');
  if (fs.existsSync(dir) && fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === hash) return dir;

  const build = path.join(trees, `.${name}.${process.pid}.tmp`);
  const work = path.join(trees, `.${name}.${process.pid}.work`);
  fs.rmSync(build, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(build, { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  try {
    // Two encoders at a time: the machine's two cores are shared.
    await pool(songs.map((s, i) => () => makeSong(build, work, s, i)), 2);
    songs.forEach((s, i) => {
      const t = s.mtime ?? T0 + 10 * i;
      fs.utimesSync(path.join(build, s.path), t, t);
    });
    for (const { from, to } of extras.links ?? []) {
      const target = inside(build, to);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.linkSync(inside(build, from), target);
    }
    for (const [rel, text] of Object.entries(extras.files ?? {})) {
      const file = inside(build, rel);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, text);
      fs.utimesSync(file, T0, T0);
    }
    for (const [rel, colour] of Object.entries(extras.images ?? {})) {
      const file = inside(build, rel);
      await makePicture(file, colour);
      fs.utimesSync(file, T0, T0);
    }
    for (const rel of extras.dirs ?? []) fs.mkdirSync(inside(build, rel), { recursive: true });
    setTimesBottomUp(build, T0);

    fs.rmSync(dir, { recursive: true, force: true });
    fs.renameSync(build, dir);
    fs.writeFileSync(stamp, hash);
  } finally {
    fs.rmSync(build, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
  }
  return dir;
}

// ---------------------------------------------------------------- HTTP

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// One plain request to the server; the body is parsed when it is JSON.
function request(server, method, target, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: server.port, method, path: target, headers, timeout: 15000, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const raw = Buffer.concat(chunks);
          let parsed = raw.toString('utf8');
          if (/json/.test(res.headers['content-type'] ?? '')) {
            try {
              parsed = JSON.parse(parsed);
            } catch {
              // keep the text: the caller sees what came
            }
          }
          resolve({ status: res.statusCode, headers: res.headers, body: parsed, raw });
        });
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} ${target} timed out`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A direct API call as the page makes it: GET without a body, else a JSON
// POST with the request marker and a same-host Origin. `cookie` is the
// "zm_session=…" pair (or null). Resolves to { status, headers, body, raw }.
export function apiAs(server, cookie, target, body) {
  const headers = {};
  if (cookie) headers.Cookie = cookie;
  if (body === undefined) return request(server, 'GET', target, { headers });
  Object.assign(headers, {
    'Content-Type': 'application/json',
    'X-ZerezOdize-Request': '1',
    Origin: server.url,
  });
  return request(server, 'POST', target, { headers, body: JSON.stringify(body) });
}

function sessionFrom(response) {
  const line = [response.headers['set-cookie'] ?? []].flat().find((c) => c.startsWith(`${SESSION_COOKIE}=`));
  if (!line) throw new Error('no session cookie in the answer');
  return line.split(';')[0];
}

// Signs in with CREDENTIALS; resolves to the "zm_session=…" pair.
export async function signIn(server) {
  const r = await apiAs(server, null, '/api/v1/login', { username: CREDENTIALS.username, password: CREDENTIALS.password });
  if (r.status !== 200) throw new Error(`sign-in answered ${r.status}: ${JSON.stringify(r.body)}`);
  return sessionFrom(r);
}

// Makes the one account with the code from the data directory, or signs in
// when it exists. Resolves to { username, password, cookie }.
export async function createAccount(server) {
  const state = await apiAs(server, null, '/api/v1/setup');
  if (state.status !== 200) throw new Error(`setup state answered ${state.status}`);
  let cookie;
  if (state.body.required) {
    const code = fs.readFileSync(path.join(server.dataDir, 'setup-code'), 'utf8').trim();
    const r = await apiAs(server, null, '/api/v1/setup', { ...CREDENTIALS, code });
    if (r.status !== 200) throw new Error(`setup answered ${r.status}: ${JSON.stringify(r.body)}`);
    cookie = sessionFrom(r);
  } else {
    cookie = await signIn(server);
  }
  server.cookie = cookie;
  return { ...CREDENTIALS, cookie };
}

// Waits until no scan runs (bounded by `limitMs`); needs the account.
// Resolves to the last system info.
export async function waitScan(server, limitMs = 120000) {
  server.cookie ??= await signIn(server);
  const until = Date.now() + limitMs;
  for (;;) {
    const r = await apiAs(server, server.cookie, '/api/v1/system/info');
    if (r.status !== 200) throw new Error(`system info answered ${r.status}: ${JSON.stringify(r.body)}`);
    if (!r.body.scan.scanning) return r.body;
    if (Date.now() > until) throw new Error(`scan still running after ${limitMs} ms`);
    await sleep(50);
  }
}

// ---------------------------------------------------------------- server

const running = new Set();
const temporary = new Set();
function cleanUp() {
  for (const s of running) s.proc.kill('SIGKILL');
  for (const d of temporary) fs.rmSync(d, { recursive: true, force: true });
}
process.on('exit', cleanUp);
// A runner that is stopped still takes its servers along; playwright's own
// exit handler ends the browsers.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function binary() {
  return process.env.ZZ_SERVER_BINARY || path.join(ROOT, 'build', 'release', 'zerezodize');
}

// Resolves once the process runs. While the shared build relinks the binary
// it is briefly missing or not executable: that is waited out (bounded).
async function spawnBinary(file, env) {
  const until = Date.now() + 180000;
  let told = false;
  for (;;) {
    const proc = spawn(file, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const error = await new Promise((resolve) => {
      proc.once('spawn', () => resolve(null));
      proc.once('error', resolve);
    });
    if (!error) return proc;
    if (!['ENOENT', 'EACCES', 'ETXTBSY'].includes(error.code) || Date.now() > until) throw error;
    if (!told) console.error(`harness: waiting for ${file} (${error.code}), a build may be linking it`);
    told = true;
    await sleep(500);
  }
}

async function spawnServer(server) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('ZEREZODIZE_')));
  Object.assign(env, server.env, {
    ZEREZODIZE_LISTEN: `127.0.0.1:${server.port}`,
    ZEREZODIZE_MUSIC_DIR: server.music,
    ZEREZODIZE_DATA_DIR: server.dataDir,
  });
  const proc = await spawnBinary(server.binary, env);
  const handle = { proc, exit: null };
  handle.exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => {
      handle.exit = { code, signal };
      running.delete(handle);
      resolve(handle.exit);
    });
  });
  const collect = (d) => {
    server.log += d;
  };
  proc.stdout.on('data', collect);
  proc.stderr.on('data', collect);
  // A test that forgets stop() must not keep its process alive; the exit
  // handler kills the server instead.
  proc.unref();
  proc.stdout.unref();
  proc.stderr.unref();
  running.add(handle);
  server.handle = handle;

  const until = Date.now() + 15000;
  for (;;) {
    if (handle.exit) throw new Error(`server ended at start-up: ${JSON.stringify(handle.exit)}\n${server.log}`);
    try {
      const r = await request(server, 'GET', '/healthz');
      if (r.status === 200) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > until) throw new Error(`server did not answer within 15 s\n${server.log}`);
    await sleep(50);
  }
  // The session of a previous run may be gone (the day-long ones are not kept).
  server.cookie = null;
  const state = await apiAs(server, null, '/api/v1/setup');
  if (!state.body.required) await waitScan(server);
}

async function halt(server, limitMs = 20000) {
  const { handle } = server;
  if (!handle || handle.exit) return handle?.exit ?? null;
  handle.proc.kill('SIGTERM');
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), limitMs);
  });
  const result = await Promise.race([handle.exited, timeout]);
  clearTimeout(timer);
  if (result) return result;
  handle.proc.kill('SIGKILL');
  await handle.exited;
  throw new Error(`server ignored SIGTERM for ${limitMs} ms\n${server.log}`);
}

// Starts the binary (ZZ_SERVER_BINARY or build/release/zerezodize) on a free
// port with `music` as its music directory.
//   data:     a data directory to use as it is;
//   keepData: a name: the data directory is build/web-fixtures/data/<name> and
//             outlives the run (otherwise a temporary one, removed by stop());
//   setup:    false leaves the account to the test (see the header);
//   env:      extra environment for the server.
// Resolves to { url, port, dataDir, music, log, cookie, stop(), restart() }.
// `log` holds everything the server printed; `cookie` is the harness's own
// session. stop() sends SIGTERM and resolves to the exit status; restart()
// stops and starts on the same port and data directory.
export async function startServer({ music, data, keepData, setup = true, env = {} } = {}) {
  if (!music) throw new Error('startServer needs a music directory');
  let dataDir = data;
  let owned = false;
  if (!dataDir && keepData) {
    checkName(keepData);
    dataDir = path.join(FIXTURES, 'data', keepData);
  } else if (!dataDir) {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zz-web-'));
    temporary.add(dataDir);
    owned = true;
  }
  fs.mkdirSync(dataDir, { recursive: true });

  const server = {
    music,
    dataDir,
    env,
    binary: binary(),
    port: await freePort(),
    log: '',
    cookie: null,
    handle: null,
    get url() {
      return `http://127.0.0.1:${this.port}`;
    },
    async stop() {
      try {
        return await halt(server);
      } finally {
        if (owned) {
          fs.rmSync(dataDir, { recursive: true, force: true });
          temporary.delete(dataDir);
        }
      }
    },
    async restart() {
      await halt(server);
      await spawnServer(server);
    },
  };
  try {
    await spawnServer(server);
    if (setup && !server.cookie) {
      await createAccount(server);
      await waitScan(server);
    }
  } catch (e) {
    await server.stop().catch(() => {});
    throw e;
  }
  return server;
}

// ---------------------------------------------------------------- browser

// Without the networking switches Chromium keeps calling out to hosts this
// machine cannot reach. Extra `args` (e.g. --host-resolver-rules=…,
// --ignore-certificate-errors) are added after these.
export async function launch({ args = [] } = {}) {
  return chromium.launch({
    executablePath: process.env.ZZ_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // Root cannot use Chromium's sandbox; the pages are our own.
    chromiumSandbox: false,
    timeout: 30000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
      '--mute-audio',
      ...args,
    ],
  });
}

const problemsOf = new WeakMap();
const requestsOf = new WeakMap();

// What the page reported so far: { console: [text], pageErrors: [text], csp: [text] }.
export function problems(page) {
  return problemsOf.get(page);
}

// Every request the page made since openPage, in order:
// [{ method, url, path, status }] where `path` is the URL's path and query
// and `status` is null until the answer came (and stays null on a failure).
export function requests(page) {
  return requestsOf.get(page);
}

// Reports the document's Content-Security-Policy violations to the harness;
// runs before any script of the page.
function watchViolations() {
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__zzViolation(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} at ${e.sourceFile}:${e.lineNumber} ${e.sample}`);
  });
}

// A new context (own cookies and storage) with one page at `hash`.
//   signIn:  sign in through the API and put the session cookie in the context;
//   context: further options for browser.newContext (locale, reducedMotion, …).
// Resolves when the page has loaded.
export async function openPage(browser, server, { width = 1440, height = 900, signIn: withSession = true, hash = '', context: options = {} } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, ...options });
  context.setDefaultTimeout(10000);
  context.setDefaultNavigationTimeout(20000);
  if (withSession) {
    const pair = await signIn(server);
    const [name, value] = pair.split(/=(.*)/s);
    await context.addCookies([{ name, value, url: server.url }]);
  }
  const found = { console: [], pageErrors: [], csp: [] };
  await context.exposeBinding('__zzViolation', (_, text) => found.csp.push(text));
  await context.addInitScript(watchViolations);

  const page = await context.newPage();
  problemsOf.set(page, found);
  page.on('console', (m) => {
    if (/Content.Security.Policy/i.test(m.text())) found.csp.push(m.text());
    else if (m.type() === 'error') found.console.push(`${m.text()} (${m.location().url}:${m.location().lineNumber})`);
  });
  page.on('pageerror', (e) => found.pageErrors.push(e.stack || String(e)));
  const seen = [];
  const entries = new WeakMap();
  requestsOf.set(page, seen);
  page.on('request', (r) => {
    const url = new URL(r.url());
    const entry = { method: r.method(), url: r.url(), path: url.pathname + url.search, status: null };
    entries.set(r, entry);
    seen.push(entry);
  });
  page.on('response', (r) => {
    const entry = entries.get(r.request());
    if (entry) entry.status = r.status();
  });
  const fragment = hash.replace(/^#/, '');
  await page.goto(`${server.url}/${fragment ? `#${fragment}` : ''}`, { waitUntil: 'load' });
  return { context, page };
}

// Fails when the page logged a console error, threw, or broke its
// Content-Security-Policy. `allow`: regular expressions for console errors
// a test expects (e.g. a 401 answer while signed out).
export function assertClean(page, { allow = [] } = {}) {
  const found = problemsOf.get(page);
  if (!found) throw new Error('assertClean: not a page made by openPage');
  const consoleErrors = found.console.filter((text) => !allow.some((re) => re.test(text)));
  const lines = [
    ...consoleErrors.map((t) => `console error: ${t}`),
    ...found.pageErrors.map((t) => `page error: ${t}`),
    ...found.csp.map((t) => `CSP violation: ${t}`),
  ];
  if (lines.length) throw new Error(`the page was not clean:\n${lines.join('\n')}`);
}

// Writes build/web-screens/<name>.png (the viewport, or `fullPage: true`).
export async function screenshot(page, name, { fullPage = false } = {}) {
  checkName(name);
  fs.mkdirSync(SCREENS, { recursive: true });
  const file = path.join(SCREENS, `${name}.png`);
  await page.screenshot({ path: file, fullPage });
  return file;
}
