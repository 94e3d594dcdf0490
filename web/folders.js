'use strict';

// Folder browser. Listings are cached for the life of the page and the wide tree is drawn from
// the known ones, so opening a branch costs one request and returning to a folder none.
const MusicFolders = (() => {
  const SIZE = 500;
  const KEYS = ['folders', 'songs', 'playlists'];
  const narrowQuery = matchMedia('(max-width: 760px)');
  const cache = new Map(), pending = new Map(), expanded = new Set();
  // A listing's contents are built once. The wide browser (`frame`) keeps those of more than a
  // page of songs hidden while another folder shows: putting thousands of rows back costs tens
  // of milliseconds, unhiding them almost nothing.
  let sections = new WeakMap();
  const kept = new WeakSet();
  let frame = null, narrowShown = null, generation = 0, stamp = null, treeScroll = 0;

  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
  // ".", then every prefix of whole components: Rock, Rock/Band, Rock/Band/1975.
  const ancestors = (path) => ['.', ...(path === '.' ? [] : path.split('/').map((_, i, parts) => parts.slice(0, i + 1).join('/')))];
  const address = (path, offset) => '/api/v1/folders?path=' + encodeURIComponent(path) + '&size=' + SIZE + (offset ? '&offset=' + offset : '');

  async function fetchListing(path) {
    const started = generation;
    const first = await api(address(path, 0));
    const listing = {};
    for (const key of KEYS) listing[key] = first[key] || [];
    // folderCount, songCount, playlistCount: the largest is the page count.
    const total = Math.max(...KEYS.map((key) => first[key.slice(0, -1) + 'Count'] || 0));
    // The further pages are asked for together and appended in offset order, rows built as
    // they arrive; the first failure fails the listing.
    const pages = [];
    for (let offset = SIZE; offset < total; offset += SIZE) pages.push(api(address(path, offset)));
    for (const page of pages) page.catch(() => {});
    listing.list = listing.songs.length ? tracks(listing.songs, { chunked: true }) : null;
    for (const page of pages) {
      const more = await page;
      const from = listing.songs.length;
      for (const key of KEYS) listing[key].push(...(more[key] || []));
      if (listing.list) appendTracks(listing.list, listing.songs, from);
    }
    if (started === generation) cache.set(path, listing);
    return listing;
  }

  // Two renderings that want the same folder at once share one fetch.
  function load(path) {
    if (cache.has(path)) return cache.get(path);
    let promise = pending.get(path);
    if (!promise) pending.set(path, promise = fetchListing(path).finally(() => pending.get(path) === promise && pending.delete(path)));
    return promise;
  }

  // Wide: also the ancestors (opened) and every open folder; one gone since a rescan is closed.
  async function want(path, narrow) {
    const lineage = ancestors(path);
    if (!narrow) for (const step of lineage.slice(1)) expanded.add(step);
    const wanted = narrow ? [path] : [...new Set([...lineage, ...expanded])];
    return new Map(await Promise.all(wanted.map(async (step) => {
      try {
        return [step, await load(step)];
      } catch (error) {
        if (lineage.includes(step)) throw error;
        expanded.delete(step);
        return [step, null];
      }
    })));
  }

  function header(path, { folders, songs }) {
    const text = box('div', 'folder-heading', el('p', 'ПАПКА', 'eyebrow'), el('h1', path === '.' ? 'Твоя коллекция' : nameOf(path), 'folder-title'),
      el('p', folders.length + ' папок · ' + songs.length + ' треков', 'folder-line'));
    const actions = box('div', 'folder-actions', appearanceSelector('folder', path));
    if (!songs.length) return box('header', 'folder-header', text, actions);
    actions.append(listenButton(songs));
    return box('header', 'folder-header', art(songs[0].coverArt), text, actions);
  }

  function contents(path, { folders, songs, playlists, list }, narrow) {
    const body = region('folder-body', 'Содержимое папки');
    if (folders.length) {
      body.append(box('div', narrow ? 'subfolders narrow' : 'subfolders', ...folders.map((folder) => {
        const open = () => go('folders', { path: folder.path });
        return narrow ? button(icon('folder'), open, 'subfolder', el('span', folder.name, 'subfolder-name'), icon('chevron')) : button(folder.name, open, 'subfolder');
      })));
    }
    if (playlists.length) body.append(box('div', 'playlist-cards', ...playlists.map((playlist) => playlistCard(playlist, path))));
    if (list) body.append(list);
    else if (!folders.length && !playlists.length) body.append(empty('В этой папке нет музыкальных файлов.'));
    else if (!narrow && !playlists.length) body.append(el('p', 'Выбери вложенную папку слева.', 'folder-hint'));
    const section = box('section', 'folder-contents', el('header'), body);
    if (songs.length > SIZE) kept.add(section);
    return section;
  }

  // Closing a row closes every open folder below it and selects its parent.
  function toggle(path) {
    if (expanded.has(path)) {
      for (const open of expanded) if (open === path || open.startsWith(path + '/')) expanded.delete(open);
      path = parentPath(path);
    } else {
      expanded.add(path);
    }
    go('folders', { path });
  }

  // Levels of hundreds of folders are common: rows are built once per listing, the tree again
  // only when the rows it shows change.
  const treeRows = new WeakMap();
  let tree = null;

  function branch(rows, parent, depth, known) {
    const listing = known.get(parent);
    if (!listing) return;
    let made = treeRows.get(listing);
    if (!made) treeRows.set(listing, made = new Map());
    for (const { path, name } of listing.folders) {
      let row = made.get(path);
      if (!row) {
        const arrow = icon('chevron');
        arrow.classList.add('tree-arrow');
        row = button(arrow, () => toggle(path), 'tree-row', icon('folder'), el('span', name, 'tree-name'));
        row.style.setProperty('--depth', Math.min(depth, 5));
        made.set(path, row);
      }
      // Written only when it changes: each write has the browser restyle the row.
      const open = String(expanded.has(path));
      if (row.ariaExpanded !== open) row.ariaExpanded = open;
      rows.push(row);
      if (expanded.has(path)) branch(rows, path, depth + 1, known);
    }
  }

  function showTree(path, known) {
    const rows = [];
    branch(rows, '.', 0, known);
    const root = known.get('.');
    if (!tree || tree.root !== root || tree.rows.length !== rows.length || rows.some((row, i) => row !== tree.rows[i])) {
      const nav = el('nav', null, 'folder-tree');
      nav.ariaLabel = 'Дерево папок коллекции';
      const top = button(icon('folder'), () => go('folders', { path: '.' }), 'tree-root', el('span', 'Коллекция', 'tree-name'));
      nav.append(top);
      // In chunks the browser may skip out of sight, like long track lists.
      for (let i = 0; i < rows.length; i += 25) {
        const chunk = box('div', 'tree-chunk', ...rows.slice(i, i + 25));
        chunk.style.setProperty('--rows', chunk.childElementCount);
        nav.append(chunk);
      }
      if (root && !KEYS.some((key) => root[key].length)) nav.append(empty('Коллекция пока пуста.'));
      nav.addEventListener('scroll', () => { treeScroll = nav.scrollTop; }, { passive: true });
      tree = { nav, top, root, rows, current: tree?.current };
    }
    if (tree.current) tree.current.ariaCurrent = null;
    tree.current = path === '.' ? tree.top : treeRows.get(known.get(parentPath(path)))?.get(path);
    if (tree.current) tree.current.ariaCurrent = 'location';
    return tree.nav;
  }

  function trail(path) {
    return [{ label: 'Папки', href: '#folders' }, ...ancestors(path).slice(1).map((step) => ({
      label: nameOf(step), href: '#folders?' + new URLSearchParams({ path: step }),
    }))];
  }

  function place(path, listing, narrow, known) {
    const view = $('view');
    if (narrow !== narrowShown) {
      narrowShown = narrow;
      frame = null;
      sections = new WeakMap();
    }
    let section = sections.get(listing);
    if (!section) sections.set(listing, section = contents(path, listing, narrow));
    // The header anew when its appearance choice has changed since.
    const choice = choiceFor('folder', path);
    if (section.choice !== choice) section.firstChild.replaceWith(header(path, listing));
    section.choice = choice;
    if (narrow) {
      view.replaceChildren(section);
      return scrollTo(0, 0);
    }
    frame ||= el('div', null, 'folder-browser');
    const nav = showTree(path, known);
    const shown = frame.parentNode === view;
    const moved = !shown || frame.firstChild !== nav;
    if (frame.firstChild !== nav) {
      // The tree on screen knows its position before its scroll event arrives.
      if (shown) treeScroll = frame.firstChild.scrollTop;
      frame.prepend(nav);
    }
    for (const other of [...frame.children].slice(1)) {
      if (other === section) continue;
      if (kept.has(other)) other.hidden = true;
      else other.remove();
    }
    section.hidden = false;
    if (section.parentNode !== frame) frame.append(section);
    if (!shown) view.replaceChildren(frame);
    if (moved) nav.scrollTop = treeScroll;
  }

  async function draw(path, number) {
    const scan = JSON.stringify(info?.scan);
    if (stamp !== null && scan !== stamp) forget();
    stamp = scan;
    const narrow = narrowQuery.matches;
    const known = await want(path, narrow);
    const listing = known.get(path);
    if (number !== revision || !listing) return;
    viewSongs = listing.songs;
    viewYear = viewSongs[0]?.year || 0;
    if (!viewSongs.every((song) => (song.year || 0) === viewYear)) viewYear = 0;
    applyTheme();
    breadcrumb(trail(path));
    place(path, listing, narrow, known);
    // A list shown before may mark a song that has stopped playing since.
    if (listing.list) markRows(listing.list);
  }

  function forget() {
    cache.clear();
    frame = null;
  }

  narrowQuery.addEventListener('change', () => {
    if (signedIn && sectionKind(route.section) === 'folders') requestAnimationFrame(() => render());
  });

  return {
    render: draw,
    clear() {
      forget();
      pending.clear();
      expanded.clear();
      generation += 1;
    },
    prefetch: (path) => want(path, narrowQuery.matches).catch(() => {}),
  };
})();
