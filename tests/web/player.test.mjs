// The player with real songs from the real server in headless Chromium:
// playing, the bar, previous/next/repeat/shuffle, the queue dialog, volume and
// mute, the space bar, Media Session, and the queue kept across a reload.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, assertClean, launch, musicTree, openPage, requests, startServer } from './harness.mjs';

let server;
let browser;
let album;

before(async () => {
  const tags = (title, track) => ({ artist: 'Trio', album: 'Three Songs', title, date: '1977', track: String(track) });
  const music = await musicTree('player', [
    { path: 'Trio/Three Songs/01 Morning.flac', seconds: 9, tags: tags('Morning', 1), picture: 'green' },
    { path: 'Trio/Three Songs/02 Noon.flac', seconds: 9, tags: tags('Noon', 2), picture: 'green' },
    { path: 'Trio/Three Songs/03 Night.mp3', seconds: 9, tags: tags('Night', 3) },
  ]);
  server = await startServer({ music });
  browser = await launch();
  const albums = (await apiAs(server, server.cookie, '/api/v1/albums')).body.albums;
  album = (await apiAs(server, server.cookie, `/api/v1/album?id=${encodeURIComponent(albums[0].id)}`)).body;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// What the player shows and holds, read in one go.
function state(page) {
  return page.evaluate(() => {
    const audio = document.getElementById('audio');
    return {
      index,
      queue: queue.map((song) => song.title),
      title: document.getElementById('trackTitle').textContent,
      quality: document.getElementById('quality').textContent,
      paused: audio.paused,
      time: audio.currentTime,
      src: audio.getAttribute('src'),
      repeat: document.getElementById('repeat').getAttribute('aria-pressed'),
      playLabel: document.getElementById('play').getAttribute('aria-label'),
    };
  });
}

async function openAlbum(page) {
  await page.evaluate((id) => go('album', { id }), album.id);
  await page.waitForSelector('#view[data-view="album"] .track-row');
}

async function playingAt(page, index) {
  await page.waitForFunction((i) => {
    const audio = document.getElementById('audio');
    return index === i && !audio.paused && audio.currentTime > 0 && !loadingTrack;
  }, index);
}

async function seek(page, seconds) {
  await page.$eval('#seek', (slider, value) => {
    slider.value = String(value);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, seconds);
  await page.waitForFunction((value) => Math.abs(document.getElementById('audio').currentTime - value) < 1, seconds);
}

test('playing an album: the bar, Media Session, previous, next, repeat, end of the queue', async () => {
  const { context, page } = await openPage(browser, server);
  try {
    await page.waitForSelector('#shell:not([hidden])');
    const empty = await state(page);
    assert.equal(empty.title, 'Выбери музыку');
    assert.equal(empty.quality, 'Твой звук');
    assert.equal(await page.isDisabled('#play'), true);
    assert.equal(await page.isDisabled('#nowPlaying'), true);

    await openAlbum(page);
    await page.click('.track-row >> nth=1');
    await playingAt(page, 1);
    let now = await state(page);
    assert.deepEqual(now.queue, ['Morning', 'Noon', 'Night']);
    assert.equal(now.title, 'Noon');
    assert.equal(now.quality, 'FLAC · 16 бит · 44.1 кГц');
    assert.equal(now.src, `/api/v1/stream?id=${encodeURIComponent(album.song[1].id)}`);
    assert.equal(now.playLabel, 'Пауза');
    assert.equal(await page.textContent('#trackArtist'), 'Trio');
    assert.deepEqual(await page.evaluate(() => {
      const { metadata, playbackState } = navigator.mediaSession;
      return { title: metadata.title, artist: metadata.artist, album: metadata.album, artwork: metadata.artwork.map((a) => a.src), playbackState };
    }), {
      title: 'Noon',
      artist: 'Trio',
      album: 'Three Songs',
      artwork: [`${server.url}/api/v1/cover?id=${encodeURIComponent(album.song[1].coverArt)}`],
      playbackState: 'playing',
    });
    // The album's rows mark the playing song with the equaliser.
    assert.equal(await page.locator('#view .track-row.active').getAttribute('data-index'), '1');
    assert.equal(await page.locator('#view .track-row.active .num .equaliser').count(), 1);

    // Previous beyond 3 s restarts the song; within 3 s it goes back one.
    await seek(page, 4);
    await page.click('#previous');
    await page.waitForFunction(() => document.getElementById('audio').currentTime < 2);
    assert.equal((await state(page)).index, 1);
    await page.click('#previous');
    await playingAt(page, 0);
    await page.click('#previous');
    await playingAt(page, 0);

    await page.click('#next');
    await playingAt(page, 1);
    await page.click('#next');
    await playingAt(page, 2);
    now = await state(page);
    assert.equal(now.quality, 'MP3 · 44.1 кГц');
    await page.click('#next');
    assert.equal((await state(page)).index, 2, 'no next song without repeat');

    // The end of the last song stops the queue; with repeat it starts over.
    await seek(page, 8.5);
    await page.waitForFunction(() => document.getElementById('audio').ended && document.getElementById('play').getAttribute('aria-label') === 'Воспроизвести');
    assert.equal((await state(page)).index, 2);
    await page.click('#repeat');
    assert.equal((await state(page)).repeat, 'true');
    await page.click('#play');
    await playingAt(page, 2);
    await seek(page, 8.5);
    await playingAt(page, 0);
    await page.click('#repeat');
    assert.equal((await state(page)).repeat, 'false');
    assertClean(page);

    // A stream that fails leaves the queue as it is and says so.
    await page.route('**/api/v1/stream?**', (route) => route.fulfill({ status: 404, body: 'Not found' }));
    await page.click('#view .track-row >> nth=2');
    await page.waitForFunction(() => /^(Трек не удалось загрузить|Не удалось начать воспроизведение)/.test(document.getElementById('toast').textContent));
    now = await state(page);
    assert.equal(now.index, 2);
    assert.deepEqual(now.queue, ['Morning', 'Noon', 'Night']);
    assert.equal(await page.evaluate(() => loadingTrack), false);
    assert.equal(await page.locator('#play .ring').count(), 0);
    assertClean(page, { allow: [/status of 404/] });
  } finally {
    await context.close();
  }
});

test('shuffle, the queue dialog, the full player, volume, mute and the space bar', async () => {
  const { context, page } = await openPage(browser, server, { hash: 'albums' });
  try {
    await page.waitForSelector('#view[data-view="albums"]');
    await openAlbum(page);
    await page.click('.track-row >> nth=2');
    await playingAt(page, 2);
    const source = (await state(page)).src;

    await page.click('#shuffle');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Очередь перемешана. Текущий трек остаётся первым.');
    let now = await state(page);
    assert.equal(now.index, 0);
    assert.equal(now.queue[0], 'Night');
    assert.deepEqual([...now.queue].sort(), ['Morning', 'Night', 'Noon']);
    assert.equal(now.src, source, 'the song goes on');
    assert.equal(now.paused, false);
    assert.equal(await page.getAttribute('#shuffle', 'aria-pressed'), 'false');
    const saved = await page.evaluate(() => JSON.parse(sessionStorage.getItem('zm-queue')).queue.map((song) => song.title));
    assert.deepEqual(saved, now.queue);

    await page.click('#queueButton');
    assert.equal(await page.isVisible('#queueDialog'), true);
    assert.equal(await page.getAttribute('#queueButton', 'aria-expanded'), 'true');
    assert.equal(await page.textContent('#queueSummary'), '3 треков · 0 мин');
    assert.deepEqual(await page.locator('#queueList .track-name').allTextContents(), now.queue);
    assert.equal(await page.locator('#queueList .track-row.active').getAttribute('data-index'), '0');
    await page.click('#queueList .track-row >> nth=2');
    await playingAt(page, 2);
    assert.equal((await state(page)).title, now.queue[2]);
    assert.equal(await page.locator('#queueList .track-row.active').getAttribute('data-index'), '2');
    // A click on the backdrop closes the dialog.
    await page.mouse.click(5, 5);
    await page.waitForSelector('#queueDialog', { state: 'hidden' });
    // The dialog's close event comes as a task of its own.
    await page.waitForFunction(() => document.getElementById('queueButton').getAttribute('aria-expanded') === 'false');

    // The full player follows the playing song's era; closing restores the view's.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.character), 'groove');
    await page.evaluate(() => go('albums'));
    await page.waitForSelector('#view[data-view="albums"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.character), 'studio');
    await page.click('#nowPlaying');
    assert.equal(await page.isVisible('#fullPlayer'), true);
    assert.equal(await page.textContent('#fullTitle'), now.queue[2]);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.character), 'groove');
    await page.click('#fullPlayer [data-close="fullPlayer"]');
    // The theme goes back with the dialog's close event.
    await page.waitForFunction(() => !document.getElementById('fullPlayer').open && document.documentElement.dataset.character === 'studio');

    // Volume is stored and comes back; mute flips the element and the label.
    assert.equal(await page.evaluate(() => document.getElementById('audio').volume), 0.65);
    await page.$eval('#volume', (slider) => {
      slider.value = '0.3';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(await page.evaluate(() => document.getElementById('audio').volume), 0.3);
    assert.equal(await page.evaluate(() => localStorage.getItem('zm-volume')), '0.3');
    await page.click('#mute');
    assert.equal(await page.evaluate(() => document.getElementById('audio').muted), true);
    assert.equal(await page.getAttribute('#mute', 'aria-label'), 'Включить звук');
    await page.click('#mute');
    assert.equal(await page.getAttribute('#mute', 'aria-label'), 'Выключить звук');

    // Space toggles playback, but not while typing or on a button.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    // The bar follows the element's pause event.
    await page.waitForFunction(() => document.getElementById('audio').paused && navigator.mediaSession.playbackState === 'paused');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.getElementById('audio').paused);
    await page.evaluate(() => go('search'));
    await page.waitForSelector('#collectionSearch', { state: 'visible' });
    await page.click('#collectionSearch');
    await page.keyboard.type('a b');
    assert.equal(await page.inputValue('#collectionSearch'), 'a b');
    assert.equal((await state(page)).paused, false);
    // On a button, space is the button's own: play/pause toggles once.
    await page.focus('#play');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('audio').paused);
    await page.waitForTimeout(200);
    assert.equal((await state(page)).paused, true);

    await page.reload();
    await page.waitForSelector('#shell:not([hidden])');
    assert.equal(await page.evaluate(() => document.getElementById('audio').volume), 0.3);
    assert.equal(await page.inputValue('#volume'), '0.3');
    assertClean(page);
  } finally {
    await context.close();
  }
});

test('the queue survives a reload of the tab, paused where it was; a new tab starts empty; timed toasts and status', async () => {
  const { context, page } = await openPage(browser, server);
  try {
    await page.clock.install();
    await page.reload();
    await openAlbum(page);
    await page.click('.track-row >> nth=1');
    await playingAt(page, 1);
    await seek(page, 3);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('audio').paused);
    const position = await page.evaluate(() => document.getElementById('audio').currentTime);
    // The queue is written every 5 s.
    await page.clock.runFor(5000);
    const saved = await page.evaluate(() => JSON.parse(sessionStorage.getItem('zm-queue')));
    assert.equal(saved.index, 1);
    assert.equal(saved.position, position);
    assert.equal(saved.remote, false);

    await page.reload();
    await page.waitForSelector('#shell:not([hidden])');
    await page.waitForFunction(() => document.getElementById('audio').readyState >= 1);
    const now = await state(page);
    assert.deepEqual(now.queue, ['Morning', 'Noon', 'Night']);
    assert.equal(now.index, 1);
    assert.equal(now.title, 'Noon');
    assert.equal(now.paused, true);
    assert.ok(Math.abs(now.time - position) < 0.1, `${now.time} vs ${position}`);
    assert.equal(await page.isEnabled('#play'), true);

    // Toasts stay 6.5 s after the latest one.
    await page.evaluate(() => toast('первое'));
    await page.clock.runFor(4000);
    await page.evaluate(() => toast('второе'));
    await page.clock.runFor(4000);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').matches(':popover-open'), document.getElementById('toast').textContent]), [true, 'второе']);
    await page.clock.runFor(2600);
    assert.equal(await page.evaluate(() => document.getElementById('toast').matches(':popover-open')), false);

    // The collection status is asked for every 15 s while the page is visible.
    const asked = () => requests(page).filter((r) => r.path === '/api/v1/system/info').length;
    const before = asked();
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/system/info');
    await page.clock.runFor(15000);
    await answered;
    assert.equal(asked(), before + 1);

    const other = await context.newPage();
    await other.goto(server.url + '/#albums');
    await other.waitForSelector('#view[data-view="albums"]');
    assert.deepEqual(await other.evaluate(() => [queue.length, index, document.getElementById('trackTitle').textContent]), [0, -1, 'Выбери музыку']);
    assertClean(page);
  } finally {
    await context.close();
  }
});
