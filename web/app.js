'use strict';

let signedIn = false, setup = false, info = null, revision = 0, historyDepth = 0, shownHash;
let route = { section: 'folders', params: new URLSearchParams() };
let viewSongs = [], viewYear = 0, appearanceChoices = [];
let appliedAccent = '', toastTimer = 0;

// Player state.
let queue = [], index = -1, repeat = false, loadingTrack = false, seekHeld = false;
let playRevision = 0, queueIdentity = null, remote = { connected: false };

// Section → highlighted navigation item.
const ROUTE_NAV = { folders: 'folders', albums: 'albums', album: 'albums', playlist: 'folders', search: 'search', profile: 'profile' };
const CHARACTERS = [
  ['studio', 'Студия', 'Чистые линии. Спокойствие.'],
  ['velvet', 'Бархат', 'Тёплый свет и мягкие линии.'],
  ['signal', 'Сигнал', 'Геометрия и электрический цвет.'],
  ['groove', 'Грув', 'Аналоговое тепло семидесятых.'],
  ['chrome', 'Хром', 'Серебро и цифровая точность.'],
  ['tension', 'Напряжение', 'Сталь, углы и энергия.'],
];
const TEXT_UNREACHABLE = 'Сервер недоступен. Проверь подключение и обнови страницу.';
const TEXT_NOT_STARTED = 'Не удалось начать воспроизведение. Проверь сеть или попробуй другой трек.';
const NO_ARTIST = 'Неизвестный исполнитель';
let preferences = loadPreferences();

// Storage may fail (private mode, quota): the value then lasts for the page only.
function readLocal(name, fallback, store = 'localStorage') {
  try {
    return JSON.parse(window[store].getItem('zm-' + name)) ?? fallback;
  } catch {
    return fallback;
  }
}

function writeLocal(name, value, store = 'localStorage') {
  try {
    if (value === undefined) window[store].removeItem('zm-' + name);
    else window[store].setItem('zm-' + name, JSON.stringify(value));
  } catch {
    // as above
  }
}

function loadPreferences() {
  const saved = readLocal('appearance', null) || {};
  const pick = (key, allowed, fallback = allowed[0]) => (allowed.includes(saved[key]) ? saved[key] : fallback);
  return {
    theme: pick('theme', ['dark', 'light'], readLocal('light', false) === true ? 'light' : 'dark'),
    character: pick('character', CHARACTERS.map(([value]) => value)),
    mode: pick('mode', ['era', 'manual']),
    motion: saved.motion === true,
    start: pick('start', ['remember', 'folders', 'albums']),
  };
}

function storedVolume() {
  const value = Number(readLocal('volume', 0.65));
  return value >= 0 && value <= 1 ? value : 0.65;
}

function $(id) {
  return document.getElementById(id);
}

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text != null) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function box(tag, className, ...content) {
  const node = el(tag, null, className);
  node.append(...content);
  return node;
}

function button(content, action, className, ...more) {
  const node = el('button', content instanceof Node ? null : content, className);
  node.type = 'button';
  node.append(...(content instanceof Node ? [content] : []), ...more);
  node.addEventListener('click', () => run(action));
  return node;
}

const ICON_PATHS = {
  eye: 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12ZM15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0Z',
  eyeOff: 'M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4M6.6 7.1C4.1 8.8 2.5 12 2.5 12S6 18.5 12 18.5c1.9 0 3.5-.6 4.9-1.5M9.9 9.9a3 3 0 0 0 4.2 4.2M3.5 3.5l17 17',
  album: 'M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0ZM14.5 12a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0ZM12 6.5A5.5 5.5 0 0 0 6.5 12',
  search: 'M17 10.5a6.5 6.5 0 1 1-13 0 6.5 6.5 0 0 1 13 0ZM15.3 15.3 20 20',
  profile: 'M16 8a4 4 0 1 1-8 0 4 4 0 0 1 8 0ZM4.5 20c.8-3.6 3.8-5.5 7.5-5.5s6.7 1.9 7.5 5.5',
  back: 'M14.5 5.5 8 12l6.5 6.5',
  chevron: 'M9.5 5.5 16 12l-6.5 6.5',
  refresh: 'M19.5 12A7.5 7.5 0 1 1 17.3 6.7M19.5 4v4.5H15',
  cast: 'M3 9V7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-6M3 13a6 6 0 0 1 6 6M3 16.5A2.5 2.5 0 0 1 5.5 19M3 19h.01',
  play: 'M8 5.5v13l10.5-6.5Z',
  pause: 'M8.5 5.5v13M15.5 5.5v13',
  previous: 'M6.5 5.5v13M18 6v12l-9-6Z',
  next: 'M17.5 5.5v13M6 6v12l9-6Z',
  queue: 'M4 6.5h16M4 12h9M4 17.5h9M16.5 14v7l4.5-3.5Z',
  volume: 'M4 9.5h3.5l4.5-4v13l-4.5-4H4ZM15.5 9.5a3.5 3.5 0 0 1 0 5M18 7a7 7 0 0 1 0 10',
  close: 'M6 6l12 12M18 6 6 18',
  shuffle: 'M3.5 7H7c5 0 5 10 10 10h3.5M3.5 17H7c1.8 0 2.9-1.3 3.8-3M13.2 10c.9-1.7 2-3 3.8-3h3.5M18 4.5 20.5 7 18 9.5M18 14.5l2.5 2.5-2.5 2.5',
  repeat: 'M4 11.5V9.5A2.5 2.5 0 0 1 6.5 7H19M16 4l3 3-3 3M20 12.5v2A2.5 2.5 0 0 1 17.5 17H5M8 20l-3-3 3-3',
  sleep: 'M19.5 14.5A8 8 0 1 1 9.5 4.5a6.5 6.5 0 0 0 10 10Z',
};

// The product mark on a 128-unit square; the solid variant marks the current place.
const MARK_BACK = 'M14 52V32q0-6 6-6h20q3 0 5 2.5M108.4 36h3.6q6 0 6 6v10';
const MARK_FRONT = 'M22 60h84a8 8 0 0 1 8 8v34a8 8 0 0 1-8 8H22a8 8 0 0 1-8-8V68a8 8 0 0 1 8-8Z';
const MARK_OUTLINE = MARK_BACK + 'M53.1 52A25 25 0 1 1 98.9 52M83 42a7 7 0 1 1-14 0 7 7 0 0 1 14 0Z' + MARK_FRONT;
const MARK_WAVES = 'M54.3 80.1A8 8 0 0 1 54.3 89.9M61.4 74.5A17 17 0 0 1 61.4 95.5M68.5 69A26 26 0 0 1 68.5 101';
const MARK_SOLID = 'M53.1 52A25 25 0 1 1 98.9 52ZM83 42a7 7 0 1 0-14 0 7 7 0 0 0 14 0Z' + MARK_FRONT
  + 'M56.87 78.07A11.25 11.25 0 0 1 56.87 91.93L51.74 87.92A4.75 4.75 0 0 0 51.74 82.08Z'
  + 'M63.96 72.53A20.25 20.25 0 0 1 63.96 97.47L58.84 93.47A13.75 13.75 0 0 0 58.84 76.53Z'
  + 'M71.05 66.99A29.25 29.25 0 0 1 71.05 103.01L65.93 99.01A22.75 22.75 0 0 0 65.93 70.99Z';
const STROKE = { fill: 'none', stroke: 'currentColor', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
const icons = new Map();

function svgNode(tag, attributes, parent) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  parent?.append(node);
  return node;
}

// Each icon is drawn once and copied: lists and trees hold hundreds.
function icon(name) {
  const key = name === 'folder' || Object.hasOwn(ICON_PATHS, name) ? name : 'album';
  let svg = icons.get(key);
  if (!svg) {
    const folder = key === 'folder';
    svg = svgNode('svg', { 'aria-hidden': 'true', focusable: 'false', class: 'icon icon-' + key, ...(folder ? { viewBox: '0 0 128 128' } : { viewBox: '0 0 24 24', ...STROKE, 'stroke-width': 1.65 }) });
    if (folder) {
      const outline = svgNode('g', { class: 'mark-outline', ...STROKE, 'stroke-width': 8 }, svg);
      svgNode('path', { d: MARK_OUTLINE }, outline);
      svgNode('path', { d: MARK_WAVES, 'stroke-width': 6.5 }, outline);
      const solid = svgNode('g', { class: 'mark-solid', fill: 'currentColor', 'fill-rule': 'evenodd' }, svg);
      svgNode('path', { d: MARK_BACK, ...STROKE, 'stroke-width': 8 }, solid);
      svgNode('path', { d: MARK_SOLID }, solid);
    } else {
      svgNode('path', { d: ICON_PATHS[key] }, svg);
    }
    icons.set(key, svg);
  }
  return svg.cloneNode(true);
}

function equaliser() {
  return box('span', 'equaliser', el('i'), el('i'), el('i'));
}

function empty(message) {
  return box('div', 'empty', icon('album'), el('p', message));
}

function heading(text, count) {
  const node = el('h2', text, 'section-heading');
  if (count != null) node.append(' ', el('span', String(count), 'count'));
  return node;
}

function art(coverId) {
  if (!coverId) return box('div', 'art placeholder', icon('album'));
  const image = Object.assign(el('img', null, 'art'), { loading: 'lazy', alt: '', src: '/api/v1/cover?id=' + encodeURIComponent(coverId) });
  image.addEventListener('error', () => image.replaceWith(art('')), { once: true });
  return image;
}

function breadcrumb(items) {
  $('breadcrumbs').replaceChildren(...items.map((item, position) => {
    const last = position === items.length - 1;
    const node = el(last || !item.href ? 'span' : 'a', item.label, 'crumb');
    if (last) node.ariaCurrent = 'page';
    else if (item.href) node.href = item.href;
    return node;
  }));
}

// Focusable: it scrolls on its own on wide screens.
function region(className, label) {
  return Object.assign(el('div', null, className), { tabIndex: 0, role: 'region', ariaLabel: label });
}

function listenButton(songs) {
  return Object.assign(button(icon('play'), () => play(songs, 0, 0), 'primary listen', el('span', 'Слушать')), { disabled: !songs.length });
}

async function api(url, body) {
  const post = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-ZerezOdize-Request': '1' }, body: JSON.stringify(body),
  };
  const response = await fetch(url, { credentials: 'same-origin', ...post }).catch(() => {
    throw new Error(TEXT_UNREACHABLE);
  });
  if (response.status === 401) {
    if (signedIn) openLogin();
    throw new Error('Требуется вход. Проверь логин и пароль.');
  }
  if (response.status === 429) throw new Error('Слишком много запросов. Подожди немного.');
  if (!response.ok) throw new Error('Не удалось выполнить запрос (' + response.status + ')');
  return response.json();
}

function failureText(error) {
  return error?.message || 'Не удалось выполнить действие';
}

async function run(action) {
  try {
    return await action();
  } catch (error) {
    toast(failureText(error));
    return undefined;
  }
}

function toast(message) {
  const node = $('toast');
  node.textContent = message;
  // Hiding and showing again puts the popover above the newest modal dialog.
  node.togglePopover(false);
  node.showPopover();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => node.togglePopover(false), 6500);
}

function parseRoute(hash = location.hash) {
  const [section, query] = hash.slice(1).split(/\?(.*)/s);
  return { section: section || 'folders', params: new URLSearchParams(query) };
}

function sectionKind(section) {
  return Object.hasOwn(ROUTE_NAV, section) ? section : 'folders';
}

// The view is drawn at once, not a task (often a frame) later when the change of hash is told.
function go(section, params) {
  const query = new URLSearchParams(Object.entries(params || {}).filter(([, value]) => value != null)).toString();
  const hash = '#' + section + (query ? '?' + query : '');
  const same = location.hash === hash;
  if (!same) location.hash = hash;
  if (same || signedIn) render();
}

async function render() {
  const number = ++revision;
  shownHash = location.hash;
  route = parseRoute();
  const kind = sectionKind(route.section);
  const { classList } = document.body;
  classList.toggle('detail-page', kind === 'folders' || kind === 'album' || kind === 'playlist');
  classList.toggle('search-page', kind === 'search');
  // Unchanged marks are not written again: each write makes the browser work out styles anew.
  const dock = $('searchDock');
  if (dock.hidden !== (kind !== 'search')) dock.hidden = kind !== 'search';
  if (kind !== 'search' && document.activeElement?.id === 'collectionSearch') document.activeElement.blur();

  viewSongs = [];
  viewYear = 0;
  applyTheme();

  const view = $('view');
  if (!(kind === 'folders' && view.dataset.view === 'folders')) {
    delete view.dataset.view;
    view.replaceChildren(box('div', 'view-notice', el('span', null, 'ring'), el('p', 'Открываем коллекцию…')));
    scrollTo(0, 0);
  }
  for (const link of document.querySelectorAll('[data-nav]')) {
    const current = link.dataset.nav === ROUTE_NAV[route.section] ? 'page' : null;
    if (link.ariaCurrent !== current) link.ariaCurrent = current;
  }
  if (kind === 'folders' || kind === 'albums') writeLocal('last-view', kind);

  try {
    const { params } = route;
    const id = params.get('id') || '';
    if (kind === 'albums') await renderAlbums(number);
    else if (kind === 'album') await renderAlbum(id, number);
    else if (kind === 'playlist') await renderPlaylist(id, params.get('parent') || '.', number);
    else if (kind === 'search') await renderSearch(number);
    else if (kind === 'profile') renderProfile(number);
    else await MusicFolders.render(params.get('path') || '.', number);
    if (number === revision) view.dataset.view = kind;
  } catch (error) {
    if (number !== revision || !signedIn) return;
    delete view.dataset.view;
    view.replaceChildren(box('div', 'view-notice view-error', el('p', failureText(error)), button('Попробовать снова', render, 'primary')));
  }
}

function parentPath(path) {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? '.' : path.slice(0, cut);
}

function goBack() {
  const kind = sectionKind(route.section);
  const path = route.params.get('path');
  if (kind === 'folders' && path && path !== '.') go(route.section, { path: parentPath(path) });
  else if (kind === 'album') go('albums');
  else if (kind === 'playlist') go('folders', { path: route.params.get('parent') || '.' });
  else if (historyDepth > 0) history.back();
  else go('folders');
}

// The per-collection choices may change elsewhere too: they come with every status. Until the
// session is known they wait for the status: the server counts an appearance request without
// credentials as a failed sign-in from the address.
async function updateInfo() {
  const asked = signedIn && loadChoices();
  info = await api('/api/v1/system/info');
  if (!asked) loadChoices();
  $('scan').disabled = Boolean(info.scan?.scanning);
}

async function loadChoices() {
  try {
    appearanceChoices = (await api('/api/v1/appearance')).choices;
    applyTheme();
  } catch {
    // best effort: the last choices stay in force
  }
}

async function startScan() {
  await api('/api/v1/scan', {});
  MusicFolders.clear();
  await updateInfo();
  toast('Обновляем коллекцию. Музыка продолжает играть.');
}

// The first view's requests (status, folder listings) go out at once; the shell shows
// when the status, which tells whether the session holds, is in.
async function enterShell() {
  const last = preferences.start === 'remember' ? readLocal('last-view', 'folders') : preferences.start;
  const start = location.hash || (last === 'albums' ? '#albums' : '#folders');
  const first = parseRoute(start);
  if (sectionKind(first.section) === 'folders') MusicFolders.prefetch(first.params.get('path') || '.');
  await updateInfo();
  signedIn = true;
  $('login').hidden = true;
  $('shell').hidden = false;
  if (!location.hash) history.replaceState(history.state, '', start);
  render();
  restoreQueue();
  updatePlayer();
}

function showPassword(visible) {
  const toggle = $('togglePassword');
  $('password').type = visible ? 'text' : 'password';
  toggle.replaceChildren(icon(visible ? 'eyeOff' : 'eye'));
  setLabel(toggle, visible ? 'Скрыть пароль' : 'Показать пароль');
}

async function showLogin() {
  showPassword(false);
  $('rememberDevice').checked = false;
  signedIn = false;
  DerurRemote.reset();
  MusicFolders.clear();
  revision += 1;
  playRevision += 1;
  const audio = $('audio');
  audio.pause();
  audio.removeAttribute('src');
  audio.load();
  [queue, index, loadingTrack] = [[], -1, false];
  castForget();
  writeLocal('queue', undefined, 'sessionStorage');
  for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
  $('shell').hidden = true;
  $('login').hidden = false;
  delete $('view').dataset.view;
  $('view').replaceChildren();
  renderQueue();
  updatePlayer();

  setup = (await api('/api/v1/setup')).required === true;
  $('setupLabel').hidden = !setup;
  $('setupCode').required = setup;
  $('loginTitle').textContent = setup ? 'Твоя первая коллекция' : 'С возвращением';
  Object.assign($('password'), { minLength: setup ? 12 : 1, autocomplete: setup ? 'new-password' : 'current-password' });
}

// The sign-in screen shows before its setup question; when that fails, the server is out of reach.
function openLogin() {
  return showLogin().catch(() => {
    $('loginError').textContent = TEXT_UNREACHABLE;
  });
}

async function submitLogin(event) {
  event.preventDefault();
  const enter = $('enter');
  enter.disabled = true;
  $('loginError').textContent = '';
  try {
    await api(setup ? '/api/v1/setup' : '/api/v1/login', {
      username: $('username').value,
      password: $('password').value,
      code: $('setupCode').value,
      remember: $('rememberDevice').checked,
    });
    $('password').value = $('setupCode').value = '';
    await enterShell();
  } catch (error) {
    $('loginError').textContent = failureText(error);
  } finally {
    enter.disabled = false;
  }
}

async function signOut() {
  await castSignOut();
  // No status refresh may start while the session ends: the server would refuse it.
  signedIn = false;
  try {
    await api('/api/v1/logout', {});
  } catch (error) {
    signedIn = true;
    throw error;
  }
  await openLogin();
}

function chooseAppearance(change) {
  Object.assign(preferences, change);
  applyTheme();
  markProfile();
}

function selectControl(label, options, value, onChange) {
  const select = el('select');
  select.ariaLabel = label;
  for (const [optionValue, text] of options) select.append(Object.assign(el('option', text), { value: optionValue }));
  select.value = value;
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

function settingRow(title, note, control, tag = 'div') {
  return box(tag, 'setting-row', box('span', 'setting-text', el('span', title, 'setting-title'), el('span', note, 'setting-note')), control);
}

function profileGroup(title, ...content) {
  return box('section', 'profile-group', el('h2', title, 'group-title'), ...content);
}

function markProfile() {
  const view = $('view');
  // A character shows as chosen only in "my theme".
  for (const node of view.querySelectorAll('[data-theme-choice], [data-character-choice]')) {
    const { themeChoice, characterChoice } = node.dataset;
    node.ariaPressed = themeChoice ? themeChoice === preferences.theme : preferences.mode === 'manual' && characterChoice === preferences.character;
  }
  const mode = view.querySelector('.mode-select');
  if (mode) mode.value = preferences.mode;
}

function serverGroup() {
  const scan = info?.scan || {};
  const group = profileGroup('ТВОЙ СЕРВЕР',
    el('p', location.host + (info ? ' · ' + info.version : ''), 'server-host'),
    el('p', (info?.songs || 0) + ' треков · ' + (info?.albums || 0) + ' альбомов', 'server-counts'),
    el('p', 'Исходные файлы. Для ALAC — совместимый FLAC без потери PCM.', 'setting-note'));
  if (scan.lastError) group.append(el('p', scan.lastError + '.', 'server-error'));
  const skipped = Number(scan.skipped) || 0;
  if (skipped > 0) {
    const names = Array.isArray(scan.skippedFolders) ? scan.skippedFolders : [];
    const list = box('ul', 'skipped-list', ...names.map((name) => el('li', name)));
    if (names.length < skipped) list.append(el('li', 'и ещё ' + (skipped - names.length)));
    group.append(el('p', 'Нет доступа к папкам: ' + skipped + '. Остальная музыка на месте. Дай серверу чтение этих папок и обнови коллекцию.', 'server-warning'), list);
  }
  const actions = box('div', 'profile-actions', button('Выйти из аккаунта', signOut, 'ghost danger'));
  const shellVersion = bridgeVersion();
  if (shellVersion !== null) {
    group.append(el('p', 'Windows · ' + shellVersion + ' · Закрытие окна завершает локальное прослушивание; Cast продолжает играть.', 'setting-note'));
    actions.prepend(button('Другой сервер', changeServer, 'ghost'));
  }
  group.append(actions);
  return group;
}

function renderProfile(number) {
  if (number !== revision) return;
  breadcrumb([{ label: 'Твоё пространство' }]);
  const header = box('header', 'page-head', el('p', 'НАСТРОЙ ПОД СЕБЯ', 'eyebrow'), el('h1', 'Твоё пространство', 'page-title'), el('p', 'Оформление коллекции и плеера', 'page-subtitle'));
  const bases = box('div', 'base-choices', ...[['dark', 'Тёмная'], ['light', 'Светлая']].map(([value, text]) => {
    const choice = button(el('span', text), () => chooseAppearance({ theme: value }), 'base-choice', Object.assign(el('span', '✓', 'check-mark'), { ariaHidden: 'true' }));
    choice.dataset.themeChoice = value;
    return choice;
  }));
  const mode = selectControl('Как меняется оформление', [['manual', 'Моя тема'], ['era', 'По эпохе']], preferences.mode, (value) => chooseAppearance({ mode: value }));
  mode.classList.add('mode-select');

  const cards = box('div', 'character-cards', ...CHARACTERS.map(([value, name, line]) => {
    const card = button(el('span', 'Aa', 'character-sample'), () => chooseAppearance({ character: value, mode: 'manual' }), 'character-card',
      el('span', name, 'character-name'), el('span', line, 'character-line'));
    card.dataset.characterChoice = card.dataset.sample = value;
    return card;
  }));

  const start = selectControl('При входе', [['remember', 'Запомнить раздел'], ['folders', 'Папки'], ['albums', 'Альбомы']], preferences.start, (value) => chooseAppearance({ start: value }));
  const motion = Object.assign(el('input'), { type: 'checkbox', checked: preferences.motion, ariaLabel: 'Меньше движения' });
  motion.addEventListener('change', () => chooseAppearance({ motion: motion.checked }));

  const page = box('div', 'profile', header,
    profileGroup('ОСНОВНАЯ ТЕМА', bases, el('p', 'Эпохи сохраняют выбранную светлую или тёмную основу.', 'setting-note'), settingRow('Как меняется оформление', 'Альбом переносит в своё время', mode)),
    profileGroup('ХАРАКТЕР ОФОРМЛЕНИЯ', cards),
    profileGroup('ТВОИ ПРИВЫЧКИ', settingRow('При входе', 'Открывать удобный раздел коллекции', start), settingRow('Меньше движения', 'Также учитываем настройку твоей системы', motion, 'label')),
    serverGroup());
  const update = updateGroup();
  if (update) page.append(update);
  page.append(document.querySelector('#loginForm .credit').cloneNode(true));
  $('view').replaceChildren(page);
  markProfile();
}

function appearanceSelector(kind, target) {
  let confirmed = choiceFor(kind, target) || 'inherit';
  const options = [['inherit', 'По общим настройкам'], ['auto', 'Автоматически · по эпохе'], ['base', 'Моя тема'], ...CHARACTERS.slice(0, 3)];
  const select = selectControl('Оформление коллекции', options, confirmed, (value) => run(async () => {
    select.disabled = true;
    try {
      appearanceChoices = (await api('/api/v1/appearance', { kind, target, theme: value })).choices;
      confirmed = value;
      applyTheme();
      toast('Оформление сохранено на сервере');
    } catch (error) {
      select.value = confirmed;
      throw error;
    } finally {
      select.disabled = false;
    }
  }));
  return box('label', 'appearance-selector', el('span', 'Оформление', 'appearance-label'), select);
}

function position() {
  return (remote.connected ? Number(remote.position) : $('audio').currentTime) || 0;
}

function playing() {
  const audio = $('audio');
  return remote.connected ? remote.state === 'PLAYING' : !audio.paused && !audio.ended;
}

async function play(list, i, start) {
  if (!list?.length) return;
  const number = ++playRevision;
  const fresh = list.slice();
  if (remote.connected) return castPlay(fresh, i, start, number);
  queue = fresh;
  index = i;
  loadingTrack = true;
  const audio = $('audio');
  audio.src = MusicCore.stream(queue[index]);
  if (start) audio.currentTime = start;
  updatePlayer();
  renderQueue();
  try {
    await audio.play();
  } catch {
    if (number === playRevision) {
      loadingTrack = false;
      toast(TEXT_NOT_STARTED);
    }
  }
  updatePlayer();
  rememberQueue();
}

async function jump(i) {
  if (i >= 0 && i < queue.length) return remote.connected ? castJump(i) : play(queue, i, 0);
}

async function togglePlay() {
  const song = queue[index];
  if (!song) return;
  if (remote.connected) return castToggle();
  if (song.remoteOnly) throw new Error('Для этой очереди нужно снова подключиться к Cast');
  const audio = $('audio');
  if (!audio.paused && !audio.ended) return audio.pause();
  await audio.play().catch(() => {
    throw new Error(TEXT_NOT_STARTED);
  });
}

async function seekTo(seconds) {
  if (remote.connected) await castCommand('seek', seconds);
  else $('audio').currentTime = seconds;
  updatePlayer();
}

async function previous() {
  if (!queue[index]) return;
  if (position() > 3) await seekTo(0);
  else await jump(Math.max(0, index - 1));
}

async function next() {
  const following = MusicCore.next(index, queue.length, repeat);
  if (following >= 0) await jump(following);
}

async function toggleRepeat() {
  const value = !repeat;
  if (remote.connected) await castCommand('repeat', value);
  repeat = value;
  updatePlayer();
}

async function shuffleQueue() {
  if (!queue.length) return;
  const list = MusicCore.shuffled(queue, index);
  if (remote.connected) await castShuffle(list);
  else [queue, index] = [list, 0];
  renderQueue();
  rememberQueue();
  updatePlayer();
  toast('Очередь перемешана. Текущий трек остаётся первым.');
}

async function setVolume(value) {
  if (remote.connected) await castCommand('volume', value);
  else $('audio').volume = value;
  writeLocal('volume', value);
}

async function toggleMute() {
  if (remote.connected) await castCommand('volume', remote.volume > 0 ? 0 : storedVolume());
  else $('audio').muted = !$('audio').muted;
  updatePlayer();
}

function setLabel(node, label) {
  node.ariaLabel = node.title = label;
}

function showTime() {
  const at = position();
  const song = queue[index];
  const reported = remote.connected ? Number(remote.duration) : $('audio').duration;
  const duration = reported > 0 && reported < Infinity ? reported : Number(song?.duration) || 0;
  if (!seekHeld) {
    const seek = $('seek');
    seek.max = duration > 0 ? duration : 1;
    seek.step = duration > 0 ? 'any' : '0.1';
    seek.value = at;
    seek.ariaValueText = MusicCore.time(at) + ' из ' + MusicCore.time(duration);
    $('elapsed').textContent = MusicCore.time(at);
  }
  $('duration').textContent = MusicCore.time(duration);
}

function updatePlayer() {
  const song = queue[index];
  const quality = (song && qualityLine(song)) || 'Твой звук';
  const title = song ? songTitle(song) : 'Выбери музыку';
  const artist = song && (song.artist || NO_ARTIST);
  const texts = {
    trackTitle: title, trackArtist: artist || 'Здесь появится то, что ты слушаешь', quality,
    fullTitle: title, fullArtist: artist || '', fullQuality: song ? quality : '',
  };
  for (const id in texts) $(id).textContent = texts[id];

  const session = navigator.mediaSession;
  if ((song?.id ?? '') !== queueIdentity) {
    queueIdentity = song?.id ?? '';
    $('miniArt').replaceChildren(art(song?.coverArt));
    $('fullArt').replaceChildren(art(song?.coverArt));
    if (session) {
      session.metadata = song ? new MediaMetadata({
        title: songTitle(song),
        artist: song.artist || '',
        album: song.album || '',
        artwork: song.coverArt ? [{ src: new URL('/api/v1/cover?id=' + encodeURIComponent(song.coverArt), location.href).href }] : [],
      }) : null;
    }
    // The open full player wears the theme of the playing song.
    if ($('fullPlayer').open) applyTheme();
  }

  const isPlaying = playing();
  const state = loadingTrack ? 'loading' : isPlaying ? 'pause' : 'play';
  for (const id of ['play', 'fullPlay']) {
    const node = $(id);
    node.disabled = !song;
    if (node.dataset.state === state) continue;
    node.dataset.state = state;
    node.replaceChildren(state === 'loading' ? el('span', null, 'ring') : icon(state));
    setLabel(node, state === 'pause' ? 'Пауза' : 'Воспроизвести');
  }
  for (const id of ['previous', 'next', 'nowPlaying', 'seek']) $(id).disabled = !song;
  $('repeat').ariaPressed = repeat;
  const muted = remote.connected ? Number(remote.volume) === 0 : $('audio').muted;
  setLabel($('mute'), muted ? 'Включить звук' : 'Выключить звук');
  $('mute').classList.toggle('muted', muted);
  showTime();

  castButtonState();
  if (session) session.playbackState = isPlaying ? 'playing' : 'paused';
  bridgePlayback();
  markTracks();
  DerurRemote.refresh();
}

// Only rows marked or showing the current song can change: not all thousands.
function markRows(root) {
  const song = queue[index];
  const isPlaying = playing();
  let wanted = '.track-row.active';
  if (song) wanted += ', .track-row[data-id="' + CSS.escape(song.id) + '"], .queue-row[data-index="' + index + '"]';
  for (const row of root.querySelectorAll(wanted)) {
    const active = Boolean(song) && (row.classList.contains('queue-row') ? Number(row.dataset.index) === index : row.dataset.id === song.id);
    row.classList.toggle('active', active);
    row.classList.toggle('paused', active && !isPlaying);
    row.ariaCurrent = active ? 'true' : null;
    const cell = row.firstChild;
    const state = !active ? '' : loadingTrack ? 'loading' : isPlaying ? 'playing' : '';
    if ((cell.dataset.state || '') === state) continue;
    cell.dataset.state = state;
    if (state === 'loading') cell.replaceChildren(el('span', null, 'ring'));
    else if (state) cell.replaceChildren(equaliser());
    else cell.textContent = Number(row.dataset.index) + 1;
  }
}

function markTracks() {
  markRows(document);
}

function renderQueue() {
  const total = queue.reduce((sum, song) => sum + (Number(song.duration) || 0), 0);
  $('queueSummary').textContent = queue.length
    ? queue.length + ' треков · ' + Math.round(total / 60) + ' мин'
    : 'Выбери альбом или треки из папки';
  $('queueList').replaceChildren(...(queue.length ? [tracks(queue, { queue: true })] : []));
}

function queueExpanded(open) {
  for (const id of ['queueButton', 'fullQueue']) $(id).ariaExpanded = open;
}

function openQueue() {
  renderQueue();
  const dialog = $('queueDialog');
  if (!dialog.open) dialog.showModal();
  queueExpanded(true);
}

function openFullPlayer() {
  const dialog = $('fullPlayer');
  if (!dialog.open) dialog.showModal();
  applyTheme();
}

function rememberQueue() {
  if (queue.length) writeLocal('queue', { queue, index, position: position(), remote: Boolean(remote.connected) }, 'sessionStorage');
}

function restoreQueue() {
  const saved = readLocal('queue', null, 'sessionStorage');
  const list = saved?.queue;
  if (!Array.isArray(list) || !list.length || list.length > 1000 || !list.every((song) => typeof song?.id === 'string')) return;
  queue = list;
  index = Math.min(Math.max(Math.trunc(Number(saved.index)) || 0, 0), queue.length - 1);
  const song = queue[index];
  if (!song.remoteOnly) {
    const audio = $('audio');
    audio.src = MusicCore.stream(song);
    const at = Number(saved.position);
    if (at > 0 && at < Infinity) audio.currentTime = at;
  }
  renderQueue();
}

function songTitle(song) {
  return song.title || String(song.path || '').split('/').pop() || 'Без названия';
}

function qualityLine(song) {
  return [MusicCore.format(song), song.bitDepth > 0 && song.bitDepth + ' бит', song.samplingRate > 0 && song.samplingRate / 1000 + ' кГц']
    .filter(Boolean).join(' · ');
}

// Rows are copies of one built row, filled in: far cheaper for thousands.
let trackRowModel = null;

function trackRow(song, i, queueRow) {
  if (!trackRowModel) {
    const title = box('span', 'track-title', el('span', null, 'track-name'), el('span', null, 'track-artist'));
    trackRowModel = box('button', 'track-row', el('span', null, 'num'), title, el('span', null, 'track-format'), el('span', null, 'track-time'));
    trackRowModel.type = 'button';
  }
  const row = trackRowModel.cloneNode(true);
  row.setAttribute('data-id', song.id);
  row.setAttribute('data-index', i);
  if (queueRow) row.className = 'track-row queue-row';
  // Texts set whole, their nodes made by the browser: script never holds them, less to collect.
  const number = row.firstChild, title = number.nextSibling, format = title.nextSibling;
  number.textContent = i + 1;
  title.firstChild.textContent = songTitle(song);
  title.lastChild.textContent = song.artist || NO_ARTIST;
  format.textContent = MusicCore.format(song);
  format.nextSibling.textContent = MusicCore.time(song.duration);
  return row;
}

// One listener serves every row; long lists (options.chunked) come in chunks the browser skips out of sight.
// options.upTo: only the first rows now, appendTracks adds the rest.
function tracks(songs, options = {}) {
  const head = box('div', 'track-head', el('span', '№', 'num'), el('span', 'КОМПОЗИЦИЯ', 'track-title'), el('span', 'ФОРМАТ', 'track-format'), el('span', 'ВРЕМЯ', 'track-time'));
  head.ariaHidden = 'true';
  const list = box('div', 'track-list', head);
  if (options.chunked && songs.length > 100) list.classList.add('chunked');
  appendTracks(list, songs.slice(0, options.upTo), 0, options.queue);
  list.addEventListener('click', (event) => {
    const row = event.target.closest('.track-row');
    if (!row || !list.contains(row)) return;
    const i = Number(row.dataset.index);
    run(() => (options.queue ? jump(i) : play(songs, i, 0)));
  });
  markRows(list);
  return list;
}

function appendTracks(list, songs, from, queueRow) {
  const chunked = list.classList.contains('chunked');
  let chunk = chunked ? list.lastChild : list;
  for (let i = from; i < songs.length; i++) {
    if (chunked && i % 25 === 0) list.append(chunk = el('div', null, 'track-chunk'));
    chunk.append(trackRow(songs[i], i, queueRow));
    if (chunked && (i % 25 === 24 || i === songs.length - 1)) chunk.style.setProperty('--rows', i % 25 + 1);
  }
}

function rowCard(action, kind, glyph, name, line) {
  const text = box('span', 'row-card-text', el('span', name, 'card-title'), el('span', line, 'card-line'));
  return button(icon(glyph), action, 'card row-card ' + kind, text, icon('chevron'));
}

function albumCard(album) {
  const cover = box('span', 'card-cover', art(album.coverArt));
  if (album.year) cover.append(el('span', String(album.year), 'year-badge'));
  return button(cover, () => go('album', { id: album.id }), 'card album-card', el('span', album.name, 'card-title'), el('span', album.artist || NO_ARTIST, 'card-line'));
}

function folderCard(folder) {
  return rowCard(() => go('folders', { path: folder.path }), 'folder-card', 'folder', folder.name, 'Папка в коллекции');
}

function playlistCard(playlist, parentPath) {
  const name = String(playlist.zerezOdizePath || '').split('/').pop();
  return rowCard(() => go('playlist', { id: playlist.id, parent: parentPath }), 'playlist-card', 'queue', name, (playlist.songCount || 0) + ' треков · M3U');
}

function choiceFor(kind, target) {
  return appearanceChoices.find((choice) => choice.kind === kind && choice.target === target)?.theme || '';
}

function folderChoice(path) {
  for (let current = path || '.'; ; current = parentPath(current)) {
    const choice = choiceFor('folder', current);
    if (choice || current === '.') return choice;
  }
}

function applyTheme() {
  const root = document.documentElement;
  const full = $('fullPlayer').open;
  const playingSong = queue[index];
  const reference = full ? playingSong : viewSongs[0];
  const year = reference?.originalYear || (full ? playingSong?.year : viewYear) || 0;
  const album = full ? playingSong?.albumId : route.section === 'album' ? route.params.get('id') : reference?.albumId;
  const choice = (!full && sectionKind(route.section) === 'folders' && folderChoice(route.params.get('path')))
    || (album && choiceFor('album', album)) || (reference?.path ? folderChoice(parentPath(reference.path)) : '');
  let character = preferences.character;
  if (['studio', 'velvet', 'signal'].includes(choice)) character = choice;
  else if (choice === 'auto' || (!choice && preferences.mode === 'era')) character = MusicCore.era(year);
  writeLocal('appearance', preferences);
  // Unchanged: the page's style and accent need not be worked out again.
  const motion = preferences.motion ? 'reduced' : 'normal';
  const { dataset } = root;
  if (appliedAccent && dataset.theme === preferences.theme && dataset.character === character && dataset.motion === motion) return;
  Object.assign(dataset, { theme: preferences.theme, character, motion });
  const accent = getComputedStyle(root).getPropertyValue('--accent').trim().toLowerCase();
  if (accent !== appliedAccent && /^#[0-9a-f]{6}$/.test(accent)) {
    appliedAccent = accent;
    Object.assign($('pageIcon'), { type: 'image/png', href: '/icons/mark-' + accent.slice(1) + '.png' });
    callBridge('themeIcon', accent);
  }
}

function on(target, handlers) {
  const node = typeof target === 'string' ? $(target) : target;
  for (const [type, handler] of Object.entries(handlers)) node.addEventListener(type, handler);
}

function wire() {
  const audio = $('audio');
  audio.volume = $('volume').value = storedVolume();
  for (const [ids, action] of [
    ['play fullPlay', togglePlay], ['previous fullPrevious', previous], ['next fullNext', next],
    ['repeat', toggleRepeat], ['shuffle', shuffleQueue], ['mute', toggleMute],
    ['queueButton fullQueue', openQueue], ['nowPlaying', openFullPlayer],
    ['back', goBack], ['scan', startScan], ['changeServerLogin', () => changeServer()],
    ['togglePassword', () => showPassword($('password').type === 'password')], ['searchDone', () => $('collectionSearch').blur()],
  ]) {
    for (const id of ids.split(' ')) on(id, { click: () => run(action) });
  }
  $('changeServerLogin').hidden = !window.vivazUzirade;
  on('volume', { input: () => run(() => setVolume(Number($('volume').value))) });
  on('seek', {
    input: () => {
      seekHeld = true;
      $('elapsed').textContent = MusicCore.time($('seek').value);
    },
    change: () => run(async () => {
      try {
        await seekTo(Number($('seek').value));
      } finally {
        seekHeld = false;
      }
    }),
  });

  const loading = (value) => () => {
    if (remote.connected && value) return;
    loadingTrack = value;
    updatePlayer();
  };
  on(audio, {
    waiting: loading(true),
    playing: loading(false),
    play: updatePlayer,
    pause: updatePlayer,
    loadedmetadata: updatePlayer,
    volumechange: updatePlayer,
    timeupdate: () => remote.connected || showTime(),
    ended: () => remote.connected || run(next),
    error: () => {
      loadingTrack = false;
      updatePlayer();
      if (signedIn && audio.getAttribute('src')) toast('Трек не удалось загрузить. Проверь сеть и доступность формата.');
    },
  });
  on(document, {
    // The space bar plays and pauses, except while typing or on a control.
    keydown: (event) => {
      const target = event.target;
      if (event.key !== ' ' || event.repeat || event.ctrlKey || event.metaKey || event.altKey || !signedIn) return;
      if (target.isContentEditable || target.closest?.('input, textarea, select, button, [contenteditable=""], [contenteditable="true"]')) return;
      event.preventDefault();
      run(togglePlay);
    },
    click: (event) => {
      const closer = event.target.closest?.('[data-close]');
      if (closer) $(closer.dataset.close).close();
    },
  });
  const skip = (sign) => (details) => seekTo(Math.max(0, position() + sign * (details.seekOffset || 10)));
  const actions = {
    play: () => playing() || togglePlay(),
    pause: () => playing() && togglePlay(),
    previoustrack: previous,
    nexttrack: next,
    seekto: (details) => seekTo(details.seekTime),
    seekbackward: skip(-1),
    seekforward: skip(1),
  };
  for (const [name, action] of Object.entries(actions)) {
    try {
      navigator.mediaSession.setActionHandler(name, (details) => run(() => action(details)));
    } catch {
      // no Media Session, or not this action
    }
  }

  // A click on the backdrop: on the dialog, outside its rectangle.
  for (const dialog of document.querySelectorAll('dialog')) {
    on(dialog, {
      click: (event) => {
        if (event.target !== dialog || !dialog.open) return;
        const box = dialog.getBoundingClientRect();
        const { clientX: x, clientY: y } = event;
        if (x < box.left || x > box.right || y < box.top || y > box.bottom) dialog.close();
      },
    });
  }
  on('queueDialog', { close: () => queueExpanded(false) });
  on('fullPlayer', { close: applyTheme });
  on('loginForm', { submit: submitLogin });
  on(window, {
    hashchange: () => {
      historyDepth += 1;
      if (signedIn && location.hash !== shownHash) render();
    },
  });
  setInterval(() => signedIn && rememberQueue(), 5000);
  setInterval(() => signedIn && document.visibilityState === 'visible' && run(updateInfo), 15000);
}

// The first requests go out before the page's own wiring is done.
async function startPage() {
  const entering = enterShell();
  for (const node of document.querySelectorAll('[data-icon]')) {
    const svg = icon(node.dataset.icon);
    if (node.localName !== 'span') node.prepend(svg);
    else {
      svg.classList.add(...node.classList);
      node.replaceWith(svg);
    }
  }
  applyTheme();
  wire();
  updatePlayer();
  try {
    await entering;
  } catch {
    await openLogin();
  }
}

document.addEventListener('DOMContentLoaded', startPage);
