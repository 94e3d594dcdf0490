// The harness end to end: a generated tree, the real server, Chromium, and
// the client's files served under the page's Content-Security-Policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { launch, musicTree, openPage, problems, requests, screenshot, startServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  const music = await musicTree('smoke', [
    { path: 'Исполнитель/Альбом/01 Песня.flac', tags: { artist: 'Исполнитель', album: 'Альбом', title: 'Песня', track: '1' } },
    { path: 'Исполнитель/Альбом/02 Ветер.mp3', tags: { artist: 'Исполнитель', album: 'Альбом', title: 'Ветер', track: '2' }, picture: 'red' },
  ]);
  server = await startServer({ music });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function answered(page, path) {
  return requests(page).filter((r) => r.path === path).map((r) => r.status);
}

test('the page loads its files under its own policy, signed in and signed out', async () => {
  for (const signIn of [true, false]) {
    const how = `signed ${signIn ? 'in' : 'out'}`;
    const { context, page } = await openPage(browser, server, { signIn });
    try {
      const page0 = requests(page)[0];
      assert.equal(page0.status, 200);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
      const files = await page.evaluate(() => [
        ...[...document.scripts].map((s) => new URL(s.src).pathname),
        ...[...document.querySelectorAll('link[rel=stylesheet]')].map((l) => new URL(l.href).pathname),
      ]);
      for (const file of ['/style.css', '/core.js']) assert.ok(files.includes(file), `${how}: ${files}`);
      for (const file of files) assert.deepEqual(answered(page, file), [200], `${file} ${how}`);

      const shot = await screenshot(page, `smoke-${signIn ? 'signed-in' : 'signed-out'}`);
      assert.ok(fs.statSync(shot).size > 1000);
      // The views' own tests judge console and page errors; this one only
      // the policy, which every file must keep.
      assert.deepEqual(problems(page).csp, [], how);
    } finally {
      await context.close();
    }
  }
});
