// The playlist map of the web API, from the playlist's field declaration.
#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/catalog/catalog_json.h"
#include "library/catalog/record_fields.h"
#include "webapi/browse.h"

namespace zz::webapi::browse {
namespace {

using library::Playlist;
using library::Snapshot;

// One member of the map: its key, and how its value is written.
struct Member {
  std::string_view key;
  void (*write)(json::Writer& w, const Snapshot& s, const Playlist& p);
};

void value(json::Writer& w, const std::string& text) {
  w.value(text);
}
void value(json::Writer& w, std::int64_t n) {
  w.value(n);
}
void value(json::Writer& w, const Time& t) {
  w.value(formatUTC(t));
}

template <std::size_t I>
void field(json::Writer& w, const Snapshot&, const Playlist& p) {
  value(w, std::get<I>(library::Fields<Playlist>::list).of(p));
}

// The songs its SongIDs name in `s`, in list order, repetitions kept,
// unknown ones skipped.
void entries(json::Writer& w, const Snapshot& s, const Playlist& p) {
  w.beginArray();
  for (const auto& id : p.SongIDs)
    if (auto song = s.ByID.find(id)) library::writeSong(w, *song);
  w.endArray();
}

void notPublic(json::Writer& w, const Snapshot&, const Playlist&) {
  w.value(false);
}

// Every field but the song list, "entry" and "public", in byte order of
// their keys.
const std::vector<Member>& members() {
  static const std::vector<Member> all = [] {
    std::vector<Member> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto add = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        constexpr const auto& f = std::get<J>(library::Fields<Playlist>::list);
        using T = typename std::remove_cvref_t<decltype(f)>::Type;
        if constexpr (!std::is_same_v<T, std::vector<std::string>>)
          out.push_back(Member{f.name(), field<J>});
      };
      (add(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<library::kFieldCount<Playlist>>{});
    out.push_back(Member{"entry", entries});
    out.push_back(Member{"public", notPublic});
    std::sort(out.begin(), out.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    return out;
  }();
  return all;
}

}  // namespace

void writePlaylistMap(json::Writer& w, const Snapshot& s, const Playlist& p, bool withEntries) {
  w.beginObject();
  for (const Member& m : members()) {
    if (m.key == "entry" && !withEntries) continue;
    w.key(m.key);
    m.write(w, s, p);
  }
  w.endObject();
}

}  // namespace zz::webapi::browse
