/*
 * Maps Subsonic endpoint names to handler functions through a constant table that is searched
 * linearly. Some names share a function: download uses stream, getAlbumInfo2 uses getAlbumInfo,
 * and getPlayQueue and scrobble answer an empty envelope.
 */
#include "subsonic/dispatch.h"

#include <utility>

#include "subsonic/endpoints.h"

namespace zz::subsonic {
namespace {

constexpr std::pair<std::string_view, Endpoint> kEndpoints[] = {
    {"ping", ping},
    {"getMusicFolders", getMusicFolders},
    {"getIndexes", getIndexes},
    {"getMusicDirectory", getMusicDirectory},
    {"getArtists", getArtists},
    {"getArtist", getArtist},
    {"getAlbum", getAlbum},
    {"getSong", getSong},
    {"getUser", getUser},
    {"stream", stream},
    {"download", stream},
    {"getCoverArt", getCoverArt},
    {"getAlbumList", getAlbumList},
    {"getAlbumList2", getAlbumList2},
    {"getRandomSongs", getRandomSongs},
    {"getSongsByGenre", getSongsByGenre},
    {"getGenres", getGenres},
    {"search3", search3},
    {"getPlaylists", getPlaylists},
    {"getPlaylist", getPlaylist},
    {"getScanStatus", getScanStatus},
    {"getStarred", getStarred},
    {"getStarred2", getStarred2},
    {"getNowPlaying", getNowPlaying},
    {"getPlayQueue", envelopeOnly},
    {"scrobble", envelopeOnly},
    {"getTopSongs", getTopSongs},
    {"getSimilarSongs", getSimilarSongs},
    {"getSimilarSongs2", getSimilarSongs2},
    {"getArtistInfo", getArtistInfo},
    {"getArtistInfo2", getArtistInfo2},
    {"getAlbumInfo", getAlbumInfo},
    {"getAlbumInfo2", getAlbumInfo},
    {"getOpenSubsonicExtensions", getOpenSubsonicExtensions},
};
// Counts the entries, so adding or removing an endpoint means changing this number, or the build
// fails.
static_assert(std::size(kEndpoints) == 34);

}  // namespace

Endpoint findEndpoint(std::string_view name) {
  for (const auto& [known, fn] : kEndpoints)
    if (known == name) return fn;
  return nullptr;
}

}  // namespace zz::subsonic
