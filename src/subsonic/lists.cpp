/*
 * Builds the catalog-wide lists of one snapshot: album lists by type, songs filtered by genre and
 * year, genre counts and search terms. albumList and filteredSongs share the year-range and genre
 * checks. Shuffling draws from a per-thread random engine. Bad parameters come back as a
 * subFailure for the endpoint to return.
 */
#include "subsonic/lists.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "library/catalog/genre.h"
#include "library/index/indexes.h"
#include "util/utf8.h"

namespace zz::subsonic {
namespace {

std::mt19937_64& randomSource() {
  // One engine per thread, each seeded by the platform: requests never share
  // state and get independent orders.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return engine;
}

// Counts as space the ASCII whitespace, U+0085 and U+00A0, and above U+00FF any code point of
// category Zs.
bool isSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
  }
  return cp > 0xFF && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

template <class T>
void shuffle(std::vector<T>& items) {
  // std::shuffle gives every order of the items the same chance.
  std::shuffle(items.begin(), items.end(), randomSource());
}
// The template is defined only in this file, so only these two element types can be shuffled from
// elsewhere.
template void shuffle(std::vector<const library::Album*>&);
template void shuffle(std::vector<library::SongPtr>&);

std::expected<YearRange, subFailure> yearRange(const Params& q) {
  auto from = q.get("fromYear");
  auto to = q.get("toYear");
  // Neither year present is not a failure: the range simply stays unset.
  if (!from && !to) return YearRange{};
  // An empty value counts as absent through Params::get, so "fromYear=&toYear=2000" fails like a
  // missing fromYear.
  auto fromValue = from ? decimal(*from) : std::nullopt;
  auto toValue = to ? decimal(*to) : std::nullopt;
  // Example: fromYear=1990 alone fails, and so does fromYear=199x, which decimal rejects.
  if (!fromValue || !toValue) return std::unexpected(failure(kMissingParameter, kBothYears));
  return YearRange{*fromValue, *toValue, true};
}

bool between(std::int64_t year, std::int64_t from, std::int64_t to) {
  // The order of the bounds does not matter: between(1995, 2000, 1990) is true.
  return year >= std::min(from, to) && year <= std::max(from, to);
}

bool hasGenre(std::string_view value, std::string_view want) {
  // The wanted genre is lower-cased once; each genre that library::Genres splits from `value` is
  // lower-cased and compared to it.
  const std::string wanted = utf8::toLower(want);
  for (const auto& g : library::Genres(value))
    if (utf8::toLower(g) == wanted) return true;
  return false;
}

bool albumHasGenre(const library::Album& a, std::string_view genre) {
  // An album matches when any one of its songs carries the genre.
  return std::any_of(a.Songs.begin(), a.Songs.end(),
                     [&](const library::SongPtr& s) { return hasGenre(s->Genre, genre); });
}

std::expected<std::vector<const library::Album*>, subFailure> albumList(const library::Snapshot& s,
                                                                        const Params& q) {
  // Pointers, not copies: copying every album copies its song list too.
  std::vector<const library::Album*> list;
  list.reserve(s.Albums.size());
  for (const auto& a : s.Albums) list.push_back(&a);
  const std::string_view type = q.text("type");
  // An empty type or alphabeticalByName answers the albums in the order the snapshot holds them.
  if (type.empty() || type == "alphabeticalByName") return list;
  const library::AlbumOrders& orders = s.Index->albumOrders;
  // Turns an index order, a list of positions into s.Albums, into album pointers in that order.
  auto inOrder = [&](const std::vector<std::uint32_t>& order) {
    std::vector<const library::Album*> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) out.push_back(&s.Albums[i]);
    return out;
  };
  if (type == "alphabeticalByArtist") return inOrder(orders.byArtist);
  if (type == "newest") return inOrder(orders.newest);
  if (type == "random") {
    shuffle(list);
    return list;
  }
  if (type == "byYear") {
    auto range = yearRange(q);
    // byYear needs a set range; with both years absent it fails just as it does with one of them
    // missing.
    if (!range || !range->set) return std::unexpected(failure(kMissingParameter, kBothYears));
    // Earliest first, or latest first when the range runs backwards; albums
    // of one year in catalog order.
    auto byYear = inOrder(range->to >= range->from ? orders.byYear : orders.byYearDescending);
    // Filtering comes after ordering. Example: fromYear=2000, toYear=1990 uses the descending
    // order and keeps the years 1990 to 2000.
    std::erase_if(
        byYear, [&](const library::Album* a) { return !between(a->Year, range->from, range->to); });
    return byYear;
  }
  if (type == "byGenre") {
    auto genre = q.get("genre");
    if (!genre) return std::unexpected(failure(kMissingParameter, kMissingGenre));
    std::erase_if(list, [&](const library::Album* a) { return !albumHasGenre(*a, *genre); });
    return list;
  }
  // These list types are answered with an empty list, not a failure.
  if (type == "recent" || type == "frequent" || type == "highest" || type == "starred")
    return std::vector<const library::Album*>{};
  // Any other type name fails.
  return std::unexpected(failure(kGeneric, kUnknownListType));
}

std::expected<std::vector<library::SongPtr>, subFailure> filteredSongs(const library::Snapshot& s,
                                                                       const Params& q) {
  // A bad year range fails the whole request; an empty genre applies no genre filter.
  auto range = yearRange(q);
  if (!range) return std::unexpected(std::move(range.error()));
  const std::string_view genre = q.text("genre");
  std::vector<library::SongPtr> out;
  for (const auto& song : s.Songs) {
    if (!genre.empty() && !hasGenre(song->Genre, genre)) continue;
    if (range->set && !between(song->Year, range->from, range->to)) continue;
    out.push_back(song);
  }
  return out;
}

List genres(const library::Snapshot& s) {
  struct count {
    std::string name;
    std::int64_t songs = 0;
    std::int64_t albums = 0;
    std::set<std::string_view> albumIDs;  // views into the generation's songs
  };
  std::map<std::string, count> counts;  // by lower-cased name, which is the sort order
  for (const auto& song : s.Songs) {
    for (auto& g : library::Genres(song->Genre)) {
      // Genres are keyed by their lower-cased name, and the first spelling seen becomes the shown
      // name: "Rock" then "rock" give one entry "Rock" with songCount 2.
      auto [it, fresh] = counts.try_emplace(utf8::toLower(g));
      count& c = it->second;
      if (fresh) c.name = std::move(g);
      ++c.songs;
      // An album is counted once for a genre, however many of its songs carry it.
      if (c.albumIDs.insert(song->AlbumID).second) ++c.albums;
    }
  }
  List out;
  // The std::map is walked in byte order of the lower-cased keys, which sets the order of the
  // answer.
  for (const auto& [key, c] : counts) {
    Object o;
    o.set("value", c.name);
    o.set("songCount", c.songs);
    o.set("albumCount", c.albums);
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<std::string> searchTerms(std::string_view query) {
  while (query.starts_with('"')) query.remove_prefix(1);
  while (query.ends_with('"')) query.remove_suffix(1);
  const std::string lower = utf8::toLower(query);
  std::vector<std::string> terms;
  std::string word;
  std::size_t i = 0;
  while (i < lower.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(lower.data() + i),
                              static_cast<utf8proc_ssize_t>(lower.size() - i), &cp);
    // A byte that is not valid UTF-8 advances by one and is kept inside the current word rather
    // than dropped.
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    // Runs of spaces only end words and never yield empty terms: "  Foo  Bar" gives {"foo",
    // "bar"}.
    if (n > 0 && isSpace(cp)) {
      if (!word.empty()) terms.push_back(std::move(word));
      word.clear();
    } else {
      word.append(lower, i, len);
    }
    i += len;
  }
  if (!word.empty()) terms.push_back(std::move(word));
  return terms;
}

}  // namespace zz::subsonic
