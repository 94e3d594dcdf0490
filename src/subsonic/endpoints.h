#pragma once
// The endpoints of the dispatch table. Each reads the request's generation
// and parameters from `Call` and answers a payload, a whole answer, or a
// failure.
#include "subsonic/call.h"

namespace zz::subsonic {

// Browsing.
Outcome ping(const Call& c);
Outcome getMusicFolders(const Call& c);
Outcome getIndexes(const Call& c);
Outcome getMusicDirectory(const Call& c);
Outcome getArtists(const Call& c);
Outcome getArtist(const Call& c);
Outcome getAlbum(const Call& c);
Outcome getSong(const Call& c);
Outcome getUser(const Call& c);

// Audio and pictures, answered without an envelope.
Outcome stream(const Call& c);
Outcome getCoverArt(const Call& c);

// Lists over the whole catalog, search and playlists.
Outcome getAlbumList(const Call& c);
Outcome getAlbumList2(const Call& c);
Outcome getRandomSongs(const Call& c);
Outcome getSongsByGenre(const Call& c);
Outcome getGenres(const Call& c);
Outcome search3(const Call& c);
Outcome getPlaylists(const Call& c);
Outcome getPlaylist(const Call& c);
Outcome getScanStatus(const Call& c);

// Accepted with fixed, empty answers.
Outcome envelopeOnly(const Call& c);
Outcome getNowPlaying(const Call& c);
Outcome getStarred(const Call& c);
Outcome getStarred2(const Call& c);
Outcome getTopSongs(const Call& c);
Outcome getSimilarSongs(const Call& c);
Outcome getSimilarSongs2(const Call& c);
Outcome getArtistInfo(const Call& c);
Outcome getArtistInfo2(const Call& c);
Outcome getAlbumInfo(const Call& c);
Outcome getOpenSubsonicExtensions(const Call& c);
// Its payload, which the frame answers before looking at credentials.
Object openSubsonicExtensions();

}  // namespace zz::subsonic
