#include "library/catalog/catalog_json.h"

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "library/catalog/record_fields.h"

namespace zz::library {
namespace {

// The document runs to a hundred megabytes, so its records are written
// straight into the text, member by member with their keys already quoted
// (record_fields.h), rather than through the general writer. With a sink,
// the text is handed over in pieces as it grows, never held whole.
class Appender {
 public:
  explicit Appender(std::string& out, bool albumSongs = true)
      : out_(out), albumSongs_(albumSongs) {}
  Appender(std::string& out, const CatalogSink& sink, std::size_t piece)
      : out_(out), albumSongs_(true), sink_(&sink), piece_(piece) {}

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
  void value(const SongPtr& s) { record(*s); }
  template <class T>
  void value(const std::vector<T>& items) {
    out_ += '[';
    for (std::size_t i = 0; i < items.size() && ok_; ++i) {
      if (i) out_ += ',';
      value(items[i]);
      if (sink_ && out_.size() >= piece_) flush();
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
  // The stored document: the songs, then the albums repeating them.
  void document(const Snapshot& snap);
  // Hands the rest of the text to the sink; false once the sink refused.
  bool finish() {
    if (sink_ && !out_.empty()) flush();
    return ok_;
  }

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

  void flush() {
    if (ok_) ok_ = (*sink_)(out_);
    out_.clear();
  }

  std::string& out_;
  bool albumSongs_;
  const CatalogSink* sink_ = nullptr;
  std::size_t piece_ = 0;
  bool ok_ = true;
};

void Appender::document(const Snapshot& snap) {
  out_ += '{';
  bool first = true;
  forEachField<Snapshot>([&](const auto& f) {
    if (!first) out_ += ',';
    first = false;
    out_ += f.key();
    value(f.of(snap));
  });
  out_ += '}';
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

bool writeCatalog(const Snapshot& snapshot, const CatalogSink& sink, std::size_t piece) {
  std::string buffer;
  buffer.reserve(piece + piece / 4);
  Appender out(buffer, sink, piece);
  out.document(snapshot);
  return out.finish();
}

std::string catalogJSON(const Snapshot& snapshot) {
  std::string out;
  Appender(out).document(snapshot);
  return out;
}

}  // namespace zz::library
