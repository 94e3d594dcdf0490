/*
 * Builds the artist list of a snapshot. One pass over the albums and their songs counts the albums
 * each distinct name appears on and picks a cover for it. The names are then sorted and stored
 * three ways: as Artist records, as a TextColumn of lower-cased names and as a map from exact name
 * to position.
 */
#include "library/index/artist_index.h"

#include <algorithm>

#include "library/catalog/id.h"
#include "util/utf8.h"

namespace zz::library {

ArtistIndex::ArtistIndex(const Snapshot& s) {
  struct Entry {
    std::string cover;
    std::string_view album;  // the album last counted
    std::int64_t count = 0;
  };
  std::vector<std::string_view> order;  // names in first-seen order
  // The keys are views into the snapshot's strings.
  std::unordered_map<std::string_view, Entry> entries;
  // An album counts once for each run of its songs under one artist: the
  // album's own artist, then its songs in order.
  auto add = [&](std::string_view name, std::string_view album, std::string_view cover) {
    auto [it, fresh] = entries.try_emplace(name);
    if (fresh) order.push_back(name);
    Entry& e = it->second;
    // Albums are visited one at a time, so each album adds at most one to an artist, e.g. an album
    // by X with songs by X, Y and X adds 1 to X and 1 to Y.
    if (e.album != album) {
      e.album = album;
      ++e.count;
    }
    // The first non-empty cover wins, and an album's cover is offered before its songs' covers.
    if (e.cover.empty()) e.cover = cover;
  };
  for (const auto& a : s.Albums) {
    add(a.Artist, a.ID, a.CoverArt);
    for (const auto& song : a.Songs) add(song->Artist, a.ID, song->CoverArt);
  }

  struct Keyed {
    std::string lower;
    Artist artist;
  };
  std::vector<Keyed> sorted;
  sorted.reserve(order.size());
  for (std::string_view name : order) {
    Entry& e = entries.at(name);
    sorted.push_back({utf8::toLower(name),
                      Artist{ID("artist", name), std::string(name), std::move(e.cover), e.count}});
  }
  // Ties on the lower-cased name, e.g. "ABBA" and "Abba", are broken by the exact name, so the
  // unstable sort still gives one fixed order.
  std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.artist.Name < b.artist.Name;
  });
  artists_.reserve(sorted.size());
  names_.reserve(sorted.size(), 0);
  byName_.reserve(sorted.size());
  for (auto& k : sorted) {
    names_.add(k.lower);
    // The position is taken before the push_back, so it is the new artist's index in artists_.
    byName_.emplace(k.artist.Name, artists_.size());
    artists_.push_back(std::move(k.artist));
  }
}

const Artist* ArtistIndex::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &artists_[it->second];
}

}  // namespace zz::library
