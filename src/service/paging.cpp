#include "service/paging.h"

#include <charconv>

#include "library/catalog_json.h"

namespace zz::service {

std::int64_t num(const http::FormValues& form, std::string_view key, std::int64_t def,
                 std::int64_t max) {
  std::string_view text = form.get(key);
  // from_chars takes "-" but not "+"; a "+" must be followed by a digit so
  // that "+-1" stays malformed.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return def;
  }
  if (text.empty()) return def;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (ec != std::errc{} || end != text.data() + text.size() || n < 0) return def;
  return std::min(n, max);
}

void playlistResponse(json::Writer& w, const library::Snapshot& s, const library::Playlist& p,
                      bool entries) {
  w.beginObject();
  w.member("changed", formatUTC(p.Changed));
  w.member("coverArt", p.CoverArt);
  w.member("created", formatUTC(p.Created));
  w.member("duration", p.Duration);
  if (entries) {
    w.key("entry").beginArray();
    for (const auto& id : p.SongIDs)
      if (auto it = s.ByID.find(id); it != s.ByID.end() && it->second)
        library::writeSong(w, *it->second);
    w.endArray();
  }
  w.member("id", p.ID);
  w.member("missingCount", p.MissingCount);
  w.member("name", p.Name);
  w.member("public", false);
  w.member("readError", p.Error);
  w.member("songCount", p.SongCount);
  w.member("zerezOdizePath", p.Path);
  w.endObject();
}

}  // namespace zz::service
