'use strict';

// The page's Cast side: device dialog, hand-over, polling, connected player controls, bridge extras.

let castBusy = false; // a hand-over is in progress
let castNumber = 0; // play number of the newest hand-over
let beforeTransfer = null; // queue, index and Cast state before the hand-over began
let resolvedSongs = new Map(); // song id → song record, or null when this server does not know it
let castPolling = false, pollFailures = 0, pollFailureRevision = -1, deviceSearch = 0;
let bridgeShown = '', updateVersion = '';

const castIdle = () => ({ connected: false });
const canHandOver = () => queue.length > 0 && !queue.some((song) => song.remoteOnly);
const songIdOf = (item) => item.song?.id || item.mediaId;

function castStatus(text, failed = false) {
  $('castStatus').textContent = text;
  $('castStatus').classList.toggle('failure', failed);
}

const castFailed = (error) => castStatus(failureText(error), true);

function castButtons(returnShown) {
  $('castReturn').hidden = !returnShown;
  $('castDisconnect').hidden = !remote.connected;
}

function placeholder(item) {
  return {
    id: 'remote-' + item.itemId,
    title: item.title || 'Загрузка метаданных…',
    artist: item.artist || '',
    duration: item.duration || 0,
    remoteOnly: true,
  };
}

// Only songs not asked about yet, in groups.
async function resolveSongs(items) {
  const wanted = [];
  for (const id of items.map(songIdOf)) {
    if (id && !resolvedSongs.has(id) && !wanted.includes(id)) wanted.push(id);
  }
  for (let at = 0; at < wanted.length; at += 100) {
    const group = wanted.slice(at, at + 100);
    const answer = await api('/api/v1/songs?ids=' + encodeURIComponent(group.join(',')));
    const found = new Map((answer.songs || []).map((song) => [song.id, song]));
    for (const id of group) resolvedSongs.set(id, found.get(id) || null);
  }
}

async function acceptRemote(state) {
  const wasConnected = remote.connected;
  const at = position();
  const number = playRevision;
  remote = state && state.connected ? state : castIdle();
  const audio = $('audio');
  if (remote.connected) {
    audio.pause();
    loadingTrack = remote.state === 'BUFFERING';
    const items = remote.items || [];
    if (items.length) {
      await resolveSongs(items);
      // A play request made during the look-ups owns the queue now.
      if (number !== playRevision || castBusy) return;
      const next = items.map((item) => resolvedSongs.get(songIdOf(item)) || placeholder(item));
      const current = items.findIndex((item) => item.itemId === remote.currentItemId);
      const nextIndex = current >= 0 ? current : Math.min(Math.max(index, 0), next.length - 1);
      const changed = nextIndex !== index || next.length !== queue.length
        || next.some((song, i) => song.id !== queue[i].id || song.title !== queue[i].title);
      queue = next;
      index = nextIndex;
      if (changed) renderQueue();
    }
  } else if (wasConnected) {
    loadingTrack = false;
    audio.pause();
    const song = queue[index];
    if (song && !song.remoteOnly) {
      audio.src = MusicCore.stream(song);
      audio.currentTime = at;
    }
    toast('Управление Cast отключено. Звук на компьютере автоматически не включается.');
  }
  updatePlayer();
}

async function castPlay(list, i, start, number) {
  const waiting = castBusy;
  if (!castBusy) beforeTransfer = { queue, index, remote };
  castBusy = loadingTrack = true;
  castNumber = number;
  queue = list;
  index = i;
  remote = { ...remote, state: 'BUFFERING', position: start, duration: 0, items: [] };
  renderQueue();
  updatePlayer();
  try {
    if (waiting) {
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (number !== playRevision) return false;
    }
    const grant = await api('/api/v1/cast/queue', { ids: list.map((song) => song.id) });
    // The server granted these songs, so it knows them: the polls need not look them up.
    for (const song of list) resolvedSongs.set(song.id, song);
    if (number !== playRevision) return false;
    const state = await MusicCast.load(MusicCore.absoluteQueue(grant.items, location.origin), i, start);
    if (number !== playRevision) return false;
    remote = state;
    $('audio').pause();
    if (repeat) await MusicCast.command('repeat', true).catch(() => {});
  } catch (error) {
    if (number !== playRevision) return false;
    ({ queue, index, remote } = beforeTransfer);
    throw error;
  } finally {
    // A newer local play also ends the hand-over, not only a newer hand-over.
    if (castNumber === number) {
      castBusy = false;
      beforeTransfer = null;
    }
    if (number === playRevision) {
      loadingTrack = false;
      renderQueue();
      updatePlayer();
    }
  }
  return number === playRevision;
}

async function castToggle() {
  const state = await MusicCast.status();
  if (!state.connected) throw new Error('Соединение с Cast потеряно');
  await castCommand(state.state === 'PLAYING' ? 'pause' : 'play');
}

async function castJump(i) {
  if (castBusy) {
    await play(queue, i, 0);
    return;
  }
  const itemId = remote.items?.[i]?.itemId;
  if (itemId === undefined || itemId === null) throw new Error('Очередь приёмника ещё загружается');
  await castCommand('jump', itemId);
}

async function castCommand(name, value) {
  await acceptRemote(await MusicCast.command(name, value));
}

async function castShuffle(list) {
  const wasPlaying = playing();
  playRevision += 1;
  const ok = await castPlay(list, 0, position(), playRevision);
  if (ok && !wasPlaying) await castCommand('pause');
}

function castButtonState() {
  const { connected } = remote;
  const name = remote.name || '';
  const cast = $('cast');
  cast.classList.toggle('connected', connected);
  $('castLabel').textContent = connected ? name : 'Cast';
  cast.title = connected ? 'Cast · ' + name : 'Выбрать устройство Cast';
  cast.ariaLabel = connected ? 'Cast подключён: ' + name : cast.title;
}

// The bridge's trouble is its own: the page goes on.
function callBridge(name, value) {
  const shell = desktopBridge();
  if (typeof shell?.[name] !== 'function') return;
  try {
    Promise.resolve(shell[name](value)).catch(() => {});
  } catch {
    // as above
  }
}

function bridgePlayback(song = queue[index]) {
  const state = { available: Boolean(song), playing: Boolean(song) && playing(), title: song?.title || '', artist: song?.artist || '' };
  const text = JSON.stringify(state);
  if (text !== bridgeShown) callBridge('playbackState', state);
  bridgeShown = text;
}

function bridgeVersion() {
  const shell = desktopBridge();
  if (!shell) return null;
  return String((typeof shell.version === 'function' ? shell.version() : shell.version) ?? '');
}

async function changeServer() {
  await desktopBridge()?.changeServer();
}

// Signing out goes on whatever the receiver says; it keeps playing either way.
async function castSignOut() {
  await MusicCast.disconnect(false).catch(() => {});
}

function castForget() {
  remote = castIdle();
  resolvedSongs = new Map();
  castBusy = false;
  beforeTransfer = null;
  pollFailures = 0;
  bridgePlayback(null);
}

function updateGroup() {
  const shell = desktopBridge();
  if (typeof shell?.checkUpdate !== 'function') return null;
  const status = Object.assign(el('p', null, 'setting-note'), { role: 'status' });
  const action = button(null, async () => {
    action.disabled = true;
    try {
      if (!updateVersion) {
        status.textContent = 'Проверяем версию…';
        const answer = await shell.checkUpdate();
        if (answer && answer.available) updateVersion = String(answer.version);
        offer(updateVersion ? '' : 'Установлена актуальная версия ' + bridgeVersion());
      } else {
        status.textContent = 'Подготовка и загрузка установщика…';
        if (!(await shell.installUpdate(updateVersion))) offer();
      }
    } catch {
      updateVersion = '';
      offer('Не удалось проверить или загрузить обновление. Попробуй ещё раз.');
    } finally {
      action.disabled = false;
    }
  }, 'ghost');
  // A found version is offered for installing until a try fails.
  const offer = (text) => {
    status.textContent = text || (updateVersion ? 'Доступна версия ' + updateVersion : 'Установлена версия ' + bridgeVersion());
    action.textContent = updateVersion ? 'Скачать и установить' : 'Проверить обновления';
  };
  offer();
  const group = profileGroup('ОБНОВЛЕНИЕ WINDOWS', status, box('div', 'profile-actions', action));
  group.classList.add('update-group');
  return group;
}
async function showDevices() {
  const dialog = $('castDialog');
  if (!dialog.open) dialog.showModal();
  const search = ++deviceSearch;
  const list = $('devices');
  list.replaceChildren();
  castButtons(remote.connected && canHandOver());
  castStatus(remote.connected ? 'Сейчас: ' + remote.name : 'Ищем устройства в твоей сети…');
  let found;
  try {
    found = await MusicCast.devices();
  } catch (error) {
    if (dialog.open && search === deviceSearch) castFailed(error);
    return;
  }
  if (!dialog.open || search !== deviceSearch) return;
  found = Array.isArray(found) ? found : [];
  castStatus(remote.connected ? 'Сейчас: ' + remote.name
    : found.length ? 'Выбери, куда отправить звук.'
      : 'Устройства пока не найдены. Проверь, что компьютер и приёмник в одной сети.');
  list.replaceChildren(...found.map(deviceRow));
}

function deviceRow(device) {
  return button(icon('cast'), () => connectDevice(device), 'device',
    box('span', 'device-text', el('span', device.name, 'device-name'), el('span', device.model || 'Google Cast', 'device-model')));
}

async function connectDevice(device) {
  const rows = [...$('devices').querySelectorAll('button.device')];
  for (const row of rows) row.disabled = true;
  castStatus('Подключаемся к «' + device.name + '»…');
  try {
    const state = await MusicCast.connect(device.id);
    await acceptRemote(state);
    if (!remote.connected) throw new Error('Подключение прервано');
    const ready = canHandOver();
    castStatus('Подключено: ' + (remote.name || device.name) + (ready ? '. Осталось передать музыку.' : ''));
    const action = button('Передать текущую очередь', () => handOver(action), 'cast-handover');
    $('devices').replaceChildren(ready ? action : el('p', 'Открой альбом и нажми «Слушать».', 'cast-note'));
    castButtons(ready);
  } catch (error) {
    castFailed(error);
  } finally {
    for (const row of rows) row.disabled = false;
  }
}

function handOverStart() {
  if (remote.items && remote.items.length) return remote.position || 0;
  const song = queue[index];
  const audio = $('audio');
  if (song && audio.src === new URL(MusicCore.stream(song), location.href).href) {
    const at = audio.currentTime;
    return Number.isFinite(at) ? at : 0;
  }
  return 0;
}

async function handOver(action) {
  if (castBusy) return;
  const name = remote.name || '';
  const busy = (on) => Object.assign(action, { disabled: on, ariaBusy: on ? 'true' : null, textContent: on ? 'Передаём…' : 'Передать текущую очередь' });
  busy(true);
  castStatus('Передаём музыку на «' + name + '»…');
  const slow = setTimeout(() => {
    castStatus('«' + name + '» ещё запускает приёмник. Иногда это занимает до 40 секунд, нажимать снова не нужно.');
  }, 6000);
  try {
    playRevision += 1;
    const done = await castPlay(queue.slice(), Math.max(index, 0), handOverStart(), playRevision);
    if (done) {
      $('castDialog').close();
      toast('Музыка передана на «' + name + '»');
    }
  } catch (error) {
    const text = failureText(error).replace(/\.$/, '') + '. Попробуй ещё раз.';
    castStatus(text, true);
    // The dialog may have been closed meanwhile.
    if (!$('castDialog').open) toast(text);
  } finally {
    clearTimeout(slow);
    busy(false);
  }
}

async function castReturn() {
  if (!canHandOver()) throw new Error('Эта очередь запущена другим сервером. Выбери альбом в своей коллекции.');
  const at = position();
  const from = index;
  const list = queue.slice();
  await MusicCast.disconnect(true);
  remote = castIdle();
  loadingTrack = false;
  $('castDialog').close();
  await play(list, from, at);
}

async function castDisconnect() {
  await acceptRemote(await MusicCast.disconnect(false));
  $('castDialog').close();
}

async function castPoll() {
  if (!signedIn || castPolling || castBusy) return;
  castPolling = true;
  const number = playRevision;
  let state;
  try {
    try {
      state = await MusicCast.status();
    } catch {
      if (castBusy || number !== playRevision) {
        pollFailures = 0;
        return;
      }
      pollFailures = pollFailureRevision === number ? pollFailures + 1 : 1;
      pollFailureRevision = number;
      if (pollFailures >= 3 && remote.connected) await acceptRemote(castIdle());
      return;
    }
    pollFailures = 0;
    if ((state.connected || remote.connected) && number === playRevision && !castBusy) await acceptRemote(state);
  } catch {
    // A failed song look-up is tried again at the next poll.
  } finally {
    castPolling = false;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  for (const [id, action] of [['castReturn', castReturn], ['castDisconnect', castDisconnect]]) {
    on(id, { click: () => action().catch((error) => castFailed(error)) });
  }
  const shell = desktopBridge();
  if (typeof shell?.onTransport === 'function') {
    shell.onTransport((name) => {
      const target = $({ previous: 'previous', toggle: 'play', next: 'next' }[name]);
      if (target && !target.disabled) target.click();
    });
  }
  setInterval(castPoll, 1800);
});
