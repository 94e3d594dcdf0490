'use strict';

// The bottom dock (a flat row on wide screens, a knob with a fan of actions on phones), the
// sleep timer, the listening-modes dialog and the search field's place above a phone keyboard.
const DerurRemote = (() => {
  const narrowQuery = window.matchMedia('(max-width: 760px)');
  const RING = 678.584; // circumference of the dial's ring: radius 108 around 130

  let expanded = false, afterClose = null, deadline = 0, ticker = 0, dragging = null;
  let home = null; // where the dock lives while the full player is closed

  const narrow = () => narrowQuery.matches;
  const dock = () => $('remoteControl');
  const ring = (value) => Math.min(60, Math.max(1, value));

  function paint(open) {
    const wasOpen = expanded;
    expanded = open;
    const control = dock();
    const knob = $('remoteToggle');
    control.classList.toggle('expanded', open);
    knob.ariaExpanded = open;
    knob.ariaLabel = open ? 'Закрыть пульт' : 'Открыть пульт';
    $('remoteActions').inert = narrow() && !open;
    $('remoteBackdrop').hidden = !open;
    document.querySelector('#shell .workspace').inert = open;
    $('player').inert = open;
    if (open) {
      document.activeElement?.blur?.();
      requestAnimationFrame(() => {
        const first = $('remoteActions').querySelector('a');
        if (expanded && first) first.focus({ preventScroll: true });
      });
    } else if (wasOpen && narrow()) {
      // Only when the focus was left inside the dock: a search tap keeps its field.
      const focused = document.activeElement;
      if (!focused || focused === document.body || control.contains(focused)) knob.focus({ preventScroll: true });
    }
  }

  function openFan() {
    history.pushState({ ...history.state, zmRemote: true }, '', location.href);
    paint(true);
  }

  // After the history step that drops the fan's entry, so a following `go` replaces nothing.
  function closeThen(action) {
    if (expanded) {
      paint(false);
      if (history.state?.zmRemote) {
        afterClose = action;
        history.back();
        return;
      }
    }
    if (action) run(action);
  }

  function onHistory() {
    if (expanded) paint(false);
    const action = afterClose;
    afterClose = null;
    if (action) run(action);
  }

  function onKey(event) {
    if (!expanded || document.querySelector('dialog[open]:not(#fullPlayer)')) return;
    if (event.key !== 'Escape' && event.key !== 'Tab') return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      closeThen(null);
      return;
    }
    const items = [...dock().querySelectorAll('a[href], button')].filter(
      (item) => item.id !== 'remoteBackdrop' && item.tabIndex >= 0 && !item.disabled
        && !item.closest('[inert]') && item.getClientRects().length > 0);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (event.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
    items[next].focus({ preventScroll: true });
  }

  function onBreakpoint() {
    if (expanded) closeThen(null);
    $('remoteActions').inert = narrow();
  }

  // A modal dialog makes everything outside it unreachable: the dock moves into the full player.
  function followFullPlayer() {
    const full = $('fullPlayer');
    const control = dock();
    if (full.open && control.parentNode !== full) {
      home = { parent: control.parentNode, next: control.nextSibling };
      full.append(control);
    } else if (!full.open && home && control.parentNode === full) {
      home.parent.insertBefore(control, home.next);
      home = null;
    }
  }

  function navigate(event) {
    const section = event.currentTarget.dataset.nav;
    event.preventDefault();
    const full = $('fullPlayer');
    if (section === 'search') {
      // A phone opens its keyboard only for a focus given within the tap.
      if (full.open) full.close();
      $('searchDock').hidden = false;
      $('collectionSearch').focus();
    }
    closeThen(() => {
      if (full.open) full.close();
      go(section);
    });
  }

  function refreshModes() {
    const repeatButton = $('remoteRepeat');
    repeatButton.ariaPressed = repeat;
    repeatButton.querySelector('.mode-text').textContent = repeat ? 'Повтор очереди' : 'Без повтора';
    $('remoteShuffle').disabled = queue.length < 2;
  }

  function openModes() {
    refreshModes();
    $('modesDialog').showModal();
  }

  function openSleep() {
    drawDial();
    refresh();
    if (!$('sleepDialog').open) $('sleepDialog').showModal();
  }

  function refresh() {
    const running = deadline > 0;
    const left = MusicCore.time(Math.max(0, Math.ceil((deadline - Date.now()) / 1000)));
    const badge = $('sleepBadge');
    badge.hidden = !running;
    if (running) badge.replaceChildren(icon('sleep'), el('span', 'До сна · ', 'sleep-word'), left);
    $('remoteSleep').classList.toggle('active', running);
    $('fullSleep').classList.toggle('active', running);
    $('fullSleep').ariaPressed = running;
    $('sleepCancel').hidden = !running;
    $('sleepStatus').textContent = running ? 'До остановки · ' + left : 'Музыка остановится через выбранное время.';
    if ($('modesDialog').open) refreshModes();
  }

  function typed() {
    const value = Number($('sleepMinutes').value);
    return Number.isFinite(value) && value > 0 ? value : 1;
  }

  function drawDial() {
    const value = typed();
    const share = ring(value) / 60;
    $('sleepArc').setAttribute('stroke-dasharray', `${(share * RING).toFixed(3)} ${RING}`);
    const angle = share * 2 * Math.PI;
    $('sleepHandle').setAttribute('cx', (130 + 108 * Math.sin(angle)).toFixed(2));
    $('sleepHandle').setAttribute('cy', (130 - 108 * Math.cos(angle)).toFixed(2));
    $('sleepDialValue').textContent = String(value);
    const dial = $('sleepDial');
    dial.ariaValueNow = ring(value);
    dial.ariaValueText = value + ' минут' + (value > 60 ? '; задано числом, круг до 60' : '');
    for (const preset of document.querySelectorAll('[data-sleep-minutes]')) preset.ariaPressed = Number(preset.dataset.sleepMinutes) === value;
  }

  function setMinutes(value) {
    $('sleepMinutes').value = String(value);
    drawDial();
  }

  function fromPointer(event) {
    const box = $('sleepDial').getBoundingClientRect();
    const dx = event.clientX - (box.left + box.width / 2);
    const dy = event.clientY - (box.top + box.height / 2);
    if (Math.hypot(dx, dy) < 0.18 * box.width) return false;
    const turn = Math.atan2(dx, -dy) / (2 * Math.PI);
    setMinutes(Math.round((turn < 0 ? turn + 1 : turn) * 60) || 60);
    return true;
  }

  function onDialDown(event) {
    if (event.button !== 0 || !fromPointer(event)) return;
    dragging = event.pointerId;
    event.currentTarget.setPointerCapture(event.pointerId);
    event.preventDefault();
  }
  function onDialMove(event) {
    if (dragging === event.pointerId) fromPointer(event);
  }
  function onDialUp(event) {
    if (dragging !== event.pointerId) return;
    dragging = null;
    event.currentTarget.releasePointerCapture(event.pointerId);
  }

  const dialKeys = {
    ArrowRight: (v) => v + 1, ArrowUp: (v) => v + 1, ArrowLeft: (v) => v - 1, ArrowDown: (v) => v - 1,
    PageUp: (v) => v + 5, PageDown: (v) => v - 5, Home: () => 1, End: () => 60,
  };
  function onDialKey(event) {
    const change = dialKeys[event.key];
    if (!change) return;
    event.preventDefault();
    setMinutes(ring(change(ring(Math.round(typed())))));
  }

  function start(event) {
    event.preventDefault();
    const minutes = Number($('sleepMinutes').value);
    if (!Number.isInteger(minutes) || minutes < 1 || minutes > 180) return;
    deadline = Date.now() + minutes * 60000;
    // Ticks afresh, on whole seconds before the deadline, so the pause comes on time.
    clearInterval(ticker);
    ticker = setInterval(tick, 1000);
    refresh();
    $('sleepDialog').close();
    toast('Таймер сна · ' + minutes + ' мин');
  }

  function cancel() {
    deadline = 0;
    refresh();
    toast('Таймер отменён');
  }

  async function tick() {
    if (!deadline) return;
    const due = Date.now() >= deadline;
    // Cleared before the receiver is asked, so overlapping ticks pause once.
    if (!signedIn || due) deadline = 0;
    refresh();
    if (!signedIn || !due) return;
    $('audio').pause();
    let confirmed = true;
    if (remote.connected) confirmed = await MusicCast.command('pause').then(() => true, () => false);
    updatePlayer();
    toast(confirmed ? 'Таймер сна · музыка на паузе' : 'Таймер истёк, но устройство Cast не подтвердило паузу. Проверь его.');
  }

  function reset() {
    deadline = 0;
    afterClose = null;
    if (expanded) paint(false);
    if (history.state?.zmRemote) {
      const { zmRemote, ...state } = history.state;
      history.replaceState(state, '', location.href);
    }
    refresh();
  }

  function keyboardInset() {
    const view = window.visualViewport;
    const inset = Math.max(0, window.innerHeight - view.height - view.offsetTop);
    document.documentElement.style.setProperty('--keyboard-inset', Math.round(inset) + 'px');
  }

  function setup() {
    // An action's name is its tooltip, repeated as a hidden label.
    for (const item of dock().querySelectorAll('[data-nav], #remoteActions button')) item.append(el('span', item.title, 'visually-hidden'));
    on('remoteToggle', { click: () => (expanded ? closeThen(null) : openFan()) });
    on('remoteBackdrop', { click: () => closeThen(null) });
    for (const link of dock().querySelectorAll('a[data-nav]')) on(link, { click: navigate });
    for (const [id, action] of [['cast', showDevices], ['remoteQueue', openQueue], ['remoteSleep', openSleep], ['remoteModes', openModes]]) {
      on($(id), { click: () => closeThen(action) });
    }
    on('sleepBadge', { click: openSleep });
    on('fullSleep', { click: openSleep });
    on('remoteShuffle', { click: () => $('shuffle').click() });
    on('remoteRepeat', { click: () => $('repeat').click() });
    // The player's repeat changes only once a receiver has accepted it.
    new MutationObserver(() => $('modesDialog').open && refreshModes())
      .observe($('repeat'), { attributes: true, attributeFilter: ['aria-pressed'] });

    on('sleepDial', { pointerdown: onDialDown, pointermove: onDialMove, pointerup: onDialUp, pointercancel: onDialUp, keydown: onDialKey });
    on('sleepMinutes', { input: drawDial });
    for (const preset of document.querySelectorAll('[data-sleep-minutes]')) {
      on(preset, { click: () => setMinutes(Number(preset.dataset.sleepMinutes)) });
    }
    on('sleepForm', { submit: start });
    on('sleepCancel', { click: cancel });

    on(window, { popstate: onHistory, hashchange: () => expanded && paint(false), focus: tick });
    window.addEventListener('keydown', onKey, true);
    narrowQuery.addEventListener('change', onBreakpoint);
    new MutationObserver(followFullPlayer).observe($('fullPlayer'), { attributes: true, attributeFilter: ['open'] });

    on('collectionSearch', {
      focus: () => document.body.classList.add('search-typing'),
      blur: () => document.body.classList.remove('search-typing'),
    });
    if (window.visualViewport) {
      on(window.visualViewport, { resize: keyboardInset, scroll: keyboardInset });
      keyboardInset();
    }

    ticker = setInterval(tick, 1000);
    on(document, { visibilitychange: () => document.visibilityState === 'visible' && tick() });

    $('remoteActions').inert = narrow();
    drawDial();
    refresh();
  }

  document.addEventListener('DOMContentLoaded', setup);

  return { reset, refresh };
})();
