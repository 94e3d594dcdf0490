/*
 * Implements the list-style endpoints over the one catalog snapshot a Call carries: album lists,
 * random songs, songs by genre, genres, search and playlists. Each builds a full list, through
 * lists.h or the search index, and then cuts a page with service::page. The offset and size
 * parameters are read with num, which is given a default and a limit. The page becomes views,
 * wrapped in nested payload maps. A failure from a list builder is passed on unchanged.
 * getPlaylist alone answers through subPiecewise with a written envelope, not a payload.
 */
#include <algorithm>
#include <iterator>
#include <numeric>
#include <span>

#include "library/index/indexes.h"
#include "service/handler.h"
#include "service/paging.h"
#include "subsonic/endpoints.h"
#include "subsonic/envelope.h"
#include "subsonic/lists.h"
#include "subsonic/timestamp.h"
#include "subsonic/views.h"

namespace zz::subsonic {
namespace {

using service::kMaxOffset;
using service::kMaxPageSize;
using service::num;

// The albums of one album list page as directory entries.
List albumFolders(const library::Snapshot& g, std::span<const library::Album* const> albums) {
  List out;
  out.reserve(albums.size());
  for (const auto* album : albums) {
    const library::Album& a = *album;
    // The duration is summed over the album's songs on every call; it is not stored on the album.
    std::int64_t duration = 0;
    for (const auto& s : a.Songs) duration += s->Duration;
    Object o;
    o.set("id", a.ID);
    // Every album is listed as a child of the root folder.
    o.set("parent", kRootFolderID);
    o.set("isDir", true);
    o.set("title", a.Name);
    o.set("album", a.Name);
    o.set("artist", a.Artist);
    // Borrows the artist's identifier from the index when the name is listed there, or builds one
    // from the name.
    o.set("artistId", artistIDOf(g, a.Artist));
    o.set("year", a.Year);
    o.set("genre", a.Genre);
    o.set("coverArt", a.CoverArt);
    o.set("songCount", a.SongCount);
    o.set("duration", duration);
    o.set("created", timestamp(a.Modified));
    out.push_back(std::move(o));
  }
  return out;
}

List subAlbumList(const library::Snapshot& g, std::span<const library::Album* const> albums) {
  List out;
  out.reserve(albums.size());
  for (const auto* a : albums) out.push_back(newSubAlbum(g, *a));
  return out;
}

List songViews(const library::Snapshot& g, std::span<const library::SongPtr> songs) {
  List out;
  for (const auto& s : songs) out.push_back(newSubSong(g, *s));
  return out;
}

// The page of the request's album list, or its failure.
std::expected<std::vector<const library::Album*>, subFailure> pagedAlbums(const Call& c) {
  // An unknown list type, a missing genre or an incomplete year range fails here, before any
  // paging.
  auto list = albumList(c.snapshot, c.params);
  if (!list) return std::unexpected(std::move(list.error()));
  // Offset defaults to 0 and page size to 10, each with its own upper limit.
  auto page = service::page(*list, num(c.params.form(), "offset", 0, kMaxOffset),
                            num(c.params.form(), "size", 10, kMaxPageSize));
  // The page is copied into a vector of its own, so the result does not refer to the local list.
  return std::vector<const library::Album*>(page.begin(), page.end());
}

// Positions of the records of `column` whose text holds every term; all of
// them when there are no terms.
std::vector<std::size_t> holdingAll(const library::TextColumn& column,
                                    const std::vector<std::string>& terms) {
  std::vector<std::size_t> hits;
  // An empty query, or one of only spaces or quotes, has no terms and matches every record:
  // positions 0 to size-1.
  if (terms.empty()) {
    hits.resize(column.size());
    std::iota(hits.begin(), hits.end(), std::size_t{0});
    return hits;
  }
  // set_intersection needs find to return positions in ascending order. The loop stops as soon as
  // no position is left. Example: "a" at {1,4,7} and "b" at {4,7,9} give {4,7}.
  hits = column.find(terms.front());
  for (std::size_t i = 1; i < terms.size() && !hits.empty(); ++i) {
    std::vector<std::size_t> both;
    std::ranges::set_intersection(hits, column.find(terms[i]), std::back_inserter(both));
    hits = std::move(both);
  }
  return hits;
}

}  // namespace

Outcome getAlbumList(const Call& c) {
  auto albums = pagedAlbums(c);
  if (!albums) return std::unexpected(std::move(albums.error()));
  // The first album list answers folder-style entries (isDir, parent root); getAlbumList2 below
  // answers newSubAlbum records of the same page.
  return payload("albumList", payload("album", albumFolders(c.snapshot, *albums)));
}

Outcome getAlbumList2(const Call& c) {
  auto albums = pagedAlbums(c);
  if (!albums) return std::unexpected(std::move(albums.error()));
  return payload("albumList2", payload("album", subAlbumList(c.snapshot, *albums)));
}

Outcome getRandomSongs(const Call& c) {
  auto songs = filteredSongs(c.snapshot, c.params);
  if (!songs) return std::unexpected(std::move(songs.error()));
  // The whole filtered list is shuffled, then its first `size` songs are taken; offset is always 0
  // here.
  shuffle(*songs);
  auto page = service::page(*songs, 0, num(c.params.form(), "size", 10, kMaxPageSize));
  return payload("randomSongs", payload("song", songViews(c.snapshot, page)));
}

Outcome getSongsByGenre(const Call& c) {
  auto songs = filteredSongs(c.snapshot, c.params);
  if (!songs) return std::unexpected(std::move(songs.error()));
  // This endpoint names its page size "count", not "size".
  auto page = service::page(*songs, num(c.params.form(), "offset", 0, kMaxOffset),
                            num(c.params.form(), "count", 10, kMaxPageSize));
  return payload("songsByGenre", payload("song", songViews(c.snapshot, page)));
}

Outcome getGenres(const Call& c) {
  return payload("genres", payload("genre", genres(c.snapshot)));
}

Outcome search3(const Call& c) {
  const auto terms = searchTerms(c.params.text("query"));
  const auto& form = c.params.form();
  // The generation's lower-cased song and album texts (the same joined fields
  // the web search uses) and its artist list with the lower-cased names.
  const library::Indexes& index = *c.snapshot.Index;

  // Positions of the matches; only the page is looked up.
  const auto songs = holdingAll(index.search.songs, terms);
  const auto albums = holdingAll(index.search.albums, terms);
  const auto found = holdingAll(index.artists.names(), terms);

  Object result;
  List songList;
  // Songs, albums and artists each have their own offset and count parameters; each count defaults
  // to 20.
  for (std::size_t i : service::page(songs, num(form, "songOffset", 0, kMaxOffset),
                                     num(form, "songCount", 20, kMaxPageSize)))
    songList.push_back(newSubSong(c.snapshot, *c.snapshot.Songs[i]));
  result.set("song", std::move(songList));
  List albumViews;
  for (std::size_t i : service::page(albums, num(form, "albumOffset", 0, kMaxOffset),
                                     num(form, "albumCount", 20, kMaxPageSize)))
    albumViews.push_back(newSubAlbum(c.snapshot, c.snapshot.Albums[i]));
  result.set("album", std::move(albumViews));
  List artistViews;
  for (std::size_t i : service::page(found, num(form, "artistOffset", 0, kMaxOffset),
                                     num(form, "artistCount", 20, kMaxPageSize)))
    artistViews.push_back(artistRecord(index.artists.artists()[i]));
  result.set("artist", std::move(artistViews));
  return payload("searchResult3", std::move(result));
}

Outcome getPlaylists(const Call& c) {
  List out;
  // A snapshot without playlists answers an empty list rather than a failure.
  if (c.snapshot.Playlists) {
    out.reserve(c.snapshot.Playlists->size());
    for (const auto& p : *c.snapshot.Playlists) out.push_back(playlistView(p));
  }
  return payload("playlists", payload("playlist", std::move(out)));
}

Outcome getPlaylist(const Call& c) {
  const std::string_view id = c.params.text("id");
  if (c.snapshot.Playlists) {
    for (const auto& p : *c.snapshot.Playlists) {
      // Playlists are scanned in order, and the first one with a matching ID answers.
      if (p.ID != id) continue;
      Object playlist = playlistView(p);
      List entries;
      for (const auto& songID : p.SongIDs)
        if (auto song = c.snapshot.ByID.find(songID))
          entries.push_back(newSubSong(c.snapshot, *song));
      playlist.set("entry", std::move(entries));
      // A playlist may name a song any number of times: its answer is
      // written as it is sent, never whole.
      return subPiecewise(Envelope{c.handler.version, c.params.text("f")},
                          payload("playlist", std::move(playlist)), c.generation);
    }
  }
  // No playlist carries the id; the id itself was already required before dispatch.
  return std::unexpected(failure(kNotFound, kPlaylistNotFound));
}

}  // namespace zz::subsonic
