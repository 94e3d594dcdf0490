// Installs the pinned client library when node_modules is missing or older
// than the lock file, then runs the tests with node's own test runner.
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
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit', timeout: 300000 });
  if (npm.status !== 0) {
    console.error(`npm ci failed: ${npm.error?.message ?? `status ${npm.status}`}`);
    process.exit(1);
  }
}

const child = spawn(process.execPath, ['--test', path.join(here, 'subsonic.test.mjs')], {
  cwd: here,
  stdio: 'inherit',
});
// The tests bound each of their waits; this only stops a runner that hangs.
const watchdog = setTimeout(() => child.kill('SIGTERM'), 600000);
child.on('exit', (code, signal) => {
  clearTimeout(watchdog);
  process.exit(code ?? (signal ? 1 : 0));
});
