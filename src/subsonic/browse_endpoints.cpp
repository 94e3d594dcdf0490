/*
 * Implements the Subsonic browsing endpoints, each turning the request's snapshot and parameters
 * into a payload or a not-found failure. They share a single folder numbered 1, which
 * getMusicFolders names and getUser grants. Lookups go through the snapshot's indexes, except
 * getAlbum, which scans the album list.
 */
#include "library/index/indexes.h"
#include "subsonic/endpoints.h"
#include "subsonic/views.h"

namespace zz::subsonic {

Outcome ping(const Call&) {
  return Object{};
}

Outcome getMusicFolders(const Call&) {
  Object folder;
  folder.set("id", 1);
  folder.set("name", kCollectionName);
  return payload("musicFolders", payload("musicFolder", List{std::move(folder)}));
}

Outcome getIndexes(const Call& c) {
  // ifModifiedSince is passed on as the optional raw parameter, so folderIndexes decides what an
  // absent value means.
  return payload("indexes", folderIndexes(c.snapshot, c.snapshot.Index->folders,
                                          c.params.get("ifModifiedSince")));
}

Outcome getMusicDirectory(const Call& c) {
  auto dir = musicDirectory(c.snapshot, c.snapshot.Index->folders, c.params.text("id"));
  if (!dir) return std::unexpected(failure(kNotFound, kFolderNotFound));
  return payload("directory", std::move(*dir));
}

Outcome getArtists(const Call& c) {
  Object o;
  o.set("ignoredArticles", "");
  o.set("index", indexedArtists(c.snapshot.Index->artists.artists()));
  return payload("artists", std::move(o));
}

Outcome getArtist(const Call& c) {
  auto artist = artistWithAlbums(c.snapshot, c.params.text("id"));
  if (!artist) return std::unexpected(failure(kNotFound, kArtistNotFound));
  return payload("artist", std::move(*artist));
}

Outcome getAlbum(const Call& c) {
  const std::string_view id = c.params.text("id");
  // This is a linear scan by ID, so its cost grows with the album count; the first album whose ID
  // matches wins.
  for (const auto& a : c.snapshot.Albums) {
    if (a.ID != id) continue;
    return payload("album", newSubAlbum(c.snapshot, a, true));
  }
  return std::unexpected(failure(kNotFound, kAlbumNotFound));
}

Outcome getSong(const Call& c) {
  auto song = c.snapshot.ByID.find(c.params.text("id"));
  if (!song) return std::unexpected(failure(kNotFound, kSongNotFound));
  return payload("song", newSubSong(c.snapshot, *song));
}

Outcome getUser(const Call& c) {
  const std::string_view caller = c.params.text("u");
  // Without a username parameter, the caller asks about itself; asking about anyone else fails
  // with kNotAuthorised.
  const std::string_view asked = c.params.get("username").value_or(caller);
  if (asked != caller) return std::unexpected(failure(kNotAuthorised, kOtherUser));
  Object user;
  user.set("username", asked);
  // Every role in this list is reported false; only download, cover art and stream are then set
  // true.
  for (std::string_view role :
       {"scrobblingEnabled", "adminRole", "settingsRole", "uploadRole", "playlistRole",
        "commentRole", "podcastRole", "jukeboxRole", "shareRole", "videoConversionRole"})
    user.set(role, false);
  for (std::string_view role : {"downloadRole", "coverArtRole", "streamRole"}) user.set(role, true);
  // The single folder, matching the id 1 that getMusicFolders announces.
  user.set("folder", List{1});
  return payload("user", std::move(user));
}

}  // namespace zz::subsonic
