'use strict';

// Library views: the album grid, one album or playlist, and the search.

const albumPage = 80;

function heroTitle(target, eyebrow, title) {
  target.append(el('p', eyebrow, 'eyebrow'), el('h1', title, 'view-title'));
}

async function renderAlbums(number) {
  breadcrumb([{ label: 'Альбомы' }]);
  const first = await api('/api/v1/albums?size=' + albumPage);
  if (number !== revision) return;
  const albums = first.albums || [];
  let total = first.total || 0;
  let shown = albums.length;

  const page = document.createDocumentFragment();
  const hero = el('section', null, 'albums-hero');
  const words = el('div', null, 'hero-words');
  heroTitle(words, 'КОЛЛЕКЦИЯ, КОТОРУЮ ТЫ СОБРАЛ', 'Каждый альбом — целый мир.');
  words.append(el('p', ((info && info.albums) || 0) + ' альбомов. От первой до последней ноты.', 'hero-line'));
  const covers = el('div', null, 'hero-covers');
  for (const album of albums.filter((a) => a.coverArt).slice(0, 2)) covers.append(art(album.coverArt));
  hero.append(words, covers);

  const grid = el('div', null, 'album-grid');
  for (const album of albums) grid.append(albumCard(album));
  page.append(hero, heading('Все альбомы', total), grid);

  if (total === 0) page.append(empty('Здесь появятся альбомы после сканирования.'));
  const more = button('Ещё альбомы', async () => {
    more.disabled = true;
    try {
      const next = await api('/api/v1/albums?size=' + albumPage + '&offset=' + shown);
      if (number !== revision) return;
      const got = next.albums || [];
      const cards = document.createDocumentFragment();
      for (const album of got) cards.append(albumCard(album));
      grid.append(cards);
      shown += got.length;
      // A catalog that shrank meanwhile must not leave a button that never ends.
      total = got.length ? next.total || 0 : shown;
    } finally {
      more.disabled = false;
      more.hidden = shown >= total;
    }
  }, 'more-albums');
  more.hidden = shown >= total;
  page.append(more);
  $('view').replaceChildren(page);
}

function totalMinutes(songs) {
  const seconds = songs.reduce((sum, song) => sum + (song.duration || 0), 0);
  return Math.round(seconds / 60);
}

function detailView(kind, record, songs, parent) {
  const isAlbum = kind === 'album';
  const page = el('section', null, 'detail-view');
  const hero = el('section', null, 'detail-hero');
  const words = el('div', null, 'hero-words');
  const year = isAlbum ? record.year || 0 : 0;
  heroTitle(words, (isAlbum ? 'АЛЬБОМ' : 'ПЛЕЙЛИСТ') + (year ? ' · ' + year : ''), record.name || '');
  words.append(el('p', [
    isAlbum ? record.artist || '' : 'Файловый плейлист',
    songs.length + ' треков',
    totalMinutes(songs) + ' мин',
  ].join(' · '), 'hero-line'));
  const actions = el('div', null, 'detail-actions');
  const listen = button(icon('play'), () => play(songs, 0, 0), 'primary listen');
  listen.append(el('span', 'Слушать'));
  listen.disabled = songs.length === 0;
  actions.append(listen);
  if (isAlbum) actions.append(appearanceSelector('album', record.id));
  words.append(actions);
  hero.append(art(record.coverArt || ''), words);

  const body = el('div', null, 'detail-body');
  body.tabIndex = 0;
  body.setAttribute('role', 'region');
  body.setAttribute('aria-label', 'Композиции');
  if (!isAlbum && record.readError) {
    body.append(el('p', record.readError, 'playlist-note'));
  } else if (!isAlbum && record.missingCount > 0) {
    body.append(el('p', 'Недоступных записей: ' + record.missingCount, 'playlist-note'));
  }
  body.append(tracks(songs, { chunked: true }));
  page.append(hero, body);

  breadcrumb(isAlbum
    ? [{ label: 'Альбомы', href: '#albums' }, { label: record.name || '' }]
    : [{ label: 'Папки', href: '#folders?' + new URLSearchParams({ path: parent }) }, { label: record.name || '' }]);
  $('view').replaceChildren(page);
}

async function renderAlbum(id, number) {
  const album = await api('/api/v1/album?id=' + encodeURIComponent(id || ''));
  if (number !== revision) return;
  const songs = album.song || [];
  viewSongs = songs;
  viewYear = album.year || 0;
  applyTheme();
  detailView('album', album, songs, null);
}

async function renderPlaylist(id, parent, number) {
  const playlist = await api('/api/v1/playlist?id=' + encodeURIComponent(id || ''));
  if (number !== revision) return;
  const songs = playlist.entry || [];
  viewSongs = songs;
  viewYear = 0;
  applyTheme();
  detailView('playlist', playlist, songs, parent || '.');
}

// Search: every input event counts, so an answer for an older text is
// dropped even when it arrives after the newer one was asked for.
let searchInputs = 0;
let searchTimer = 0;
let searchNumber = -1;

function searchArea() {
  return searchNumber === revision ? $('searchResults') : null;
}

function searchGroups(answer) {
  const page = document.createDocumentFragment();
  const folders = answer.folders || [];
  const albums = answer.albums || [];
  const songs = answer.songs || [];
  const total = answer.total || 0;
  if (total === 0) page.append(empty('Ничего не нашлось. Попробуй другое название.'));
  if (total > 100) page.append(el('p', 'Показаны первые 100 совпадений каждого типа. Уточни запрос.', 'search-note'));
  if (folders.length) {
    const grid = el('div', null, 'card-grid');
    for (const folder of folders) grid.append(folderCard(folder));
    page.append(heading('Папки', folders.length), grid);
  }
  if (albums.length) {
    const grid = el('div', null, 'album-grid');
    for (const album of albums) grid.append(albumCard(album));
    page.append(heading('Альбомы', albums.length), grid);
  }
  if (songs.length) page.append(heading('Треки', songs.length), tracks(songs));
  return page;
}

async function searchNow() {
  const area = searchArea();
  if (!area) return;
  const number = searchNumber;
  const seen = searchInputs;
  const text = $('collectionSearch').value.trim();
  if (!text) {
    area.replaceChildren(empty('Введи название или исполнителя.'));
    return;
  }
  area.replaceChildren(empty('Ищем…'));
  let answer;
  try {
    answer = await api('/api/v1/search?q=' + encodeURIComponent(text) + '&size=100');
  } catch (error) {
    if (number === revision && seen === searchInputs) area.replaceChildren(empty(error.message));
    return;
  }
  if (number !== revision || seen !== searchInputs) return;
  area.replaceChildren(searchGroups(answer));
}

async function renderSearch(number) {
  breadcrumb([{ label: 'Поиск' }]);
  const page = document.createDocumentFragment();
  const hero = el('section', null, 'search-hero');
  heroTitle(hero, 'В ТВОЕЙ КОЛЛЕКЦИИ', 'Найди своё звучание.');
  const area = el('div', null, 'search-results');
  area.id = 'searchResults';
  area.append(empty('Ищи по названиям, тегам и настоящим путям.'));
  page.append(hero, area);
  $('view').replaceChildren(page);
  searchNumber = number;
  const input = $('collectionSearch');
  input.focus({ preventScroll: true });
  if (input.value.trim()) await searchNow();
}

document.addEventListener('input', (event) => {
  if (event.target.id !== 'collectionSearch') return;
  searchInputs += 1;
  clearTimeout(searchTimer);
  searchTimer = setTimeout(searchNow, 250);
});

document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
  if (event.code !== 'KeyK' && event.key.toLowerCase() !== 'k') return;
  if (!signedIn) return;
  event.preventDefault();
  go('search');
});
