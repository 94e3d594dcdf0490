'use strict';


function hero(tag, className, eyebrow, title, ...content) {
  return box(tag, className, el('p', eyebrow, 'eyebrow'), el('h1', title, 'view-title'), ...content);
}

async function renderAlbums(number) {
  breadcrumb([{ label: 'Альбомы' }]);
  const address = '/api/v1/albums?size=80';
  const first = await api(address);
  if (number !== revision) return;
  const albums = first.albums || [];
  let total = first.total || 0;
  let shown = albums.length;

  const top = box('section', 'albums-hero',
    hero('div', 'hero-words', 'КОЛЛЕКЦИЯ, КОТОРУЮ ТЫ СОБРАЛ', 'Каждый альбом — целый мир.',
      el('p', (info?.albums || 0) + ' альбомов. От первой до последней ноты.', 'hero-line')),
    box('div', 'hero-covers', ...albums.filter((album) => album.coverArt).slice(0, 2).map((album) => art(album.coverArt))));
  const cards = box('div', 'album-grid', ...albums.map(albumCard));
  const more = button('Ещё альбомы', async () => {
    more.disabled = true;
    try {
      const next = await api(address + '&offset=' + shown);
      if (number !== revision) return;
      const got = next.albums || [];
      cards.append(...got.map(albumCard));
      shown += got.length;
      // A catalog that shrank meanwhile must not leave a button that never ends.
      total = got.length ? next.total || 0 : shown;
    } finally {
      more.disabled = false;
      more.hidden = shown >= total;
    }
  }, 'more-albums');
  more.hidden = shown >= total;
  $('view').replaceChildren(top, heading('Все альбомы', total), cards, ...(total ? [] : [empty('Здесь появятся альбомы после сканирования.')]), more);
}

// An album (`song`) or a playlist (`entry`), with a hero above its songs.
async function renderDetail(kind, id, number, parent) {
  const isAlbum = kind === 'album';
  const record = await api('/api/v1/' + kind + '?id=' + encodeURIComponent(id));
  if (number !== revision) return;
  const songs = (isAlbum ? record.song : record.entry) || [];
  const year = isAlbum ? record.year || 0 : 0;
  const name = record.name || '';
  viewSongs = songs;
  viewYear = year;
  applyTheme();
  breadcrumb([isAlbum ? { label: 'Альбомы', href: '#albums' } : { label: 'Папки', href: '#folders?' + new URLSearchParams({ path: parent }) }, { label: name }]);

  const minutes = Math.round(songs.reduce((sum, song) => sum + (song.duration || 0), 0) / 60);
  const actions = box('div', 'detail-actions', listenButton(songs));
  if (isAlbum) actions.append(appearanceSelector('album', record.id));
  const top = box('section', 'detail-hero', art(record.coverArt), hero('div', 'hero-words', (isAlbum ? 'АЛЬБОМ' : 'ПЛЕЙЛИСТ') + (year ? ' · ' + year : ''), name,
    el('p', [isAlbum ? record.artist || '' : 'Файловый плейлист', songs.length + ' треков', minutes + ' мин'].join(' · '), 'hero-line'),
    actions));

  const body = region('detail-body', 'Композиции');
  const note = isAlbum ? '' : record.readError || (record.missingCount > 0 ? 'Недоступных записей: ' + record.missingCount : '');
  if (note) body.append(el('p', note, 'playlist-note'));
  body.append(tracks(songs, { chunked: true }));
  $('view').replaceChildren(box('section', 'detail-view', top, body));
}

function renderAlbum(id, number) {
  return renderDetail('album', id, number);
}

function renderPlaylist(id, parent, number) {
  return renderDetail('playlist', id, number, parent || '.');
}

// Every input counts, so an answer for an older text is dropped even when it comes last.
let searchInputs = 0, searchTimer = 0, searchNumber = -1;

// The first 40 results in group order, what a screen shows, are drawn with the answer; the rest
// follow in idle time, 10 at a time, so that no frame waits long for them.
function searchGroups({ folders = [], albums = [], songs = [], total = 0 }) {
  const page = document.createDocumentFragment();
  const rest = [];
  let room = 40;
  const group = (title, items, node, draw) => {
    if (!items.length) return;
    page.append(heading(title, items.length), node);
    const now = Math.min(room, items.length);
    room -= now;
    draw(0, now);
    for (let from = now; from < items.length; from += 10) rest.push(() => node.isConnected && draw(from, from + 10));
  };
  const cards = (title, className, items, card) => {
    const grid = el('div', null, className);
    group(title, items, grid, (from, upTo) => grid.append(...items.slice(from, upTo).map(card)));
  };
  if (!total) page.append(empty('Ничего не нашлось. Попробуй другое название.'));
  if (total > 100) page.append(el('p', 'Показаны первые 100 совпадений каждого типа. Уточни запрос.', 'search-note'));
  cards('Папки', 'card-grid', folders, folderCard);
  cards('Альбомы', 'album-grid', albums, albumCard);
  const list = tracks(songs, { upTo: 0 });
  group('Треки', songs, list, (from, upTo) => {
    appendTracks(list, songs.slice(0, upTo), from);
    markRows(list);
  });
  requestIdleCallback(function more() {
    rest.shift()?.();
    if (rest.length) requestIdleCallback(more, { timeout: 300 });
  });
  return page;
}

async function searchNow() {
  const number = searchNumber;
  const seen = searchInputs;
  const area = $('searchResults');
  if (number !== revision || !area) return;
  const text = $('collectionSearch').value.trim();
  if (!text) return area.replaceChildren(empty('Введи название или исполнителя.'));
  area.replaceChildren(empty('Ищем…'));
  const answer = await api('/api/v1/search?q=' + encodeURIComponent(text) + '&size=100').catch((error) => error);
  if (number !== revision || seen !== searchInputs) return;
  area.replaceChildren(answer instanceof Error ? empty(answer.message) : searchGroups(answer));
}

async function renderSearch(number) {
  breadcrumb([{ label: 'Поиск' }]);
  const area = el('div', null, 'search-results');
  area.id = 'searchResults';
  area.append(empty('Ищи по названиям, тегам и настоящим путям.'));
  $('view').replaceChildren(hero('section', 'search-hero', 'В ТВОЕЙ КОЛЛЕКЦИИ', 'Найди своё звучание.'), area);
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
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || !signedIn) return;
  if (event.code !== 'KeyK' && event.key.toLowerCase() !== 'k') return;
  event.preventDefault();
  go('search');
});
