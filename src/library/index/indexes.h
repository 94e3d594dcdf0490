#pragma once
// What the endpoints look up in a catalog generation, derived from it once
// when it is published and held by it: search texts, the folder index, the
// artist list and the album orders.
#include "library/catalog/model.h"
#include "library/index/album_orders.h"
#include "library/index/artist_index.h"
#include "library/index/folder_index.h"
#include "library/index/search_index.h"

namespace zz::library {

struct Indexes {
  explicit Indexes(const Snapshot& s) : search(s), folders(s), artists(s), albumOrders(s) {}

  SearchIndex search;
  FolderIndex folders;
  ArtistIndex artists;
  AlbumOrders albumOrders;
};

// Derives the indexes of `s`, a generation no other task can see yet, and
// stores them in it (Snapshot::Index). When `previous` has indexes made from
// the same records (the same songs, and albums, music folders and playlist
// paths equal, as after a pass over an unchanged tree), `s` shares those.
void deriveIndexes(Snapshot& s, const Snapshot* previous = nullptr);

}  // namespace zz::library
