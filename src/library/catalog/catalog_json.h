#pragma once
// The catalog records as JSON: the storage format of catalog.db and the wire
// format of the web API, as declared in record_fields.h: keys in field order,
// fields marked kOmitEmpty left out for 0, false, "" and empty lists.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "library/catalog/model.h"
#include "util/json_writer.h"

namespace zz::library {

void writeSong(json::Writer& w, const Song& song);
// With `withSongs` false the album goes out with its "song" list left out.
void writeAlbum(json::Writer& w, const Album& album, bool withSongs = true);
void writeFolder(json::Writer& w, const Folder& folder);
void writePlaylist(json::Writer& w, const Playlist& playlist);
void writeStatus(json::Writer& w, const Status& status);

// Takes the next piece of a document; false stops the writing.
using CatalogSink = std::function<bool(std::string_view piece)>;

// The catalog document as stored in catalog.db: playlists (null when
// absent), songs, folders, albums (repeating their songs), scannedAt. It is
// handed to `sink` in pieces of about `piece` bytes, in order, and never
// held whole. False when the sink stopped it.
bool writeCatalog(const Snapshot& snapshot, const CatalogSink& sink,
                  std::size_t piece = std::size_t{1} << 20);

// The same document in one string, for small catalogs and tests.
std::string catalogJSON(const Snapshot& snapshot);

}  // namespace zz::library
