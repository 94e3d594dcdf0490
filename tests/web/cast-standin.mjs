// Stand-ins for what a Cast test cannot have here: the Cast Web Sender library with a receiver
// behind it, and the desktop shell's bridge object. Both live in the page, record every call in
// order, and keep the receiver's state where a test can set it (`window.__receiver`, or
// `window.__bridge` for the shell).
//
// The sender stand-in is served in place of the library script by request interception
// (`serveSender`). It offers only the calls the page makes: the Cast context (options, session
// request, current session, ending it), the remote player and its controller (volume), the
// session's queue load, and the media session's play, pause, seek, queue jump and repeat mode;
// the friendly name comes from the device, and readiness is announced through
// `__onGCastApiAvailable`. The receiver model is kept in localStorage ("standin-receiver"), so a
// session survives a page reload the way a real receiver outlives its sender page.

export const LIBRARY_URL = 'https://www.gstatic.com/cv/js/sender/v1/cast_sender.js?loadCastFramework=1';

function senderLibrary() {
  const KEY = 'standin-receiver';
  const config = window.__standinConfig || {};
  const saved = JSON.parse(localStorage.getItem(KEY) || 'null');
  const receiver = (window.__receiver = Object.assign(
    {
      name: 'Гостиная',
      session: null, // session identifier while a sender session exists
      mediaSessionId: 0,
      nextItemId: 1,
      state: 'IDLE',
      position: 0,
      duration: 0,
      volume: 0.5,
      repeatMode: 'REPEAT_OFF',
      currentItemId: null,
      items: [], // { itemId, media } as loaded
      sparse: false, // reports carry only item ids and content ids
      calls: [],
      fail: {}, // call name → { code, description } answered instead of success
      loadDelay: 0,
    },
    saved,
  ));
  const save = () => localStorage.setItem(KEY, JSON.stringify({ ...receiver, calls: [], fail: {} }));
  window.__receiverSave = save;
  const record = (name, detail) => {
    receiver.calls.push({ name, ...detail });
    save();
  };
  const answer = (name, ok, no, apply) => {
    const failure = receiver.fail[name];
    if (failure) {
      setTimeout(() => no(failure), 0);
      return;
    }
    apply();
    save();
    setTimeout(() => ok(), 0);
  };

  class Media {
    constructor() {
      this.mediaSessionId = receiver.mediaSessionId;
    }
    get currentItemId() {
      return receiver.currentItemId;
    }
    get items() {
      return receiver.items.map((item) => (receiver.sparse
        ? { itemId: item.itemId, media: { contentId: item.media.contentId } }
        : JSON.parse(JSON.stringify(item))));
    }
    play(request, ok, no) {
      record('play', {});
      answer('play', ok, no, () => { receiver.state = 'PLAYING'; });
    }
    pause(request, ok, no) {
      record('pause', {});
      answer('pause', ok, no, () => { receiver.state = 'PAUSED'; });
    }
    seek(request, ok, no) {
      record('seek', { currentTime: request.currentTime });
      answer('seek', ok, no, () => { receiver.position = request.currentTime; });
    }
    queueJumpToItem(itemId, ok, no) {
      record('queueJumpToItem', { itemId });
      answer('queueJumpToItem', ok, no, () => {
        const item = receiver.items.find((entry) => entry.itemId === itemId);
        if (!item) throw new Error('no such item');
        receiver.currentItemId = itemId;
        receiver.position = 0;
        receiver.duration = item.media.duration || 0;
      });
    }
    queueSetRepeatMode(mode, ok, no) {
      record('queueSetRepeatMode', { mode });
      answer('queueSetRepeatMode', ok, no, () => { receiver.repeatMode = mode; });
    }
  }

  const sessionObject = {
    queueLoad(request, ok, no) {
      const start = request.items[request.startIndex];
      record('queueLoad', {
        startIndex: request.startIndex,
        startTime: start ? start.startTime : undefined,
        repeatMode: request.repeatMode,
        items: request.items.map((item) => ({
          autoplay: item.autoplay,
          preloadTime: item.preloadTime,
          media: JSON.parse(JSON.stringify(item.media)),
        })),
      });
      const finish = () => {
        const failure = receiver.fail.queueLoad;
        if (failure) {
          no(failure);
          return;
        }
        receiver.mediaSessionId += 1;
        receiver.items = request.items.map((item) => ({
          itemId: receiver.nextItemId++,
          media: JSON.parse(JSON.stringify(item.media)),
        }));
        const current = receiver.items[request.startIndex];
        receiver.currentItemId = current.itemId;
        receiver.state = 'PLAYING';
        receiver.position = start.startTime || 0;
        receiver.duration = current.media.duration || 0;
        receiver.repeatMode = request.repeatMode;
        save();
        ok(new Media());
      };
      setTimeout(finish, receiver.loadDelay);
    },
  };

  const castSession = {
    getSessionId: () => receiver.session,
    getCastDevice: () => ({ friendlyName: receiver.name }),
    getMediaSession: () => (receiver.session && receiver.items.length ? new Media() : null),
    getSessionObj: () => sessionObject,
  };

  let sessions = 0;
  const context = {
    options: null,
    setOptions(options) {
      record('setOptions', { options });
      this.options = options;
    },
    requestSession() {
      record('requestSession', {});
      const failure = receiver.fail.requestSession;
      if (failure) return Promise.reject(failure);
      receiver.session = receiver.session || 'session-' + Date.now() + '-' + ++sessions;
      save();
      return Promise.resolve(null);
    },
    getCurrentSession() {
      return receiver.session ? castSession : null;
    },
    endCurrentSession(stop) {
      record('endCurrentSession', { stop });
      receiver.session = null;
      if (stop) {
        receiver.items = [];
        receiver.state = 'IDLE';
        receiver.currentItemId = null;
      }
      save();
    },
  };

  class RemotePlayer {
    constructor() {
      this.pendingVolume = null;
    }
    get playerState() {
      return receiver.session ? receiver.state : null;
    }
    get currentTime() {
      return receiver.position;
    }
    get duration() {
      return receiver.duration;
    }
    get volumeLevel() {
      return this.pendingVolume ?? receiver.volume;
    }
    set volumeLevel(value) {
      this.pendingVolume = value;
    }
  }
  class RemotePlayerController {
    constructor(player) {
      this.player = player;
    }
    setVolumeLevel() {
      record('setVolumeLevel', { value: this.player.pendingVolume });
      receiver.volume = this.player.pendingVolume;
      this.player.pendingVolume = null;
      save();
    }
  }

  window.chrome = window.chrome || {};
  window.chrome.cast = {
    AutoJoinPolicy: { ORIGIN_SCOPED: 'origin_scoped' },
    media: {
      DEFAULT_MEDIA_RECEIVER_APP_ID: 'CC1AD845',
      MediaInfo: class {
        constructor(contentId, contentType) {
          this.contentId = contentId;
          this.contentType = contentType;
        }
      },
      QueueItem: class {
        constructor(media) {
          this.media = media;
        }
      },
      QueueLoadRequest: class {
        constructor(items) {
          this.items = items;
        }
      },
      SeekRequest: class {},
    },
  };
  window.cast = {
    framework: {
      CastContext: { getInstance: () => context },
      RemotePlayer,
      RemotePlayerController,
    },
  };
  record('libraryLoaded', {});
  if (config.announce !== false) setTimeout(() => window.__onGCastApiAvailable(true), 0);
}

// Serves the stand-in for the library's address on this context. The returned control decides
// what each request for it gets: `announce: false` makes a library that never reports itself
// available, `fail: true` aborts the script request; `requests` lists every URL asked for.
export async function serveSender(context, { announce = true, fail = false } = {}) {
  const control = { announce, fail, requests: [] };
  await context.route('https://www.gstatic.com/**', (route) => {
    control.requests.push(route.request().url());
    if (control.fail) return route.abort('internetdisconnected');
    return route.fulfill({
      status: 200,
      contentType: 'text/javascript; charset=utf-8',
      body: `window.__standinConfig = ${JSON.stringify({ announce: control.announce })};\n(${senderLibrary})();\n`,
    });
  });
  return control;
}

// The desktop shell's bridge, installed before the page's scripts. Its state is `window.__bridge`:
// `devices`, the Cast state `state`, `calls` (every call in order), `fail` (member name → message
// of the error it rejects with), `hold` (member name → true: the call waits until
// `__bridge.release(name)`), `update` ({ available, version } for checkUpdate) and `install`
// (what installUpdate answers).
function desktopBridge(setup) {
  const bridge = (window.__bridge = {
    devices: [],
    state: { connected: false },
    calls: [],
    fail: {},
    hold: {},
    waiting: {},
    update: { available: false, version: '' },
    install: true,
    transport: null,
    nextItemId: 1,
    ...setup,
    release(name) {
      const list = this.waiting[name] || [];
      this.waiting[name] = [];
      for (const go of list) go();
    },
  });
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const call = (name, args, work) => {
    bridge.calls.push({ name, args: copy(args) });
    const run = () => {
      if (bridge.fail[name]) throw new Error(bridge.fail[name]);
      return copy(work());
    };
    if (!bridge.hold[name]) return Promise.resolve().then(run);
    return new Promise((resolve) => {
      (bridge.waiting[name] = bridge.waiting[name] || []).push(resolve);
    }).then(run);
  };
  window.vivazUzirade = {
    version: () => bridge.version || '3.1.4',
    changeServer: () => call('changeServer', [], () => true),
    devices: () => call('devices', [], () => bridge.devices),
    connect: (id) => call('connect', [id], () => {
      const device = bridge.devices.find((d) => d.id === id);
      bridge.state = { ...bridge.state, connected: true, name: device ? device.name : id };
      return bridge.state;
    }),
    load: (request) => call('load', [request], () => {
      const items = request.items.map((item) => {
        const custom = item.media.customData || {};
        return {
          itemId: bridge.nextItemId++,
          song: custom.song || null,
          mediaId: custom.mediaId || null,
          artist: item.media.metadata.artist || '',
          title: item.media.metadata.title || '',
          duration: item.media.duration || 0,
        };
      });
      bridge.state = {
        ...bridge.state,
        state: 'PLAYING',
        position: request.time,
        duration: items[request.index].duration,
        currentItemId: items[request.index].itemId,
        items,
      };
      return bridge.state;
    }),
    status: () => call('status', [], () => bridge.state),
    command: (command) => call('command', [command], () => {
      const { name, value } = command;
      if (name === 'play') bridge.state.state = 'PLAYING';
      if (name === 'pause') bridge.state.state = 'PAUSED';
      if (name === 'seek') bridge.state.position = value;
      if (name === 'volume') bridge.state.volume = value;
      if (name === 'jump') bridge.state.currentItemId = value;
      if (name === 'repeat') bridge.state.repeat = value;
      return bridge.state;
    }),
    disconnect: (stop) => call('disconnect', [stop], () => {
      bridge.state = stop ? { connected: false } : { connected: false, kept: bridge.state };
    }),
    themeIcon: (accent) => call('themeIcon', [accent], () => undefined),
    playbackState: (state) => call('playbackState', [state], () => undefined),
    onTransport: (callback) => {
      bridge.calls.push({ name: 'onTransport', args: [] });
      bridge.transport = callback;
    },
    checkUpdate: () => call('checkUpdate', [], () => bridge.update),
    installUpdate: (version) => call('installUpdate', [version], () => bridge.install),
  };
}

// Installs the bridge stand-in on every page of the context from the next load on. `setup`
// seeds `window.__bridge` (devices, state, version, update, …).
export async function installBridge(context, setup = {}) {
  await context.addInitScript(desktopBridge, setup);
}

// The calls recorded so far by the bridge or the sender stand-in, optionally of one name.
export async function bridgeCalls(page, name) {
  const calls = await page.evaluate(() => window.__bridge.calls);
  return name ? calls.filter((c) => c.name === name) : calls;
}

export async function receiverCalls(page, name) {
  const calls = await page.evaluate(() => (window.__receiver ? window.__receiver.calls : []));
  return name ? calls.filter((c) => c.name === name) : calls;
}
