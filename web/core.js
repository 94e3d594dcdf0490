'use strict';

// Rules that need no page, so they can be checked outside a browser.
const MusicCore = {
  time(seconds) {
    const value = Number(seconds);
    const whole = Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  },

  // ALAC is played as FLAC converted by the server: browsers cannot decode ALAC.
  converted(song) {
    return song.zerezOdizeCodec === 'alac' && song.zerezOdizeStreamFormat === 'flac';
  },

  format(song) {
    if (MusicCore.converted(song)) return 'ALAC → FLAC';
    return String(song.suffix || '').toUpperCase();
  },

  stream(song) {
    return '/api/v1/stream?id=' + encodeURIComponent(song.id) + (MusicCore.converted(song) ? '&format=flac' : '');
  },

  next(index, length, repeat) {
    if (index + 1 >= 0 && index + 1 < length) return index + 1;
    return repeat && length > 0 ? 0 : -1;
  },

  shuffled(queue, index, random = Math.random) {
    const rest = queue.slice();
    const keep = index >= 0 && index < rest.length;
    const current = keep ? rest.splice(index, 1) : [];
    for (let i = rest.length - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [rest[i], rest[j]] = [rest[j], rest[i]];
    }
    return current.concat(rest);
  },

  era(year) {
    const value = Number(year) || 0;
    if (value <= 0) return 'studio';
    if (value < 1970) return 'velvet';
    if (value < 1980) return 'groove';
    if (value < 1990) return 'signal';
    if (value < 2010) return 'chrome';
    return 'studio';
  },
};

// Receiver reports are sparse: merging never erases what was known about an item.
Object.assign(MusicCore, {
  absoluteQueue(items, origin) {
    const absolute = (address) => (typeof address === 'string' ? new URL(address, origin).href : address);
    return items.map((item) => {
      const media = item.media || {};
      const metadata = media.metadata;
      const copy = { ...media, contentId: absolute(media.contentId) };
      if (metadata) {
        copy.metadata = { ...metadata };
        if (Array.isArray(metadata.images)) {
          copy.metadata.images = metadata.images.map((image) => ({ ...image, url: absolute(image.url) }));
        }
      }
      return { ...item, media: copy };
    });
  },

  mergeMedia(old, incoming) {
    if (!incoming) return old;
    if (!old || (old.contentId && incoming.contentId && old.contentId !== incoming.contentId)) return incoming;
    const union = (a, b) => {
      const result = { ...a };
      for (const [key, value] of Object.entries(b)) if (value !== undefined) result[key] = value;
      return result;
    };
    const merged = union(old, incoming);
    for (const key of ['metadata', 'customData']) {
      if (old[key] && incoming[key]) merged[key] = union(old[key], incoming[key]);
      else if (old[key] || incoming[key]) merged[key] = incoming[key] || old[key];
    }
    return merged;
  },

  mergeQueue(existing, incoming) {
    const known = new Map(existing.map((item) => [item.itemId, item]));
    return incoming.map((item) => {
      const old = known.get(item.itemId);
      return old ? { ...old, ...item, media: MusicCore.mergeMedia(old.media, item.media) } : item;
    });
  },
});
