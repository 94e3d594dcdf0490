'use strict';

// ---- page state

let signedIn = false;
let setup = false;
let info = null;
let revision = 0;
let route = { section: 'folders', params: new URLSearchParams() };
let viewSongs = [];
let viewYear = 0;
let appearanceChoices = [];
let historyDepth = 0;
let preferences = loadPreferences();
let appliedAccent = '';
let toastTimer = 0;

// Player state.
let queue = [];
let index = -1;
let repeat = false;
let loadingTrack = false;
let seekHeld = false;
let playRevision = 0;
let queueIdentity = null;
let remote = { connected: false };

const ROUTE_SECTIONS = ['folders', 'albums', 'album', 'playlist', 'search', 'profile'];
const ROUTE_NAV = { folders: 'folders', albums: 'albums', album: 'albums', playlist: 'folders', search: 'search', profile: 'profile' };
const PLAYER_DEFAULT_VOLUME = 0.65;
const TEXT_UNREACHABLE = 'Сервер недоступен. Проверь подключение и обнови страницу.';
const TEXT_NOT_STARTED = 'Не удалось начать воспроизведение. Проверь сеть или попробуй другой трек.';

// ---- storage (failures ignored: private mode, quota)

// The tab's own values (the queue) go to sessionStorage; undefined removes.
function readLocal(name, fallback, store = 'localStorage') {
  try {
    const raw = window[store].getItem('zm-' + name);
    return raw === null ? fallback : JSON.parse(raw);
  } catch {
    return fallback;
  }
}

function writeLocal(name, value, store = 'localStorage') {
  try {
    if (value === undefined) window[store].removeItem('zm-' + name);
    else window[store].setItem('zm-' + name, JSON.stringify(value));
  } catch {
    // the value lasts for this page only
  }
}

function loadPreferences() {
  const saved = readLocal('appearance', null) || {};
  const pick = (value, allowed, fallback) => (allowed.includes(value) ? value : fallback);
  return {
    theme: pick(saved.theme, ['dark', 'light'], readLocal('light', false) === true ? 'light' : 'dark'),
    character: pick(saved.character, ['studio', 'velvet', 'signal', 'groove', 'chrome', 'tension'], 'studio'),
    mode: pick(saved.mode, ['era', 'manual'], 'era'),
    motion: saved.motion === true,
    start: pick(saved.start, ['remember', 'folders', 'albums'], 'remember'),
  };
}

function storedVolume() {
  const value = Number(readLocal('volume', PLAYER_DEFAULT_VOLUME));
  return Number.isFinite(value) && value >= 0 && value <= 1 ? value : PLAYER_DEFAULT_VOLUME;
}

// ---- small builders

function $(id) {
  return document.getElementById(id);
}

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function button(content, action, className) {
  const node = el('button', null, className);
  node.type = 'button';
  if (content instanceof Node) node.append(content);
  else if (content !== undefined && content !== null) node.textContent = content;
  node.addEventListener('click', () => run(action));
  return node;
}

// Icons on a 24-unit square, stroked in the text colour.
const ICON_PATHS = {
  eye: ['M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z', 'M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0Z'],
  eyeOff: ['M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4', 'M6.6 7.1C4.1 8.8 2.5 12 2.5 12S6 18.5 12 18.5c1.9 0 3.5-.6 4.9-1.5', 'M9.9 9.9a3 3 0 0 0 4.2 4.2', 'M3.5 3.5l17 17'],
  album: ['M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Z', 'M14.5 12a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0Z', 'M12 6.5A5.5 5.5 0 0 0 6.5 12'],
  search: ['M17 10.5a6.5 6.5 0 1 1-13 0 6.5 6.5 0 0 1 13 0Z', 'M15.3 15.3 20 20'],
  profile: ['M16 8a4 4 0 1 1-8 0 4 4 0 0 1 8 0Z', 'M4.5 20c.8-3.6 3.8-5.5 7.5-5.5s6.7 1.9 7.5 5.5'],
  back: ['M14.5 5.5 8 12l6.5 6.5'],
  chevron: ['M9.5 5.5 16 12l-6.5 6.5'],
  refresh: ['M19.5 12A7.5 7.5 0 1 1 17.3 6.7', 'M19.5 4v4.5H15'],
  cast: ['M3 9V7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-6', 'M3 13a6 6 0 0 1 6 6', 'M3 16.5A2.5 2.5 0 0 1 5.5 19', 'M3 19h.01'],
  play: ['M8 5.5v13l10.5-6.5Z'],
  pause: ['M8.5 5.5v13', 'M15.5 5.5v13'],
  previous: ['M6.5 5.5v13', 'M18 6v12l-9-6Z'],
  next: ['M17.5 5.5v13', 'M6 6v12l9-6Z'],
  queue: ['M4 6.5h16', 'M4 12h9', 'M4 17.5h9', 'M16.5 14v7l4.5-3.5Z'],
  volume: ['M4 9.5h3.5l4.5-4v13l-4.5-4H4Z', 'M15.5 9.5a3.5 3.5 0 0 1 0 5', 'M18 7a7 7 0 0 1 0 10'],
  close: ['M6 6l12 12', 'M18 6 6 18'],
  shuffle: ['M3.5 7H7c5 0 5 10 10 10h3.5', 'M3.5 17H7c1.8 0 2.9-1.3 3.8-3', 'M13.2 10c.9-1.7 2-3 3.8-3h3.5', 'M18 4.5 20.5 7 18 9.5', 'M18 14.5l2.5 2.5-2.5 2.5'],
  repeat: ['M4 11.5V9.5A2.5 2.5 0 0 1 6.5 7H19', 'M16 4l3 3-3 3', 'M20 12.5v2A2.5 2.5 0 0 1 17.5 17H5', 'M8 20l-3-3 3-3'],
  sleep: ['M19.5 14.5A8 8 0 1 1 9.5 4.5a6.5 6.5 0 0 0 10 10Z'],
};

// The product mark on a 128-unit square: a folder with three sound waves on its
// front and a disc rising behind it. The solid variant marks the current place.
const MARK_BACK = ['M14 52V32q0-6 6-6h20q3 0 5 2.5', 'M108.4 36h3.6q6 0 6 6v10'];
const MARK_OUTLINE = [
  'M53.1 52A25 25 0 1 1 98.9 52',
  'M83 42a7 7 0 1 1-14 0 7 7 0 0 1 14 0Z',
  'M22 60h84a8 8 0 0 1 8 8v34a8 8 0 0 1-8 8H22a8 8 0 0 1-8-8V68a8 8 0 0 1 8-8Z',
];
const MARK_WAVES = 'M54.3 80.1A8 8 0 0 1 54.3 89.9M61.4 74.5A17 17 0 0 1 61.4 95.5M68.5 69A26 26 0 0 1 68.5 101';
const MARK_SOLID_DISC = 'M53.1 52A25 25 0 1 1 98.9 52ZM83 42a7 7 0 1 0-14 0 7 7 0 0 0 14 0Z';
const MARK_SOLID_FRONT = 'M22 60h84a8 8 0 0 1 8 8v34a8 8 0 0 1-8 8H22a8 8 0 0 1-8-8V68a8 8 0 0 1 8-8Z'
  + 'M56.87 78.07A11.25 11.25 0 0 1 56.87 91.93L51.74 87.92A4.75 4.75 0 0 0 51.74 82.08Z'
  + 'M63.96 72.53A20.25 20.25 0 0 1 63.96 97.47L58.84 93.47A13.75 13.75 0 0 0 58.84 76.53Z'
  + 'M71.05 66.99A29.25 29.25 0 0 1 71.05 103.01L65.93 99.01A22.75 22.75 0 0 0 65.93 70.99Z';

const ICON_NS = 'http://www.w3.org/2000/svg';

function svgNode(tag, attributes) {
  const node = document.createElementNS(ICON_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

function icon(name) {
  const key = name === 'folder' || Object.hasOwn(ICON_PATHS, name) ? name : 'album';
  const svg = svgNode('svg', { 'aria-hidden': 'true', focusable: 'false', class: 'icon icon-' + key });
  if (key === 'folder') {
    svg.setAttribute('viewBox', '0 0 128 128');
    const outline = svgNode('g', { class: 'mark-outline', fill: 'none', stroke: 'currentColor', 'stroke-width': '8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
    for (const d of [...MARK_BACK, ...MARK_OUTLINE]) outline.append(svgNode('path', { d }));
    outline.append(svgNode('path', { d: MARK_WAVES, 'stroke-width': '6.5' }));
    const solid = svgNode('g', { class: 'mark-solid', fill: 'currentColor', 'fill-rule': 'evenodd' });
    for (const d of MARK_BACK) {
      solid.append(svgNode('path', { d, fill: 'none', stroke: 'currentColor', 'stroke-width': '8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }));
    }
    solid.append(svgNode('path', { d: MARK_SOLID_DISC }), svgNode('path', { d: MARK_SOLID_FRONT }));
    svg.append(outline, solid);
    return svg;
  }
  svg.setAttribute('viewBox', '0 0 24 24');
  for (const [attribute, value] of [['fill', 'none'], ['stroke', 'currentColor'], ['stroke-width', '1.65'], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round']]) {
    svg.setAttribute(attribute, value);
  }
  for (const d of ICON_PATHS[key]) svg.append(svgNode('path', { d }));
  return svg;
}

function loadingRing() {
  return el('span', null, 'ring');
}

function equaliser() {
  const bars = el('span', null, 'equaliser');
  bars.append(el('i'), el('i'), el('i'));
  return bars;
}

function empty(message) {
  const box = el('div', null, 'empty');
  box.append(icon('album'), el('p', message));
  return box;
}

function heading(text, count) {
  const node = el('h2', text, 'section-heading');
  if (count !== undefined && count !== null) node.append(' ', el('span', String(count), 'count'));
  return node;
}

function art(coverId) {
  if (!coverId) {
    const box = el('div', null, 'art placeholder');
    box.append(icon('album'));
    return box;
  }
  const image = el('img', null, 'art');
  image.loading = 'lazy';
  image.alt = '';
  image.addEventListener('error', () => image.replaceWith(art('')), { once: true });
  image.src = '/api/v1/cover?id=' + encodeURIComponent(coverId);
  return image;
}

function breadcrumb(items) {
  const parts = [];
  items.forEach((item, position) => {
    const last = position === items.length - 1;
    let node;
    if (last || !item.href) {
      node = el('span', item.label, 'crumb');
      if (last) node.setAttribute('aria-current', 'page');
    } else {
      node = el('a', item.label, 'crumb');
      node.href = item.href;
    }
    parts.push(node);
  });
  $('breadcrumbs').replaceChildren(...parts);
}

// The same line as under the sign-in form.
function credit() {
  return document.querySelector('#loginForm .credit').cloneNode(true);
}

// ---- requests, actions, toasts

async function api(url, body) {
  const options = { credentials: 'same-origin' };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers = { 'Content-Type': 'application/json', 'X-ZerezOdize-Request': '1' };
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(url, options);
  } catch {
    throw new Error(TEXT_UNREACHABLE);
  }
  if (response.status === 401) {
    if (signedIn) openLogin();
    throw new Error('Требуется вход. Проверь логин и пароль.');
  }
  if (response.status === 429) throw new Error('Слишком много запросов. Подожди немного.');
  if (!response.ok) throw new Error('Не удалось выполнить запрос (' + response.status + ')');
  return response.json();
}

function failureText(error) {
  return (error && error.message) || 'Не удалось выполнить действие';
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
  if (node.matches(':popover-open')) node.hidePopover();
  node.showPopover();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    if (node.matches(':popover-open')) node.hidePopover();
  }, 6500);
}

// ---- routing and rendering

function parseRoute() {
  const raw = location.hash.slice(1);
  const mark = raw.indexOf('?');
  return {
    section: (mark < 0 ? raw : raw.slice(0, mark)) || 'folders',
    params: new URLSearchParams(mark < 0 ? '' : raw.slice(mark + 1)),
  };
}

// Any unknown section shows the folder browser.
function sectionKind(section) {
  return ROUTE_SECTIONS.includes(section) ? section : 'folders';
}

function go(section, params) {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params || {})) {
    if (value !== undefined && value !== null) query.set(key, value);
  }
  const text = query.toString();
  const hash = '#' + section + (text ? '?' + text : '');
  if (location.hash === hash) render();
  else location.hash = hash;
}

function loadingNotice() {
  const box = el('div', null, 'view-notice');
  box.append(loadingRing(), el('p', 'Открываем коллекцию…'));
  return box;
}

async function render() {
  const number = ++revision;
  if (signedIn) {
    try {
      appearanceChoices = (await api('/api/v1/appearance')).choices;
    } catch {
      // best effort: the last choices stay in force
    }
    if (number !== revision) return;
  }
  route = parseRoute();
  const kind = sectionKind(route.section);
  const body = document.body;
  body.classList.toggle('detail-page', kind === 'folders' || kind === 'album' || kind === 'playlist');
  body.classList.toggle('search-page', kind === 'search');
  const search = $('collectionSearch');
  $('searchDock').hidden = kind !== 'search';
  if (kind !== 'search' && document.activeElement === search) search.blur();

  viewSongs = [];
  viewYear = 0;
  applyTheme();

  const view = $('view');
  if (!(kind === 'folders' && view.dataset.view === 'folders')) {
    delete view.dataset.view;
    view.replaceChildren(loadingNotice());
    window.scrollTo(0, 0);
  }
  const current = Object.hasOwn(ROUTE_NAV, route.section) ? ROUTE_NAV[route.section] : '';
  for (const link of document.querySelectorAll('[data-nav]')) {
    if (link.dataset.nav === current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  if (kind === 'folders' || kind === 'albums') writeLocal('last-view', kind);

  try {
    const params = route.params;
    if (kind === 'albums') await renderAlbums(number);
    else if (kind === 'album') await renderAlbum(params.get('id') || '', number);
    else if (kind === 'playlist') await renderPlaylist(params.get('id') || '', params.get('parent') || '.', number);
    else if (kind === 'search') await renderSearch(number);
    else if (kind === 'profile') renderProfile(number);
    else await MusicFolders.render(params.get('path') || '.', number);
    if (number === revision) view.dataset.view = kind;
  } catch (error) {
    if (number !== revision || !signedIn) return;
    const box = el('div', null, 'view-notice view-error');
    box.append(el('p', (error && error.message) || 'Не удалось выполнить действие'), button('Попробовать снова', render, 'primary'));
    delete view.dataset.view;
    view.replaceChildren(box);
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

function startSection() {
  if (preferences.start !== 'remember') return preferences.start;
  const last = readLocal('last-view', 'folders');
  return last === 'albums' ? 'albums' : 'folders';
}

// ---- collection status

async function updateInfo() {
  info = await api('/api/v1/system/info');
  $('scan').disabled = Boolean(info.scan && info.scan.scanning);
}

async function startScan() {
  await api('/api/v1/scan', {});
  MusicFolders.clear();
  await updateInfo();
  toast('Обновляем коллекцию. Музыка продолжает играть.');
}

// ---- signing in and out

async function enterShell() {
  await updateInfo();
  try {
    appearanceChoices = (await api('/api/v1/appearance')).choices;
  } catch {
    // best effort: themes work without per-collection choices
  }
  signedIn = true;
  $('login').hidden = true;
  $('shell').hidden = false;
  if (!location.hash) history.replaceState(history.state, '', '#' + startSection());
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
  queue = [];
  index = -1;
  loadingTrack = false;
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
  const password = $('password');
  $('setupLabel').hidden = !setup;
  $('setupCode').required = setup;
  $('loginTitle').textContent = setup ? 'Твоя первая коллекция' : 'С возвращением';
  password.minLength = setup ? 12 : 1;
  password.autocomplete = setup ? 'new-password' : 'current-password';
}

// The sign-in screen is on view before its setup question is asked; when
// that question fails, the server is out of reach.
function openLogin() {
  return showLogin().catch(() => {
    $('loginError').textContent = TEXT_UNREACHABLE;
  });
}

async function submitLogin(event) {
  event.preventDefault();
  const enterButton = $('enter');
  enterButton.disabled = true;
  $('loginError').textContent = '';
  try {
    await api(setup ? '/api/v1/setup' : '/api/v1/login', {
      username: $('username').value,
      password: $('password').value,
      code: $('setupCode').value,
      remember: $('rememberDevice').checked,
    });
    $('password').value = '';
    $('setupCode').value = '';
    await enterShell();
  } catch (error) {
    $('loginError').textContent = failureText(error);
  } finally {
    enterButton.disabled = false;
  }
}

async function signOut() {
  await castSignOut();
  await api('/api/v1/logout', {});
  await openLogin();
}

// ---- profile

const PROFILE_CHARACTERS = [
  ['studio', 'Студия', 'Чистые линии. Спокойствие.'],
  ['velvet', 'Бархат', 'Тёплый свет и мягкие линии.'],
  ['signal', 'Сигнал', 'Геометрия и электрический цвет.'],
  ['groove', 'Грув', 'Аналоговое тепло семидесятых.'],
  ['chrome', 'Хром', 'Серебро и цифровая точность.'],
  ['tension', 'Напряжение', 'Сталь, углы и энергия.'],
];

function chooseAppearance(change) {
  Object.assign(preferences, change);
  applyTheme();
  markProfile();
}

function selectControl(label, options, value, onChange) {
  const select = el('select');
  select.setAttribute('aria-label', label);
  for (const [optionValue, text] of options) {
    const option = el('option', text);
    option.value = optionValue;
    select.append(option);
  }
  select.value = value;
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

function settingRow(title, note, control, tag = 'div') {
  const row = el(tag, null, 'setting-row');
  const text = el('span', null, 'setting-text');
  text.append(el('span', title, 'setting-title'), el('span', note, 'setting-note'));
  row.append(text, control);
  return row;
}

function profileGroup(title) {
  const group = el('section', null, 'profile-group');
  group.append(el('h2', title, 'group-title'));
  return group;
}

function markProfile() {
  const view = $('view');
  for (const node of view.querySelectorAll('[data-theme-choice]')) {
    node.setAttribute('aria-pressed', String(node.dataset.themeChoice === preferences.theme));
  }
  for (const node of view.querySelectorAll('[data-character-choice]')) {
    const selected = preferences.mode === 'manual' && node.dataset.characterChoice === preferences.character;
    node.setAttribute('aria-pressed', String(selected));
  }
  const mode = view.querySelector('.mode-select');
  if (mode) mode.value = preferences.mode;
}

function serverGroup() {
  const group = profileGroup('ТВОЙ СЕРВЕР');
  const scan = (info && info.scan) || {};
  group.append(
    el('p', location.host + (info ? ' · ' + info.version : ''), 'server-host'),
    el('p', (info ? info.songs : 0) + ' треков · ' + (info ? info.albums : 0) + ' альбомов', 'server-counts'),
    el('p', 'Исходные файлы. Для ALAC — совместимый FLAC без потери PCM.', 'setting-note'),
  );
  if (scan.lastError) group.append(el('p', scan.lastError + '.', 'server-error'));
  const skipped = Number(scan.skipped) || 0;
  if (skipped > 0) {
    group.append(el('p', 'Нет доступа к папкам: ' + skipped + '. Остальная музыка на месте. Дай серверу чтение этих папок и обнови коллекцию.', 'server-warning'));
    const names = Array.isArray(scan.skippedFolders) ? scan.skippedFolders : [];
    const list = el('ul', null, 'skipped-list');
    for (const name of names) list.append(el('li', name));
    if (names.length < skipped) list.append(el('li', 'и ещё ' + (skipped - names.length)));
    group.append(list);
  }
  const actions = el('div', null, 'profile-actions');
  const shellVersion = bridgeVersion();
  if (shellVersion !== null) {
    group.append(el('p', 'Windows · ' + shellVersion + ' · Закрытие окна завершает локальное прослушивание; Cast продолжает играть.', 'setting-note'));
    actions.append(button('Другой сервер', changeServer, 'ghost'));
  }
  actions.append(button('Выйти из аккаунта', signOut, 'ghost danger'));
  group.append(actions);
  return group;
}

function renderProfile(number) {
  if (number !== revision) return;
  breadcrumb([{ label: 'Твоё пространство' }]);
  const page = el('div', null, 'profile');
  const header = el('header', null, 'page-head');
  header.append(el('p', 'НАСТРОЙ ПОД СЕБЯ', 'eyebrow'), el('h1', 'Твоё пространство', 'page-title'), el('p', 'Оформление коллекции и плеера', 'page-subtitle'));
  page.append(header);

  const theme = profileGroup('ОСНОВНАЯ ТЕМА');
  const bases = el('div', null, 'base-choices');
  for (const [value, text] of [['dark', 'Тёмная'], ['light', 'Светлая']]) {
    const choice = button(null, () => chooseAppearance({ theme: value }), 'base-choice');
    choice.dataset.themeChoice = value;
    choice.append(el('span', text), el('span', '✓', 'check-mark'));
    choice.lastChild.setAttribute('aria-hidden', 'true');
    bases.append(choice);
  }
  const mode = selectControl('Как меняется оформление', [['manual', 'Моя тема'], ['era', 'По эпохе']], preferences.mode, (value) => chooseAppearance({ mode: value }));
  mode.classList.add('mode-select');
  theme.append(bases, el('p', 'Эпохи сохраняют выбранную светлую или тёмную основу.', 'setting-note'), settingRow('Как меняется оформление', 'Альбом переносит в своё время', mode));

  const character = profileGroup('ХАРАКТЕР ОФОРМЛЕНИЯ');
  const cards = el('div', null, 'character-cards');
  for (const [value, name, line] of PROFILE_CHARACTERS) {
    const card = button(null, () => chooseAppearance({ character: value, mode: 'manual' }), 'character-card');
    card.dataset.characterChoice = value;
    card.dataset.sample = value;
    card.append(el('span', 'Aa', 'character-sample'), el('span', name, 'character-name'), el('span', line, 'character-line'));
    cards.append(card);
  }
  character.append(cards);

  const habits = profileGroup('ТВОИ ПРИВЫЧКИ');
  const start = selectControl('При входе', [['remember', 'Запомнить раздел'], ['folders', 'Папки'], ['albums', 'Альбомы']], preferences.start, (value) => chooseAppearance({ start: value }));
  const motion = el('input');
  motion.type = 'checkbox';
  motion.checked = preferences.motion;
  motion.setAttribute('aria-label', 'Меньше движения');
  motion.addEventListener('change', () => chooseAppearance({ motion: motion.checked }));
  habits.append(
    settingRow('При входе', 'Открывать удобный раздел коллекции', start),
    settingRow('Меньше движения', 'Также учитываем настройку твоей системы', motion, 'label'),
  );

  page.append(theme, character, habits, serverGroup());
  const update = updateGroup();
  if (update) page.append(update);
  page.append(credit());
  $('view').replaceChildren(page);
  markProfile();
}

// ---- track lists and cards

function songTitle(song) {
  if (song.title) return song.title;
  const name = String(song.path || '').split('/').pop();
  return name || 'Без названия';
}

function songArtist(song) {
  return song.artist || 'Неизвестный исполнитель';
}

function qualityLine(song) {
  const parts = [MusicCore.format(song)];
  if (song.bitDepth > 0) parts.push(song.bitDepth + ' бит');
  if (song.samplingRate > 0) parts.push(song.samplingRate / 1000 + ' кГц');
  return parts.filter(Boolean).join(' · ');
}

// Rows are copies of one built row: thousands of them are common, and a copy
// filled in costs a fraction of building each from parts.
let trackRowModel = null;

function trackRow(song, i, queueRow) {
  if (!trackRowModel) {
    trackRowModel = el('button', null, 'track-row');
    trackRowModel.type = 'button';
    const title = el('span', null, 'track-title');
    title.append(el('span', '', 'track-name'), el('span', '', 'track-artist'));
    trackRowModel.append(el('span', '', 'num'), title, el('span', '', 'track-format'), el('span', '', 'track-time'));
  }
  const row = trackRowModel.cloneNode(true);
  row.setAttribute('data-id', song.id);
  row.setAttribute('data-index', String(i));
  if (queueRow) row.className = 'track-row queue-row';
  const number = row.firstChild;
  const title = number.nextSibling;
  const format = title.nextSibling;
  number.textContent = String(i + 1);
  number.setAttribute('data-number', String(i + 1));
  title.firstChild.textContent = songTitle(song);
  title.lastChild.textContent = songArtist(song);
  format.textContent = MusicCore.format(song);
  format.nextSibling.textContent = MusicCore.time(song.duration);
  return row;
}

// One listener on the list serves every row. Lists of more than 100 rows
// (options.chunked) put them in chunks of 100 that the style sheet lets the
// browser skip out of sight: a list of 5,000 then costs about what its
// visible part does.
function tracks(songs, options = {}) {
  const list = el('div', null, 'track-list');
  const head = el('div', null, 'track-head');
  head.setAttribute('aria-hidden', 'true');
  for (const [text, className] of [['№', 'num'], ['КОМПОЗИЦИЯ', 'track-title'], ['ФОРМАТ', 'track-format'], ['ВРЕМЯ', 'track-time']]) {
    head.append(el('span', text, className));
  }
  list.append(head);
  if (options.chunked && songs.length > 100) list.classList.add('chunked');
  appendTracks(list, songs, 0, options.queue);
  list.addEventListener('click', (event) => {
    const row = event.target.closest('.track-row');
    if (!row || !list.contains(row)) return;
    const i = Number(row.dataset.index);
    run(() => (options.queue ? jump(i) : play(songs, i, 0)));
  });
  markRows(list);
  return list;
}

// Adds the rows of songs[from] on to a list made by `tracks` for the same
// array, which has grown since: a folder's later pages.
function appendTracks(list, songs, from, queueRow) {
  const chunked = list.classList.contains('chunked');
  let chunk = chunked ? list.lastChild : list;
  for (let i = from; i < songs.length; i++) {
    if (chunked && i % 100 === 0) {
      chunk = el('div', null, 'track-chunk');
      list.append(chunk);
    }
    chunk.append(trackRow(songs[i], i, queueRow));
    if (chunked && (i % 100 === 99 || i === songs.length - 1)) {
      chunk.style.setProperty('--rows', String(i % 100 + 1));
    }
  }
}

function albumCard(album) {
  const card = button(null, () => go('album', { id: album.id }), 'card album-card');
  const cover = el('span', null, 'card-cover');
  cover.append(art(album.coverArt));
  if (album.year) cover.append(el('span', String(album.year), 'year-badge'));
  card.append(cover, el('span', album.name, 'card-title'), el('span', album.artist || 'Неизвестный исполнитель', 'card-line'));
  return card;
}

function folderCard(folder) {
  const card = button(null, () => go('folders', { path: folder.path }), 'card row-card folder-card');
  const text = el('span', null, 'row-card-text');
  text.append(el('span', folder.name, 'card-title'), el('span', 'Папка в коллекции', 'card-line'));
  card.append(icon('folder'), text, icon('chevron'));
  return card;
}

function playlistCard(playlist, parentPath) {
  const card = button(null, () => go('playlist', { id: playlist.id, parent: parentPath }), 'card row-card playlist-card');
  const text = el('span', null, 'row-card-text');
  const name = String(playlist.zerezOdizePath || '').split('/').pop();
  text.append(el('span', name, 'card-title'), el('span', (playlist.songCount || 0) + ' треков · M3U', 'card-line'));
  card.append(icon('queue'), text, icon('chevron'));
  return card;
}

// ---- themes

function choiceFor(kind, target) {
  const found = appearanceChoices.find((choice) => choice.kind === kind && choice.target === target);
  return found ? found.theme : '';
}

function folderChoice(path) {
  for (let current = path || '.'; ; current = parentPath(current)) {
    const choice = choiceFor('folder', current);
    if (choice || current === '.') return choice;
  }
}

function collectionChoice(full, playingSong, reference) {
  if (!full && sectionKind(route.section) === 'folders') {
    const choice = folderChoice(route.params.get('path') || '.');
    if (choice) return choice;
  }
  let album = '';
  if (full) album = playingSong ? playingSong.albumId : '';
  else if (route.section === 'album') album = route.params.get('id');
  else album = reference ? reference.albumId : '';
  const choice = album ? choiceFor('album', album) : '';
  if (choice) return choice;
  return reference && reference.path ? folderChoice(parentPath(reference.path)) : '';
}

function applyTheme() {
  const root = document.documentElement;
  const full = $('fullPlayer').open;
  const playingSong = queue[index];
  const reference = full ? playingSong : viewSongs[0];
  let year = reference && reference.originalYear;
  if (!year) year = full ? (playingSong && playingSong.year) || 0 : viewYear || 0;

  const choice = collectionChoice(full, playingSong, reference);
  let character = preferences.character;
  if (choice === 'studio' || choice === 'velvet' || choice === 'signal') character = choice;
  else if (choice === 'auto' || (!choice && preferences.mode === 'era')) character = MusicCore.era(year);
  // Every rendering applies the theme: when nothing changes, neither the
  // page's style nor the accent has to be worked out again.
  const motion = preferences.motion ? 'reduced' : 'normal';
  const unchanged = appliedAccent && root.dataset.theme === preferences.theme &&
    root.dataset.character === character && root.dataset.motion === motion;
  if (unchanged) {
    writeLocal('appearance', preferences);
    return;
  }
  root.dataset.theme = preferences.theme;
  root.dataset.character = character;
  root.dataset.motion = motion;

  const accent = getComputedStyle(root).getPropertyValue('--accent').trim().toLowerCase();
  if (accent !== appliedAccent && /^#[0-9a-f]{6}$/.test(accent)) {
    appliedAccent = accent;
    const link = $('pageIcon');
    link.type = 'image/png';
    link.href = '/icons/mark-' + accent.slice(1) + '.png';
    callBridge('themeIcon', accent);
  }
  writeLocal('appearance', preferences);
}

const APPEARANCE_OPTIONS = [
  ['inherit', 'По общим настройкам'],
  ['auto', 'Автоматически · по эпохе'],
  ['base', 'Моя тема'],
  ['studio', 'Студия'],
  ['velvet', 'Бархат'],
  ['signal', 'Сигнал'],
];

function appearanceSelector(kind, target) {
  const label = el('label', null, 'appearance-selector');
  label.append(el('span', 'Оформление', 'appearance-label'));
  const select = selectControl('Оформление коллекции', APPEARANCE_OPTIONS, choiceFor(kind, target) || 'inherit', (value) => run(async () => {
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
  let confirmed = select.value;
  label.append(select);
  return label;
}

// ---- player

function position() {
  if (remote.connected) return Number(remote.position) || 0;
  const time = $('audio').currentTime;
  return Number.isFinite(time) ? time : 0;
}

function playing() {
  if (remote.connected) return remote.state === 'PLAYING';
  const audio = $('audio');
  return !audio.paused && !audio.ended;
}

async function play(list, i, start) {
  if (!list || list.length === 0) return undefined;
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
  return undefined;
}

async function jump(i) {
  if (i < 0 || i >= queue.length) return undefined;
  if (remote.connected) return castJump(i);
  return play(queue, i, 0);
}

async function togglePlay() {
  const song = queue[index];
  if (!song) return;
  if (remote.connected) {
    await castToggle();
    return;
  }
  if (song.remoteOnly) throw new Error('Для этой очереди нужно снова подключиться к Cast');
  const audio = $('audio');
  if (audio.paused || audio.ended) await startAudio();
  else audio.pause();
}

async function startAudio() {
  try {
    await $('audio').play();
  } catch {
    throw new Error(TEXT_NOT_STARTED);
  }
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
  if (queue.length === 0) return;
  const list = MusicCore.shuffled(queue, index);
  if (remote.connected) {
    await castShuffle(list);
  } else {
    queue = list;
    index = 0;
  }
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

function outputMuted() {
  return remote.connected ? Number(remote.volume) === 0 : $('audio').muted;
}

function setPlayButton(node, state) {
  if (node.dataset.state === state) return;
  node.dataset.state = state;
  node.replaceChildren(state === 'loading' ? loadingRing() : icon(state));
  setLabel(node, state === 'pause' ? 'Пауза' : 'Воспроизвести');
}

function setLabel(node, label) {
  node.setAttribute('aria-label', label);
  node.title = label;
}

function currentDuration(song) {
  const audio = $('audio');
  const reported = remote.connected ? Number(remote.duration) : audio.duration;
  if (Number.isFinite(reported) && reported > 0) return reported;
  return song ? Number(song.duration) || 0 : 0;
}

function showTime() {
  const at = position();
  const duration = currentDuration(queue[index]);
  if (!seekHeld) {
    const seek = $('seek');
    const known = Number.isFinite(duration) && duration > 0;
    seek.max = String(known ? duration : 1);
    seek.step = known ? 'any' : '0.1';
    seek.value = String(at);
    seek.setAttribute('aria-valuetext', MusicCore.time(at) + ' из ' + MusicCore.time(duration));
    $('elapsed').textContent = MusicCore.time(at);
  }
  $('duration').textContent = MusicCore.time(duration);
}

function mediaMetadata(song) {
  const artwork = song.coverArt
    ? [{ src: new URL('/api/v1/cover?id=' + encodeURIComponent(song.coverArt), location.href).href }]
    : [];
  return new MediaMetadata({ title: songTitle(song), artist: song.artist || '', album: song.album || '', artwork });
}

function updatePlayer() {
  const song = queue[index];
  const quality = song ? qualityLine(song) || 'Твой звук' : 'Твой звук';
  $('trackTitle').textContent = song ? songTitle(song) : 'Выбери музыку';
  $('trackArtist').textContent = song ? songArtist(song) : 'Здесь появится то, что ты слушаешь';
  $('quality').textContent = quality;

  const identity = song ? song.id : '';
  if (identity !== queueIdentity) {
    queueIdentity = identity;
    $('miniArt').replaceChildren(art(song ? song.coverArt : ''));
    $('fullArt').replaceChildren(art(song ? song.coverArt : ''));
    if ('mediaSession' in navigator) navigator.mediaSession.metadata = song ? mediaMetadata(song) : null;
    // The open full player wears the theme of the playing song.
    if ($('fullPlayer').open) applyTheme();
  }

  $('fullTitle').textContent = song ? songTitle(song) : 'Выбери музыку';
  $('fullArtist').textContent = song ? songArtist(song) : '';
  $('fullQuality').textContent = song ? quality : '';

  const isPlaying = playing();
  let state = isPlaying ? 'pause' : 'play';
  if (loadingTrack) state = 'loading';
  for (const id of ['play', 'fullPlay']) {
    setPlayButton($(id), state);
    $(id).disabled = !song;
  }
  for (const id of ['previous', 'next', 'nowPlaying', 'seek']) $(id).disabled = !song;
  $('repeat').setAttribute('aria-pressed', String(repeat));
  setLabel($('mute'), outputMuted() ? 'Включить звук' : 'Выключить звук');
  $('mute').classList.toggle('muted', outputMuted());
  showTime();

  castButtonState();
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = isPlaying ? 'playing' : 'paused';
  bridgePlayback();
  markTracks();
  DerurRemote.refresh();
}

// Only rows that are marked or that show the current song can change: a
// refresh does not walk the thousands of others.
function markRows(root) {
  const song = queue[index];
  const isPlaying = playing();
  let wanted = '.track-row.active';
  if (song) wanted += ', .track-row[data-id="' + CSS.escape(String(song.id)) + '"], .queue-row[data-index="' + index + '"]';
  for (const row of root.querySelectorAll(wanted)) {
    const active = row.classList.contains('queue-row')
      ? Boolean(song) && Number(row.dataset.index) === index
      : Boolean(song) && row.dataset.id === song.id;
    row.classList.toggle('active', active);
    row.classList.toggle('paused', active && !isPlaying);
    if (active) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
    const cell = row.querySelector('.num');
    let state = 'number';
    if (active && loadingTrack) state = 'loading';
    else if (active && isPlaying) state = 'playing';
    if (cell.dataset.state === state || (!cell.dataset.state && state === 'number')) continue;
    cell.dataset.state = state;
    if (state === 'loading') cell.replaceChildren(loadingRing());
    else if (state === 'playing') cell.replaceChildren(equaliser());
    else cell.textContent = cell.dataset.number;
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
  for (const id of ['queueButton', 'fullQueue']) $(id).setAttribute('aria-expanded', String(open));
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
  if (!saved || !Array.isArray(saved.queue) || saved.queue.length < 1 || saved.queue.length > 1000) return;
  if (!saved.queue.every((song) => song && typeof song === 'object' && typeof song.id === 'string')) return;
  queue = saved.queue;
  const wanted = Math.trunc(Number(saved.index)) || 0;
  index = Math.min(Math.max(wanted, 0), queue.length - 1);
  const song = queue[index];
  if (!song.remoteOnly) {
    const audio = $('audio');
    audio.src = MusicCore.stream(song);
    const at = Number(saved.position);
    if (Number.isFinite(at) && at > 0) audio.currentTime = at;
  }
  renderQueue();
}

// ---- start-up wiring

function replaceIcons(root) {
  for (const node of root.querySelectorAll('[data-icon]')) {
    const svg = icon(node.dataset.icon);
    for (const name of node.classList) svg.classList.add(name);
    node.replaceWith(svg);
  }
}

function typingTarget(target) {
  if (!(target instanceof Element)) return false;
  return target.isContentEditable || Boolean(target.closest('input, textarea, select, button, [contenteditable=""], [contenteditable="true"]'));
}

function wireDialogs() {
  document.addEventListener('click', (event) => {
    const closer = event.target instanceof Element ? event.target.closest('[data-close]') : null;
    if (closer) $(closer.dataset.close).close();
  });
  for (const dialog of document.querySelectorAll('dialog')) {
    dialog.addEventListener('click', (event) => {
      if (event.target !== dialog || !dialog.open) return;
      const box = dialog.getBoundingClientRect();
      const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) dialog.close();
    });
  }
  $('queueDialog').addEventListener('close', () => queueExpanded(false));
  $('fullPlayer').addEventListener('close', applyTheme);
}

function wirePlayer() {
  const audio = $('audio');
  const volume = storedVolume();
  audio.volume = volume;
  $('volume').value = String(volume);

  for (const [ids, action] of [
    ['play fullPlay', togglePlay], ['previous fullPrevious', previous], ['next fullNext', next],
    ['repeat', toggleRepeat], ['shuffle', shuffleQueue], ['mute', toggleMute],
    ['queueButton fullQueue', openQueue], ['nowPlaying', openFullPlayer],
  ]) {
    for (const id of ids.split(' ')) $(id).addEventListener('click', () => run(action));
  }
  $('volume').addEventListener('input', () => run(() => setVolume(Number($('volume').value))));

  const seek = $('seek');
  seek.addEventListener('input', () => {
    seekHeld = true;
    $('elapsed').textContent = MusicCore.time(seek.value);
  });
  seek.addEventListener('change', () => run(async () => {
    try {
      await seekTo(Number(seek.value));
    } finally {
      seekHeld = false;
    }
  }));

  audio.addEventListener('waiting', () => {
    if (remote.connected) return;
    loadingTrack = true;
    updatePlayer();
  });
  audio.addEventListener('playing', () => {
    loadingTrack = false;
    updatePlayer();
  });
  for (const type of ['play', 'pause', 'loadedmetadata', 'volumechange']) audio.addEventListener(type, updatePlayer);
  audio.addEventListener('timeupdate', () => {
    if (!remote.connected) showTime();
  });
  audio.addEventListener('ended', () => {
    if (!remote.connected) run(next);
  });
  audio.addEventListener('error', () => {
    loadingTrack = false;
    updatePlayer();
    if (signedIn && audio.getAttribute('src')) toast('Трек не удалось загрузить. Проверь сеть и доступность формата.');
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.repeat || event.ctrlKey || event.metaKey || event.altKey) return;
    if (!signedIn || typingTarget(event.target)) return;
    event.preventDefault();
    run(togglePlay);
  });

  if ('mediaSession' in navigator) {
    const actions = {
      play: () => playing() || togglePlay(),
      pause: () => playing() && togglePlay(),
      previoustrack: previous,
      nexttrack: next,
      seekto: (details) => seekTo(details.seekTime),
      seekbackward: (details) => seekTo(Math.max(0, position() - (details.seekOffset || 10))),
      seekforward: (details) => seekTo(Math.max(0, position() + (details.seekOffset || 10))),
    };
    for (const [name, action] of Object.entries(actions)) {
      try {
        navigator.mediaSession.setActionHandler(name, (details) => run(() => action(details)));
      } catch {
        // this browser does not offer the action
      }
    }
  }

  setInterval(() => {
    if (signedIn) rememberQueue();
  }, 5000);
}

function wireShell() {
  $('loginForm').addEventListener('submit', submitLogin);
  $('togglePassword').addEventListener('click', () => showPassword($('password').type === 'password'));
  if (window.vivazUzirade) {
    $('changeServerLogin').hidden = false;
    $('changeServerLogin').addEventListener('click', () => run(changeServer));
  }
  $('back').addEventListener('click', () => run(goBack));
  $('scan').addEventListener('click', () => run(startScan));
  $('searchDone').addEventListener('click', () => $('collectionSearch').blur());
  window.addEventListener('hashchange', () => {
    historyDepth += 1;
    if (signedIn) render();
  });
  setInterval(() => {
    if (signedIn && document.visibilityState === 'visible') run(updateInfo);
  }, 15000);
}

async function startPage() {
  replaceIcons(document);
  applyTheme();
  wireDialogs();
  wirePlayer();
  wireShell();
  updatePlayer();
  try {
    await enterShell();
  } catch {
    await openLogin();
  }
}

document.addEventListener('DOMContentLoaded', startPage);
