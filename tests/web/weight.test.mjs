// The page's shell (HTML, style sheet and scripts) is fetched whole on every
// visit, since every static answer says no-store: together the files stay
// under a fixed weight. A failure names the biggest files, where trimming
// pays most.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ROOT } from './harness.mjs';

const LIMIT = 150000;

test('HTML, style sheet and scripts together stay under 150,000 bytes', () => {
  const web = path.join(ROOT, 'web');
  const files = fs.readdirSync(web)
    .filter((name) => name === 'index.html' || name === 'style.css' || name.endsWith('.js'))
    .map((name) => ({ name, bytes: fs.statSync(path.join(web, name)).size }))
    .sort((a, b) => b.bytes - a.bytes);
  assert.ok(['index.html', 'style.css', 'app.js'].every((name) => files.some((f) => f.name === name)), 'shell files missing');
  const total = files.reduce((sum, f) => sum + f.bytes, 0);
  const biggest = files.slice(0, 4).map((f) => `${f.name} ${f.bytes}`).join(', ');
  assert.ok(total < LIMIT, `the page weighs ${total} bytes, over ${LIMIT}; biggest: ${biggest}`);
});
