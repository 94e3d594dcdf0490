// Installs the pinned packages when node_modules is missing or older than the
// lock file, then runs the browser tests one file at a time (the machine's two
// cores are shared). Arguments name test files to run instead of all of them:
//   node tests/web/run.mjs tests/web/folders.test.mjs
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const lock = path.join(here, 'package-lock.json');
// npm rewrites this copy of the lock on every install.
const installed = path.join(here, 'node_modules', '.package-lock.json');

function stale() {
  if (!fs.existsSync(installed)) return true;
  return fs.statSync(installed).mtimeMs < fs.statSync(lock).mtimeMs;
}

if (stale()) {
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], {
    cwd: here,
    stdio: 'inherit',
    timeout: 300000,
    // playwright-core downloads nothing; this keeps it so should that change.
    env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
  });
  if (npm.status !== 0) {
    console.error(`npm ci failed: ${npm.error?.message ?? `status ${npm.status}`}`);
    process.exit(1);
  }
}

const files = process.argv.slice(2).map((f) => path.resolve(f));
if (files.length === 0) {
  for (const name of fs.readdirSync(here).sort()) {
    if (name.endsWith('.test.mjs')) files.push(path.join(here, name));
  }
}

const child = spawn(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-timeout=600000', '--test-reporter=spec', ...files],
  // Its own process group, so that the watchdog reaches the test files'
  // processes too (they stop their servers on SIGTERM).
  { cwd: here, stdio: 'inherit', detached: true },
);
const stop = (signal) => {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
};
// The tests bound each of their waits; this only stops a runner that hangs.
const watchdog = setTimeout(() => {
  console.error('web tests: watchdog stopped the runner after 25 minutes');
  stop('SIGTERM');
  setTimeout(() => stop('SIGKILL'), 10000).unref();
}, 25 * 60000);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => stop(signal));
child.on('exit', (code, signal) => {
  clearTimeout(watchdog);
  process.exit(code ?? (signal ? 1 : 0));
});
