#include "library/catalog/catalog_json.h"

#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "library/catalog/record_fields.h"

namespace zz::library {
namespace {

// Where each song's text already stands in the document, so that the albums
// repeat it instead of writing it again.
using Written = std::unordered_map<const Song*, std::pair<std::size_t, std::size_t>>;

// The document runs to a hundred megabytes, so its records are written
// straight into the text, member by member with their keys already quoted
// (record_fields.h), rather than through the general writer.
class Appender {
 public:
  explicit Appender(std::string& out, bool albumSongs = true)
      : out_(out), albumSongs_(albumSongs) {}

  template <class Rec>
  void record(const Rec& r) {
    out_ += '{';
    bool first = true;
    forEachField<Rec>([&](const auto& f) {
      if (f.omitted(r) || !wanted(f)) return;
      if (!first) out_ += ',';
      first = false;
      out_ += f.key();
      value(f.of(r));
    });
    out_ += '}';
  }

  void value(const std::string& s) { json::appendString(out_, s); }
  void value(const Text& s) { json::appendString(out_, s.view()); }
  void value(std::int64_t n) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
  }
  void value(bool b) { out_ += b ? "true" : "false"; }
  void value(const Time& t) { json::appendString(out_, formatUTC(t)); }
  void value(const SongPtr& s) {
    if (auto it = written_.find(s.get()); it != written_.end()) {
      out_.append(out_, it->second.first, it->second.second);
      return;
    }
    record(*s);
  }
  template <class T>
  void value(const std::vector<T>& items) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      value(items[i]);
    }
    out_ += ']';
  }
  template <class T>
  void value(const std::shared_ptr<T>& items) {
    value(*items);
  }
  template <class T>
  void value(const Shared<T>& items) {
    value(items.get());
  }
  // The stored document: the songs go first, and the albums repeat them.
  void document(const Snapshot& snap);

  void value(const Album& a) { record(a); }
  void value(const Folder& f) { record(f); }
  void value(const Playlist& p) { record(p); }
  void value(const std::optional<std::vector<Playlist>>& list) {
    if (list)
      value(*list);
    else
      out_ += "null";
  }

 private:
  // An album's songs are left out on request.
  template <class F>
  bool wanted(const F&) const {
    if constexpr (std::is_same_v<typename F::Record, Album> &&
                  std::is_same_v<typename F::Type, std::vector<SongPtr>>)
      return albumSongs_;
    return true;
  }

  void songs(const Snapshot& snap);

  std::string& out_;
  bool albumSongs_;
  Written written_;
};

// A fresh region of a hundred megabytes costs one fault per 4 KiB page as
// it is first written, which on a virtual machine outweighs the writing
// itself; huge pages take one per 2 MiB. Only advice: without them nothing
// changes.
void reserveLarge(std::string& out, std::size_t size) {
  if (size <= out.capacity()) return;
  out.reserve(size);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  auto end = begin + out.capacity();
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Songs written before the space for the whole document is set aside, to
// learn their average size.
constexpr std::size_t kSampleSongs = 256;

void Appender::document(const Snapshot& snap) {
  out_ += '{';
  bool first = true;
  forEachField<Snapshot>([&](const auto& f) {
    if (!first) out_ += ',';
    first = false;
    out_ += f.key();
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::Type,
                                 std::vector<SongPtr>>)
      songs(snap);
    else
      value(f.of(snap));
  });
  out_ += '}';
}

void Appender::songs(const Snapshot& snap) {
  out_ += '[';
  written_.reserve(snap.Songs.size());
  const std::size_t songsStart = out_.size();
  for (std::size_t i = 0; i < snap.Songs.size(); ++i) {
    if (i == kSampleSongs) {
      // Every song appears twice (in "songs" and in its album); growing the
      // text step by step would copy it over and over. Space set aside but
      // never written costs nothing, so the guess is generous.
      std::size_t perSong = (out_.size() - songsStart) / i * 5 / 4 + 16;
      reserveLarge(out_, out_.size() + 2 * perSong * (snap.Songs.size() - i) + perSong * i +
                             256 * snap.Folders.size() + 512 * snap.Albums.size() + 4096);
    }
    if (i) out_ += ',';
    std::size_t at = out_.size();
    record(*snap.Songs[i]);
    written_.try_emplace(snap.Songs[i].get(), at, out_.size() - at);
  }
  out_ += ']';
  // The albums repeat the songs; should the guess have fallen short, this is
  // the last chance to grow the text in one step.
  const std::size_t songsBytes = out_.size() - songsStart;
  reserveLarge(
      out_, out_.size() + songsBytes + 256 * snap.Folders.size() + 512 * snap.Albums.size() + 4096);
}

}  // namespace

void writeSong(json::Writer& w, const Song& song) {
  Appender(w.rawValue()).record(song);
}

void writeAlbum(json::Writer& w, const Album& album, bool withSongs) {
  Appender(w.rawValue(), withSongs).record(album);
}

void writeFolder(json::Writer& w, const Folder& folder) {
  Appender(w.rawValue()).record(folder);
}

void writePlaylist(json::Writer& w, const Playlist& playlist) {
  Appender(w.rawValue()).record(playlist);
}

void writeStatus(json::Writer& w, const Status& status) {
  Appender(w.rawValue()).record(status);
}

std::string catalogJSON(const Snapshot& snapshot) {
  std::string out;
  Appender(out).document(snapshot);
  return out;
}

}  // namespace zz::library
