#pragma once
// The catalog-wide lists of the Subsonic API as pure functions of one
// generation and the request's parameters: album lists, song filters by
// genre and year, genres, and search terms.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/model.h"
#include "subsonic/failure.h"
#include "subsonic/params.h"
#include "subsonic/value.h"

namespace zz::subsonic {

struct YearRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool set = false;
};

// fromYear and toYear: both absent gives a range that is not set; one alone
// or one that is not a decimal integer is a failure.
std::expected<YearRange, subFailure> yearRange(const Params& q);
// True when `year` lies between `from` and `to`, both included, in either order.
bool between(std::int64_t year, std::int64_t from, std::int64_t to);

// True when one of the genres of `value` equals `want` ignoring case.
bool hasGenre(std::string_view value, std::string_view want);
bool albumHasGenre(const library::Album& a, std::string_view genre);

// The albums of the list `type` in their order, before paging: a list of
// its own pointing into `s`, which it orders without touching `s`.
std::expected<std::vector<const library::Album*>, subFailure> albumList(const library::Snapshot& s,
                                                                        const Params& q);
// The songs of `s` in path order that match `genre` and the year range.
std::expected<std::vector<library::SongPtr>, subFailure> filteredSongs(const library::Snapshot& s,
                                                                       const Params& q);
// A uniform random order from a source shared by all requests.
template <class T>
void shuffle(std::vector<T>& items);

// The genre maps of `s`: value, songCount, albumCount, by lower-cased name.
List genres(const library::Snapshot& s);

// The lower-cased words of a search query without its outer quotation marks.
std::vector<std::string> searchTerms(std::string_view query);

}  // namespace zz::subsonic
