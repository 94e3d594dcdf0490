#include "library/catalog/catalog_read.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/catalog/record_fields.h"
#include "library/catalog/song_block.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

namespace bj = boost::json;
using ErrorCode = bj::error_code;

// What the next value of the document is for.
enum class Kind : std::uint8_t {
  Skip,      // an unknown member: any value, ignored
  Document,  // the whole document: the generation, or null
  // Members of a record.
  Text,
  SongText,  // kept in the arena of the songs' block
  Integer,
  Boolean,
  Instant,
  SongList,
  CheckedSongList,  // an album's songs: checked, not kept
  AlbumList,
  FolderList,
  MaybePlaylistList,  // null leaves the generation without a playlist list
  TextList,
  // Items of a list.
  SongItem,
  CheckedSongItem,
  AlbumItem,
  FolderItem,
  PlaylistItem,
  TextItem,
};

struct Field {
  std::string_view key;  // lower case
  Kind kind;
  void* (*at)(void* record);  // the member within the record
};

struct Table {
  std::string_view what;
  std::vector<Field> fields;  // in the order the writer puts them
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string> keys;  // the lower-case names the fields view
};

// How a member of type T of record Rec is read.
template <class Rec, class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return Kind::Text;
  else if constexpr (std::is_same_v<T, library::Text>)
    return Kind::SongText;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return Kind::Integer;
  else if constexpr (std::is_same_v<T, bool>)
    return Kind::Boolean;
  else if constexpr (std::is_same_v<T, Time>)
    return Kind::Instant;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return Kind::TextList;
  // build() derives every album from the generation's songs.
  else if constexpr (std::is_same_v<T, std::vector<SongPtr>>)
    return std::is_same_v<Rec, Album> ? Kind::CheckedSongList : Kind::SongList;
  else if constexpr (std::is_same_v<T, Shared<std::vector<Album>>>)
    return Kind::AlbumList;
  else if constexpr (std::is_same_v<T, std::vector<Folder>>)
    return Kind::FolderList;
  else {
    static_assert(std::is_same_v<T, std::optional<std::vector<Playlist>>>);
    return Kind::MaybePlaylistList;
  }
}

template <class Rec, std::size_t I>
void* memberAt(void* record) {
  constexpr auto& f = std::get<I>(Fields<Rec>::list);
  auto& member = static_cast<Rec*>(record)->*f.member;
  // The generation being read is this decoder's alone.
  if constexpr (requires { member.edit(); })
    return &member.edit();
  else
    return &member;
}

// The reading table of a record, from its declaration.
template <class Rec>
const Table& table() {
  static const Table t = [] {
    Table t{Fields<Rec>::what, {}, {}, {}};
    t.keys.reserve(kFieldCount<Rec>);
    forEachField<Rec>([&](const auto& f) { t.keys.push_back(utf8::toLower(f.name())); });
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (t.fields.push_back(
           Field{t.keys[I],
                 kindOf<Rec, typename std::tuple_element_t<I, decltype(Fields<Rec>::list)>::Type>(),
                 memberAt<Rec, I>}),
       ...);
    }
    (std::make_index_sequence<kFieldCount<Rec>>{});
    for (std::size_t i = 0; i < t.fields.size(); ++i) t.index.emplace(t.fields[i].key, i);
    return t;
  }();
  return t;
}

// Lower-cases a member name into `buf`; plain ASCII names need no case
// tables.
std::string_view lowerKey(std::string_view key, std::string& buf) {
  buf.assign(key);
  for (char& c : buf) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      buf = utf8::toLower(key);
      return buf;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return buf;
}

// What is expected in place of a value that has the wrong type.
std::string_view wanted(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::SongText:
    case Kind::TextItem:
      return "not a string";
    case Kind::Integer:
      return "not an integer";
    case Kind::Boolean:
      return "not a boolean";
    case Kind::Instant:
      return "not a time";
    case Kind::SongList:
    case Kind::CheckedSongList:
    case Kind::AlbumList:
    case Kind::FolderList:
    case Kind::MaybePlaylistList:
    case Kind::TextList:
      return "not a list";
    default:
      return "not an object";
  }
}

// The parser's handler: fills the records as the values go by. A stack of
// open objects and lists tells where each value belongs; values of unknown
// members are skipped by counting their nesting only.
class Decoder {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  explicit Decoder(Snapshot& out) : out_(out) {}

  const std::string& error() const { return error_; }

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_comment_part(bj::string_view, ErrorCode&) { return true; }
  bool on_comment(bj::string_view, ErrorCode&) { return true; }
  bool on_number_part(bj::string_view, ErrorCode&) { return true; }

  bool on_object_begin(ErrorCode& ec) {
    if (skip_) return ++skip_, true;
    Slot s = slot();
    switch (s.kind) {
      case Kind::Skip:
        skip_ = 1;
        return true;
      case Kind::Document:
        return openRecord(table<Snapshot>(), &out_);
      case Kind::SongItem: {
        Song& song = block_->add();
        as<std::vector<SongPtr>>(s).push_back(shareSong(block_, song));
        return openRecord(table<Song>(), &song);
      }
      case Kind::CheckedSongItem:
        return openRecord(table<Song>(), &scratch_);
      case Kind::AlbumItem:
        return openRecord(table<Album>(), &as<std::vector<Album>>(s).emplace_back());
      case Kind::FolderItem:
        return openRecord(table<Folder>(), &as<std::vector<Folder>>(s).emplace_back());
      case Kind::PlaylistItem:
        return openRecord(table<Playlist>(), &as<std::vector<Playlist>>(s).emplace_back());
      default:
        return refuse(ec, s);
    }
  }

  bool on_array_begin(ErrorCode& ec) {
    if (skip_) return ++skip_, true;
    Slot s = slot();
    switch (s.kind) {
      case Kind::Skip:
        skip_ = 1;
        return true;
      case Kind::SongList:
        as<std::vector<SongPtr>>(s).clear();
        block_ = std::make_shared<SongBlock>();
        return openList(Kind::SongItem, s.target);
      case Kind::CheckedSongList:
        return openList(Kind::CheckedSongItem, nullptr);
      case Kind::AlbumList:
        as<std::vector<Album>>(s).clear();
        return openList(Kind::AlbumItem, s.target);
      case Kind::FolderList:
        as<std::vector<Folder>>(s).clear();
        return openList(Kind::FolderItem, s.target);
      case Kind::MaybePlaylistList:
        return openList(Kind::PlaylistItem, &as<std::optional<std::vector<Playlist>>>(s).emplace());
      case Kind::TextList:
        as<std::vector<std::string>>(s).clear();
        return openList(Kind::TextItem, s.target);
      default:
        return refuse(ec, s);
    }
  }

  bool on_object_end(std::size_t, ErrorCode&) { return close(); }
  bool on_array_end(std::size_t, ErrorCode&) { return close(); }

  bool on_key_part(bj::string_view s, std::size_t, ErrorCode&) {
    if (!skip_) key_.append(s.data(), s.size());
    return true;
  }

  bool on_key(bj::string_view s, std::size_t, ErrorCode&) {
    if (skip_) return true;
    Frame& f = stack_.back();
    if (key_.empty()) {
      f.field = find(f, std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      f.field = find(f, key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, ErrorCode& ec) {
    if (skip_) return true;
    if (!inString_ && !beginString(ec)) return false;
    inString_ = true;
    if (text_) text_->append(s.data(), s.size());
    return true;
  }

  bool on_string(bj::string_view s, std::size_t, ErrorCode& ec) {
    if (skip_) return true;
    if (!inString_ && !beginString(ec)) return false;
    inString_ = false;
    if (!text_) return true;
    text_->append(s.data(), s.size());
    text_ = nullptr;
    if (songText_) {
      *songText_ = songText(songTextBuf_);
      songText_ = nullptr;
      return true;
    }
    if (!instant_) return true;
    auto t = parseRFC3339(time_);
    if (!t) return refuse(ec, slot(), t.error().text);
    *instant_ = *t;
    instant_ = nullptr;
    return true;
  }

  bool on_int64(std::int64_t i, bj::string_view, ErrorCode& ec) {
    if (skip_) return true;
    Slot s = slot();
    if (s.kind == Kind::Integer) {
      as<std::int64_t>(s) = i;
      return true;
    }
    return s.kind == Kind::Skip || refuse(ec, s);
  }

  bool on_uint64(std::uint64_t u, bj::string_view, ErrorCode& ec) {
    if (skip_) return true;
    Slot s = slot();
    if (s.kind == Kind::Integer && u <= std::numeric_limits<std::int64_t>::max()) {
      as<std::int64_t>(s) = static_cast<std::int64_t>(u);
      return true;
    }
    return s.kind == Kind::Skip || refuse(ec, s);
  }

  bool on_double(double, bj::string_view, ErrorCode& ec) {
    if (skip_) return true;
    Slot s = slot();
    return s.kind == Kind::Skip || refuse(ec, s);
  }

  bool on_bool(bool b, ErrorCode& ec) {
    if (skip_) return true;
    Slot s = slot();
    if (s.kind == Kind::Boolean) {
      as<bool>(s) = b;
      return true;
    }
    return s.kind == Kind::Skip || refuse(ec, s);
  }

  // Null leaves fields and records at their zero values and empties lists;
  // a null item of a list is still an item.
  bool on_null(ErrorCode&) {
    if (skip_) return true;
    Slot s = slot();
    switch (s.kind) {
      case Kind::SongList:
        as<std::vector<SongPtr>>(s).clear();
        break;
      case Kind::AlbumList:
        as<std::vector<Album>>(s).clear();
        break;
      case Kind::FolderList:
        as<std::vector<Folder>>(s).clear();
        break;
      case Kind::MaybePlaylistList:
        as<std::optional<std::vector<Playlist>>>(s).reset();
        break;
      case Kind::TextList:
        as<std::vector<std::string>>(s).clear();
        break;
      case Kind::SongItem:
        as<std::vector<SongPtr>>(s).push_back(shareSong(block_, block_->add()));
        break;
      case Kind::AlbumItem:
        as<std::vector<Album>>(s).emplace_back();
        break;
      case Kind::FolderItem:
        as<std::vector<Folder>>(s).emplace_back();
        break;
      case Kind::PlaylistItem:
        as<std::vector<Playlist>>(s).emplace_back();
        break;
      case Kind::TextItem:
        as<std::vector<std::string>>(s).emplace_back();
        break;
      default:
        break;
    }
    return true;
  }

 private:
  struct Frame {
    const Table* table;  // an object's fields; null for a list
    void* target;        // the record, or the list
    Kind item;           // a list's items
    const Field* field;  // an object's member whose value comes next; null: skipped
    std::size_t next;    // an object's field expected next
  };

  struct Slot {
    Kind kind;
    void* target;
    const Field* field;
  };

  template <class T>
  static T& as(const Slot& s) {
    return *static_cast<T*>(s.target);
  }

  Slot slot() const {
    if (stack_.empty()) return {Kind::Document, nullptr, nullptr};
    const Frame& f = stack_.back();
    if (!f.table) return {f.item, f.target, nullptr};
    if (!f.field) return {Kind::Skip, nullptr, nullptr};
    return {f.field->kind, f.field->at(f.target), f.field};
  }

  bool openRecord(const Table& t, void* record) {
    stack_.push_back(Frame{&t, record, Kind::Skip, nullptr, 0});
    return true;
  }

  bool openList(Kind item, void* list) {
    stack_.push_back(Frame{nullptr, list, item, nullptr, 0});
    return true;
  }

  bool close() {
    if (skip_) {
      --skip_;
      return true;
    }
    // The songs are read: their texts no longer need finding.
    if (!stack_.back().table && stack_.back().item == Kind::SongItem) block_->texts().seal();
    stack_.pop_back();
    return true;
  }

  // Keys mostly come in the writer's order, so the fields after the last one
  // found are tried first, comparing ASCII letters without regard to case;
  // anything else is lower-cased and looked up in the table.
  const Field* find(Frame& f, std::string_view key) {
    const auto& fields = f.table->fields;
    for (std::size_t i = f.next; i < fields.size(); ++i) {
      if (sameAscii(key, fields[i].key)) {
        f.next = i + 1;
        return &fields[i];
      }
    }
    auto it = f.table->index.find(lowerKey(key, lowered_));
    if (it == f.table->index.end()) return nullptr;
    f.next = it->second + 1;
    return &fields[it->second];
  }

  // `lower` is a lower-case ASCII key.
  static bool sameAscii(std::string_view key, std::string_view lower) {
    if (key.size() != lower.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != lower[i]) return false;
    }
    return true;
  }

  // Picks where the text of the string that begins goes; text_ stays null
  // for an ignored one.
  bool beginString(ErrorCode& ec) {
    Slot s = slot();
    switch (s.kind) {
      case Kind::Skip:
        text_ = nullptr;
        return true;
      case Kind::Text:
        text_ = &as<std::string>(s);
        text_->clear();
        return true;
      case Kind::SongText:
        // An album's songs repeat those of the list: their texts are
        // checked to be texts and dropped unread.
        if (stack_.back().target == &scratch_) {
          text_ = nullptr;
          return true;
        }
        songTextBuf_.clear();
        text_ = &songTextBuf_;
        songText_ = &as<library::Text>(s);
        return true;
      case Kind::TextItem:
        text_ = &as<std::vector<std::string>>(s).emplace_back();
        return true;
      case Kind::Instant:
        time_.clear();
        text_ = &time_;
        instant_ = &as<Time>(s);
        return true;
      default:
        return refuse(ec, s);
    }
  }

  // A song's text in the block's arena. Identifiers and paths are unique,
  // so they are not looked for; a cover is mostly the song's own identifier
  // (read before it); the rest repeats from song to song.
  library::Text songText(std::string_view text) {
    TextArena& arena = block_->texts();
    const Frame& f = stack_.back();
    const Song& song = *static_cast<const Song*>(f.target);
    const std::size_t field = static_cast<std::size_t>(f.field - f.table->fields.data());
    if (field == songFields_.id || field == songFields_.path) return arena.add(text);
    if (field == songFields_.cover && song.ID == text) return TextArena::again(song.ID);
    return arena.intern(text);
  }

  bool refuse(ErrorCode& ec, const Slot& s, std::string_view why = {}) {
    if (why.empty()) why = wanted(s.kind);
    if (s.kind == Kind::Document) {
      error_ = "catalog: " + std::string(why);
    } else if (s.field) {
      error_ = std::string(stack_.back().table->what) + "." + std::string(s.field->key) + ": " +
               std::string(why);
    } else {
      error_ = "list item: " + std::string(why);
    }
    ec = bj::error::syntax;
    return false;
  }

  Snapshot& out_;
  std::vector<Frame> stack_;
  std::size_t skip_ = 0;  // nesting depth inside a skipped value
  std::string key_, lowered_;
  bool inString_ = false;
  std::string* text_ = nullptr;
  std::string time_;
  Time* instant_ = nullptr;
  // Positions of some song fields in table<Song>().
  struct SongFields {
    std::size_t id, path, cover;
  };
  static SongFields songFields() {
    const auto& index = table<Song>().index;
    return {index.at("id"), index.at("path"), index.at("coverart")};
  }
  const SongFields songFields_ = songFields();
  library::Text* songText_ = nullptr;  // the song member text_ is read for
  std::string songTextBuf_;
  // The records of the song list being read, with their texts.
  std::shared_ptr<SongBlock> block_;
  Song scratch_;  // an album's songs are decoded here and dropped
  std::string error_;
};

}  // namespace

class CatalogDecoder::Impl {
 public:
  explicit Impl(Snapshot& out) : parser_(bj::parse_options{}, out) {}

  zz::Status write(const char* data, std::size_t size, bool more) {
    if (!error_.empty()) return fail(ErrorKind::corrupt, error_);
    ErrorCode ec;
    std::size_t n = parser_.write_some(more, data, size, ec);
    if (!ec && n < size) ec = bj::error::extra_data;
    if (ec) {
      const std::string& why = parser_.handler().error();
      error_ = "json: " + (why.empty() ? ec.message() : why);
      return fail(ErrorKind::corrupt, error_);
    }
    return {};
  }

 private:
  bj::basic_parser<Decoder> parser_;
  std::string error_;
};

CatalogDecoder::CatalogDecoder(Snapshot& out) : impl_(std::make_unique<Impl>(out)) {}

CatalogDecoder::~CatalogDecoder() = default;

zz::Status CatalogDecoder::write(std::string_view piece) {
  try {
    return impl_->write(piece.data(), piece.size(), true);
  } catch (const std::exception& e) {
    return fail(ErrorKind::io, std::string("json: ") + e.what());
  }
}

zz::Status CatalogDecoder::finish() {
  static constexpr char kNothing[1] = {};
  try {
    return impl_->write(kNothing, 0, false);
  } catch (const std::exception& e) {
    return fail(ErrorKind::io, std::string("json: ") + e.what());
  }
}

zz::Status readCatalog(std::string_view body, Snapshot& out) {
  CatalogDecoder decoder(out);
  if (auto r = decoder.write(body); !r) return r;
  return decoder.finish();
}

}  // namespace zz::library
