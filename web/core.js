'use strict';

// Rules of the player and the themes that need no page: kept apart so that
// they can be checked outside a browser.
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
