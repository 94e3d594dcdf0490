'use strict';

// One interface over the two ways to reach a Cast receiver: the desktop shell's bridge when the
// page runs inside it, else the Cast Web Sender library loaded on demand. Every operation answers
// with a Cast state ({ connected, name, state, position, duration, volume, currentItemId, items }).
const MusicCast = (() => {
  const LIBRARY = 'https://www.gstatic.com/cv/js/sender/v1/cast_sender.js?loadCastFramework=1';
  const LIBRARY_WAIT = 12000;
  const DISCONNECTED = { connected: false };

  const bridge = () => window.vivazUzirade || null;

  // Browser back-end state: the library's objects once loaded, the shared loading attempt, the
  // load counter that lets a superseded load fail, and the cache of receiver queue items (the
  // receiver's reports are sparse, so titles and songs are kept here between reports).
  let attempt = null;
  let context = null;
  let player = null;
  let controller = null;
  let loads = 0;
  let sessionKey = '';
  let cache = [];

  function failure(error) {
    if (error instanceof Error && error.message) return error;
    const text = error && (error.description || error.code) || (typeof error === 'string' && error);
    return new Error(text || 'Не удалось выполнить команду Cast');
  }

  function library() {
    if (context) return Promise.resolve();
    if (attempt) return attempt;
    if (!window.isSecureContext) {
      return Promise.reject(new Error('Cast в браузере требует HTTPS. Открой защищённый адрес сервера.'));
    }
    let script = null;
    attempt = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error('Cast доступен в Chrome. Можно также использовать приложение zerezOdize для Windows.'));
      }, LIBRARY_WAIT);
      window.__onGCastApiAvailable = (available) => {
        if (!available) return;
        clearTimeout(timer);
        try {
          const framework = window.cast.framework;
          const shared = framework.CastContext.getInstance();
          shared.setOptions({
            receiverApplicationId: window.chrome.cast.media.DEFAULT_MEDIA_RECEIVER_APP_ID,
            autoJoinPolicy: window.chrome.cast.AutoJoinPolicy.ORIGIN_SCOPED,
          });
          player = new framework.RemotePlayer();
          controller = new framework.RemotePlayerController(player);
          context = shared;
          resolve();
        } catch (error) {
          reject(failure(error));
        }
      };
      script = document.createElement('script');
      script.src = LIBRARY;
      script.async = true;
      script.addEventListener('error', () => {
        clearTimeout(timer);
        reject(new Error('Не удалось загрузить Google Cast. Проверь подключение к сети.'));
      });
      document.head.append(script);
    }).catch((error) => {
      // Forget the failed attempt so that the next Cast action starts a fresh one.
      attempt = null;
      script?.remove();
      throw error;
    });
    return attempt;
  }

  const session = () => context?.getCurrentSession() || null;
  const mediaSession = () => session()?.getMediaSession() || null;

  function keyOf(current, media) {
    return current.getSessionId() + ':' + (media ? media.mediaSessionId : '');
  }

  // Kept for the tab (readLocal and writeLocal of app.js), and in memory
  // when storage is full or blocked.
  function saveCache() {
    writeLocal('cast-metadata', {
      key: sessionKey,
      items: cache.map((item) => ({
        itemId: item.itemId,
        media: { metadata: item.media?.metadata, customData: item.media?.customData, duration: item.media?.duration },
      })),
    }, 'sessionStorage');
  }

  function savedCache(key) {
    const saved = readLocal('cast-metadata', null, 'sessionStorage');
    return saved && saved.key === key && Array.isArray(saved.items) ? saved.items : [];
  }

  function forgetCache() {
    cache = [];
    sessionKey = '';
    writeLocal('cast-metadata', undefined, 'sessionStorage');
  }

  const number = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

  function browserStatus() {
    const current = session();
    if (!current) return DISCONNECTED;
    const media = current.getMediaSession();
    const key = keyOf(current, media);
    if (key !== sessionKey) {
      cache = savedCache(key);
      sessionKey = key;
    }
    // A report without an item list says nothing about the items: the cache stays.
    if (!media) cache = [];
    else if (Array.isArray(media.items)) cache = MusicCore.mergeQueue(cache, media.items);
    saveCache();
    return {
      connected: true,
      name: current.getCastDevice()?.friendlyName || '',
      state: player?.playerState || 'IDLE',
      position: number(player?.currentTime, 0),
      duration: number(player?.duration, 0),
      volume: number(player?.volumeLevel, 0.5),
      currentItemId: media ? media.currentItemId : undefined,
      items: cache.map((item) => {
        const custom = item.media?.customData || {};
        const metadata = item.media?.metadata || {};
        return {
          itemId: item.itemId,
          song: custom.song || null,
          mediaId: custom.mediaId || null,
          artist: metadata.artist || '',
          title: metadata.title || '',
          duration: number(item.media?.duration, 0),
        };
      }),
    };
  }

  // Calls of the media session take success and error callbacks.
  function mediaCall(call) {
    const media = mediaSession();
    if (!media) return Promise.reject(new Error('На устройстве нет активной очереди'));
    return new Promise((resolve, reject) => call(media, resolve, (error) => reject(failure(error))));
  }

  async function browserLoad(items, index, time) {
    const current = session();
    if (!current) throw new Error('Сначала выбери устройство');
    const mine = ++loads;
    const media = window.chrome.cast.media;
    const queueItems = items.map((item, i) => {
      const info = new media.MediaInfo(item.media.contentId, item.media.contentType);
      Object.assign(info, item.media);
      const entry = new media.QueueItem(info);
      entry.autoplay = true;
      entry.preloadTime = 5;
      if (i === index) entry.startTime = time;
      return entry;
    });
    const request = new media.QueueLoadRequest(queueItems);
    request.startIndex = index;
    request.repeatMode = 'REPEAT_OFF';
    const loaded = await new Promise((resolve, reject) => {
      current.getSessionObj().queueLoad(request, resolve, (error) => reject(failure(error)));
    });
    if (mine !== loads) throw new Error('Выбрана другая музыка');
    const reported = loaded?.items || [];
    sessionKey = keyOf(current, loaded || current.getMediaSession());
    cache = reported.length === items.length
      ? reported.map((item, i) => ({ ...item, media: MusicCore.mergeMedia(items[i].media, item.media) }))
      : reported;
    return browserStatus();
  }

  async function browserCommand(name, value) {
    if (!mediaSession()) throw new Error('На устройстве нет активной очереди');
    const media = window.chrome.cast.media;
    if (name === 'play') await mediaCall((m, ok, no) => m.play(null, ok, no));
    else if (name === 'pause') await mediaCall((m, ok, no) => m.pause(null, ok, no));
    else if (name === 'seek') {
      const request = new media.SeekRequest();
      request.currentTime = value;
      await mediaCall((m, ok, no) => m.seek(request, ok, no));
    } else if (name === 'jump') await mediaCall((m, ok, no) => m.queueJumpToItem(value, ok, no));
    else if (name === 'repeat') {
      await mediaCall((m, ok, no) => m.queueSetRepeatMode(value ? 'REPEAT_ALL' : 'REPEAT_OFF', ok, no));
    } else if (name === 'volume') {
      player.volumeLevel = value;
      controller.setVolumeLevel();
    } else throw new Error('Не удалось выполнить команду Cast');
    return browserStatus();
  }

  return {
    async devices() {
      const shell = bridge();
      if (shell) return shell.devices();
      await library();
      return [{ id: 'chrome', name: 'Выбрать устройство в Chrome', model: 'Google Cast' }];
    },
    async connect(id) {
      const shell = bridge();
      if (shell) return shell.connect(id);
      await library();
      try {
        await context.requestSession();
      } catch (error) {
        throw failure(error);
      }
      return browserStatus();
    },
    async load(items, index, time) {
      return bridge() ? bridge().load({ items, index, time }) : browserLoad(items, index, time);
    },
    async status() {
      return bridge() ? bridge().status() : browserStatus();
    },
    async command(name, value) {
      return bridge() ? bridge().command({ name, value }) : browserCommand(name, value);
    },
    async disconnect(stop) {
      const shell = bridge();
      if (shell) {
        await shell.disconnect(stop);
        return DISCONNECTED;
      }
      if (session()) context.endCurrentSession(Boolean(stop));
      forgetCache();
      return DISCONNECTED;
    },
  };
})();
