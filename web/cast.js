'use strict';

const desktopBridge = () => window.vivazUzirade || null;

// A Cast receiver through the desktop shell's bridge, else the Cast Web Sender library loaded on
// demand. Every operation answers a Cast state.
const MusicCast = (() => {
  const LIBRARY = 'https://www.gstatic.com/cv/js/sender/v1/cast_sender.js?loadCastFramework=1';
  const DISCONNECTED = { connected: false };
  const NO_QUEUE = 'На устройстве нет активной очереди';

  // `loads` lets a superseded load fail. Receiver reports are sparse: the items are cached.
  let attempt = null, context = null, player = null, controller = null;
  let loads = 0, sessionKey = '', cache = [];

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
    const script = Object.assign(document.createElement('script'), { src: LIBRARY, async: true });
    attempt = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error('Cast доступен в Chrome. Можно также использовать приложение zerezOdize для Windows.'));
      }, 12000);
      window.__onGCastApiAvailable = (available) => {
        if (!available) return;
        clearTimeout(timer);
        try {
          const { framework } = window.cast;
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
      script.addEventListener('error', () => {
        clearTimeout(timer);
        reject(new Error('Не удалось загрузить Google Cast. Проверь подключение к сети.'));
      });
      document.head.append(script);
    }).catch((error) => {
      // The next Cast action starts a fresh attempt.
      attempt = null;
      script.remove();
      throw error;
    });
    return attempt;
  }

  const session = () => context?.getCurrentSession() || null;
  const mediaSession = () => session()?.getMediaSession() || null;
  const keyOf = (current, media) => current.getSessionId() + ':' + (media ? media.mediaSessionId : '');
  const number = (value, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

  // Kept for the tab, so that a reload still knows the receiver's titles.
  function saveCache(key, items) {
    sessionKey = key;
    cache = items;
    writeLocal('cast-metadata', key ? {
      key,
      items: items.map(({ itemId, media }) => ({ itemId, media: { metadata: media?.metadata, customData: media?.customData, duration: media?.duration } })),
    } : undefined, 'sessionStorage');
  }

  function browserStatus() {
    const current = session();
    if (!current) return DISCONNECTED;
    const media = current.getMediaSession();
    const key = keyOf(current, media);
    if (key !== sessionKey) {
      const saved = readLocal('cast-metadata', null, 'sessionStorage');
      cache = saved?.key === key && Array.isArray(saved.items) ? saved.items : [];
    }
    // A report without an item list says nothing about the items: the cache stays.
    saveCache(key, !media ? [] : Array.isArray(media.items) ? MusicCore.mergeQueue(cache, media.items) : cache);
    return {
      connected: true,
      name: current.getCastDevice()?.friendlyName || '',
      state: player?.playerState || 'IDLE',
      position: number(player?.currentTime),
      duration: number(player?.duration),
      volume: number(player?.volumeLevel, 0.5),
      currentItemId: media ? media.currentItemId : undefined,
      items: cache.map(({ itemId, media }) => ({
        itemId,
        song: media?.customData?.song || null,
        mediaId: media?.customData?.mediaId || null,
        artist: media?.metadata?.artist || '',
        title: media?.metadata?.title || '',
        duration: number(media?.duration),
      })),
    };
  }

  async function browserLoad(items, index, time) {
    const current = session();
    if (!current) throw new Error('Сначала выбери устройство');
    const mine = ++loads;
    const cast = window.chrome.cast.media;
    const request = new cast.QueueLoadRequest(items.map((item, i) => {
      const entry = new cast.QueueItem(Object.assign(new cast.MediaInfo(item.media.contentId, item.media.contentType), item.media));
      Object.assign(entry, { autoplay: true, preloadTime: 5 }, i === index && { startTime: time });
      return entry;
    }));
    Object.assign(request, { startIndex: index, repeatMode: 'REPEAT_OFF' });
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
    const media = mediaSession();
    if (!media) throw new Error(NO_QUEUE);
    const calls = {
      play: (ok, no) => media.play(null, ok, no),
      pause: (ok, no) => media.pause(null, ok, no),
      seek: (ok, no) => media.seek(Object.assign(new window.chrome.cast.media.SeekRequest(), { currentTime: value }), ok, no),
      jump: (ok, no) => media.queueJumpToItem(value, ok, no),
      repeat: (ok, no) => media.queueSetRepeatMode(value ? 'REPEAT_ALL' : 'REPEAT_OFF', ok, no),
    };
    if (name === 'volume') {
      player.volumeLevel = value;
      controller.setVolumeLevel();
    } else if (Object.hasOwn(calls, name)) {
      await new Promise((resolve, reject) => calls[name](resolve, (error) => reject(failure(error))));
    } else throw failure();
    return browserStatus();
  }

  return {
    async devices() {
      if (desktopBridge()) return desktopBridge().devices();
      await library();
      return [{ id: 'chrome', name: 'Выбрать устройство в Chrome', model: 'Google Cast' }];
    },
    async connect(id) {
      if (desktopBridge()) return desktopBridge().connect(id);
      await library();
      await context.requestSession().catch((error) => {
        throw failure(error);
      });
      return browserStatus();
    },
    async load(items, index, time) {
      return desktopBridge() ? desktopBridge().load({ items, index, time }) : browserLoad(items, index, time);
    },
    async status() {
      return desktopBridge() ? desktopBridge().status() : browserStatus();
    },
    async command(name, value) {
      return desktopBridge() ? desktopBridge().command({ name, value }) : browserCommand(name, value);
    },
    async disconnect(stop) {
      if (desktopBridge()) await desktopBridge().disconnect(stop);
      else {
        if (session()) context.endCurrentSession(Boolean(stop));
        saveCache('', []);
      }
      return DISCONNECTED;
    },
  };
})();
