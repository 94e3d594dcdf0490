'use strict';

// Folder browser: the collection as the folder tree of the music directory.
// Listings are cached for the life of the page; the tree on wide screens is
// drawn from whatever listings are known, so opening a branch costs one
// request and returning to a folder costs none.
const MusicFolders = (() => {
  const pageSize = 500;
  const narrowQuery = window.matchMedia('(max-width: 760px)');
  const cache = new Map();
  const pending = new Map();
  // The track list of a listing is built once, as its pages arrive, and
  // shown again on every return: thousands of rows are the dear part of a
  // folder.
  const lists = new WeakMap();
  const expanded = new Set();
  let generation = 0;
  let stamp = null;
  let treeScroll = 0;

  const parentOf = (path) => {
    const cut = path.lastIndexOf('/');
    return cut < 0 ? '.' : path.slice(0, cut);
  };

  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);

  // ".", then every prefix of whole components: Rock, Rock/Band, Rock/Band/1975.
  const ancestors = (path) => {
    const list = ['.'];
    if (path === '.') return list;
    let at = path.indexOf('/');
    while (at >= 0) {
      list.push(path.slice(0, at));
      at = path.indexOf('/', at + 1);
    }
    list.push(path);
    return list;
  };

  const address = (path, offset) =>
    '/api/v1/folders?path=' + encodeURIComponent(path) + '&size=' + pageSize +
    (offset ? '&offset=' + offset : '');

  async function fetchListing(path) {
    const started = generation;
    const first = await api(address(path, 0));
    const listing = {
      folders: first.folders || [],
      songs: first.songs || [],
      playlists: first.playlists || [],
    };
    const total = Math.max(first.folderCount || 0, first.songCount || 0, first.playlistCount || 0);
    // The further pages are asked for together and appended in offset order;
    // the rows of the songs already here are built while the rest are on
    // their way. The first failure fails the listing; the others are not
    // reported again.
    const offsets = [];
    for (let offset = pageSize; offset < total; offset += pageSize) offsets.push(offset);
    const pages = offsets.map((offset) => api(address(path, offset)));
    for (const page of pages) page.catch(() => {});
    const list = listing.songs.length ? tracks(listing.songs, { chunked: true }) : null;
    for (const page of pages) {
      const more = await page;
      const from = listing.songs.length;
      listing.folders.push(...(more.folders || []));
      listing.songs.push(...(more.songs || []));
      listing.playlists.push(...(more.playlists || []));
      if (list) appendTracks(list, listing.songs, from);
    }
    if (list) lists.set(listing, list);
    if (started === generation) cache.set(path, listing);
    return listing;
  }

  // Two renderings that want the same folder at once share one fetch.
  function load(path) {
    const hit = cache.get(path);
    if (hit) return Promise.resolve(hit);
    let promise = pending.get(path);
    if (!promise) {
      promise = fetchListing(path).finally(() => {
        if (pending.get(path) === promise) pending.delete(path);
      });
      pending.set(path, promise);
    }
    return promise;
  }

  const isNarrow = () => narrowQuery.matches;

  function commonYear(songs) {
    if (!songs.length) return 0;
    const year = songs[0].year || 0;
    return songs.every((song) => (song.year || 0) === year) ? year : 0;
  }

  function header(path, listing) {
    const head = el('header', null, 'folder-header');
    if (listing.songs.length) head.append(art(listing.songs[0].coverArt || ''));
    const text = el('div', null, 'folder-heading');
    text.append(
      el('p', 'ПАПКА', 'eyebrow'),
      el('h1', path === '.' ? 'Твоя коллекция' : nameOf(path), 'folder-title'),
      el('p', listing.folders.length + ' папок · ' + listing.songs.length + ' треков', 'folder-line'),
    );
    const actions = el('div', null, 'folder-actions');
    actions.append(appearanceSelector('folder', path));
    if (listing.songs.length) {
      const listen = button(icon('play'), () => play(listing.songs, 0, 0), 'primary listen');
      listen.append(el('span', 'Слушать'));
      actions.append(listen);
    }
    head.append(text, actions);
    return head;
  }

  function subfolderRow(folder, narrow) {
    const open = () => go('folders', { path: folder.path });
    if (!narrow) return button(folder.name, open, 'subfolder');
    const row = button(icon('folder'), open, 'subfolder');
    row.append(el('span', folder.name, 'subfolder-name'), icon('chevron'));
    return row;
  }

  function trackList(listing) {
    const built = lists.get(listing);
    if (built) return built;
    const list = tracks(listing.songs, { chunked: true });
    lists.set(listing, list);
    return list;
  }

  function contents(path, listing, narrow) {
    const section = el('section', null, 'folder-contents');
    const body = el('div', null, 'folder-body');
    body.tabIndex = 0;
    body.setAttribute('role', 'region');
    body.setAttribute('aria-label', 'Содержимое папки');
    if (listing.folders.length) {
      const row = el('div', null, narrow ? 'subfolders narrow' : 'subfolders');
      for (const folder of listing.folders) row.append(subfolderRow(folder, narrow));
      body.append(row);
    }
    if (listing.playlists.length) {
      const cards = el('div', null, 'playlist-cards');
      for (const playlist of listing.playlists) cards.append(playlistCard(playlist, path));
      body.append(cards);
    }
    if (listing.songs.length) {
      body.append(trackList(listing));
    } else if (!listing.folders.length && !listing.playlists.length) {
      body.append(empty('В этой папке нет музыкальных файлов.'));
    } else if (!narrow && !listing.playlists.length) {
      body.append(el('p', 'Выбери вложенную папку слева.', 'folder-hint'));
    }
    section.append(header(path, listing), body);
    return section;
  }

  // Closing a row closes every open folder below it and selects its parent.
  function toggle(path) {
    if (!expanded.has(path)) {
      expanded.add(path);
      go('folders', { path });
      return;
    }
    for (const open of [...expanded]) {
      if (open === path || open.startsWith(path + '/')) expanded.delete(open);
    }
    go('folders', { path: parentOf(path) });
  }

  // A level of hundreds of folders is common: the icons are built once and
  // copied, which is several times cheaper than building each, and the rows
  // of a listing are kept for the next tree that shows it.
  const treeRows = new WeakMap();
  function branch(rows, parent, depth, known, marks) {
    const listing = known.get(parent);
    if (!listing) return;
    let kept = treeRows.get(listing);
    if (!kept) {
      kept = new Map();
      treeRows.set(listing, kept);
    }
    for (const folder of listing.folders) {
      const open = expanded.has(folder.path);
      let row = kept.get(folder.path);
      if (!row) {
        row = button(marks.arrow.cloneNode(true), () => toggle(folder.path), 'tree-row');
        row.style.setProperty('--depth', String(Math.min(depth, 5)));
        row.append(marks.folder.cloneNode(true), el('span', folder.name, 'tree-name'));
        kept.set(folder.path, row);
      }
      row.setAttribute('aria-expanded', String(open));
      rows.push([folder.path, row]);
      if (open) branch(rows, folder.path, depth + 1, known, marks);
    }
  }

  // The tree depends only on the known listings and the open folders, so a
  // rendering that changes neither (returning to a folder) moves the
  // selection in the tree it already has instead of building hundreds of rows.
  let built = null;

  function tree(path, known) {
    const paths = [...known.keys()].sort();
    const shape = paths.join('\n') + '\n\n' + [...expanded].sort().join('\n');
    const listings = paths.map((step) => known.get(step));
    if (!built || built.shape !== shape || built.listings.some((listing, i) => listing !== listings[i])) {
      built = buildTree(known, shape, listings);
    }
    for (const marked of built.nav.querySelectorAll('[aria-current]')) marked.removeAttribute('aria-current');
    const selected = built.rows.get(path);
    if (selected) selected.setAttribute('aria-current', 'location');
    return built.nav;
  }

  function buildTree(known, shape, listings) {
    const nav = el('nav', null, 'folder-tree');
    nav.setAttribute('aria-label', 'Дерево папок коллекции');
    const top = button(icon('folder'), () => go('folders', { path: '.' }), 'tree-root');
    top.append(el('span', 'Коллекция', 'tree-name'));
    nav.append(top);
    const arrow = icon('chevron');
    arrow.classList.add('tree-arrow');
    const entries = [];
    branch(entries, '.', 0, known, { arrow, folder: icon('folder') });
    const rows = entries.map(([, row]) => row);
    // Like long track lists, the rows come in chunks the browser may skip.
    for (let i = 0; i < rows.length; i += 100) {
      const chunk = el('div', null, 'tree-chunk');
      chunk.style.setProperty('--rows', String(Math.min(100, rows.length - i)));
      chunk.append(...rows.slice(i, i + 100));
      nav.append(chunk);
    }
    const root = known.get('.');
    if (root && !root.folders.length && !root.songs.length && !root.playlists.length) {
      nav.append(empty('Коллекция пока пуста.'));
    }
    nav.addEventListener('scroll', () => { treeScroll = nav.scrollTop; }, { passive: true });
    return { nav, shape, listings, rows: new Map([['.', top], ...entries]) };
  }

  function trail(path) {
    if (path === '.') return [{ label: 'Папки' }];
    const items = [{ label: 'Папки', href: '#folders' }];
    const steps = ancestors(path).slice(1);
    steps.forEach((step, i) => {
      items.push(i === steps.length - 1
        ? { label: nameOf(step) }
        : { label: nameOf(step), href: '#folders?' + new URLSearchParams({ path: step }) });
    });
    return items;
  }

  async function show(path, number) {
    const scan = info && info.scan ? JSON.stringify(info.scan) : '';
    if (stamp !== null && scan !== stamp) cache.clear();
    stamp = scan;

    const narrow = isNarrow();
    const known = new Map();
    let listing;
    if (narrow) {
      listing = await load(path);
    } else {
      const lineage = ancestors(path);
      for (const step of lineage.slice(1)) expanded.add(step);
      const wanted = [...new Set([...lineage, ...expanded])];
      // An open folder that has gone since (a rescan removed it) is closed
      // rather than failing every later rendering of the tree.
      const listings = await Promise.all(wanted.map((step) => lineage.includes(step)
        ? load(step)
        : load(step).catch(() => { expanded.delete(step); return null; })));
      wanted.forEach((step, i) => { if (listings[i]) known.set(step, listings[i]); });
      listing = known.get(path);
    }
    if (number !== revision || !listing) return;

    viewSongs = listing.songs;
    viewYear = commonYear(listing.songs);
    applyTheme();
    breadcrumb(trail(path));

    const view = $('view');
    // The tree on screen has the latest position even when its scroll event
    // has not been delivered yet.
    const shown = view.querySelector('.folder-tree');
    if (shown) treeScroll = shown.scrollTop;
    if (narrow) {
      view.replaceChildren(contents(path, listing, true));
      window.scrollTo(0, 0);
    } else {
      const frame = el('div', null, 'folder-browser');
      const nav = tree(path, known);
      frame.append(nav, contents(path, listing, false));
      view.replaceChildren(frame);
      nav.scrollTop = treeScroll;
    }
    // A list shown before may mark a song that has stopped playing since.
    if (listing.songs.length) markTracks();
  }

  function clear() {
    cache.clear();
    pending.clear();
    expanded.clear();
    generation += 1;
  }

  const others = new Set(['albums', 'album', 'playlist', 'search', 'profile']);
  narrowQuery.addEventListener('change', () => {
    if (!signedIn || !route || others.has(route.section)) return;
    requestAnimationFrame(() => render());
  });

  return { render: show, clear };
})();
