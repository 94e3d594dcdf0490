/*
 * Turns a Cast queue request into songs, a grant and the queue answer. castQueueIDs reads the
 * identifiers, castQueueSongs resolves them in the snapshot, and castGrant collects their song and
 * cover identifiers. castQueueAnswer writes one item per song through writeCastItem, whose media
 * addresses embed the ticket through the address builders.
 */
#include "library/catalog/catalog_json.h"
#include "util/json_read.h"
#include "webapi/cast.h"

namespace zz::webapi {
namespace {

constexpr std::string_view kMediaPath = "/api/v1/cast/media?ticket=";

// Played as FLAC by the receiver: ALAC songs whose stream form is FLAC.
bool castAsFlac(const library::Song& song) {
  // Other ALAC songs keep their own content type and get no format parameter.
  return song.Codec == "alac" && song.StreamFormat == "flac";
}

}  // namespace

Result<std::vector<std::string>> castQueueIDs(std::string_view body) {
  auto value = json::parseFirst(body);
  if (!value) return fail(value.error());
  std::vector<std::string> ids;
  // A null body, or a missing or null "ids", leaves the list empty and ends in the "no ids" error.
  if (!value->is_null()) {
    auto obj = json::asObject(*value);
    if (!obj) return fail(obj.error());
    if (const auto* list = json::find(**obj, "ids"); list && !list->is_null()) {
      auto items = json::asArray(*list);
      if (!items) return fail(items.error());
      // The count is checked before any item is read, so 1001 entries fail even if all are texts.
      if ((*items)->size() > kCastQueueMax) return fail(ErrorKind::invalid, "too many ids");
      for (const auto& item : **items) {
        if (item.is_null()) {
          // A null entry becomes an empty identifier, which castQueueSongs then looks up like any
          // other.
          ids.emplace_back();
          continue;
        }
        auto id = json::asString(item);
        if (!id) return fail(id.error());
        ids.push_back(std::move(*id));
      }
    }
  }
  if (ids.empty()) return fail(ErrorKind::invalid, "no ids");
  return ids;
}

Result<std::vector<library::SongPtr>> castQueueSongs(const library::Snapshot* snapshot,
                                                     const std::vector<std::string>& ids) {
  std::vector<library::SongPtr> songs;
  songs.reserve(ids.size());
  for (const auto& id : ids) {
    library::SongPtr song;
    // With a null snapshot every lookup fails, so the first identifier gives the error.
    if (snapshot) song = snapshot->ByID.find(id);
    if (!song) return fail(ErrorKind::invalid, "unknown song");
    songs.push_back(std::move(song));
  }
  return songs;
}

MediaGrant castGrant(std::string session, Time expires,
                     const std::vector<library::SongPtr>& songs) {
  MediaGrant g{std::move(session), expires, {}, {}};
  for (const auto& song : songs) {
    g.songs.insert(song->ID.str());
    // Songs without a picture add nothing to covers, so cover requests name only real pictures.
    if (!song->CoverArt.empty()) g.covers.insert(song->CoverArt.str());
  }
  return g;
}

std::string queryEscape(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble, then low nibble: '/' (0x2F) becomes "%2F".
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string castAudioAddress(std::string_view ticket, const library::Song& song) {
  std::string url(kMediaPath);
  // The ticket is appended as it is; it is not escaped.
  url += ticket;
  url += "&id=";
  url += queryEscape(song.ID);
  if (castAsFlac(song)) url += "&format=flac";
  return url;
}

std::string castCoverAddress(std::string_view ticket, std::string_view coverArt) {
  std::string url(kMediaPath);
  url += ticket;
  url += "&kind=cover&id=";
  url += queryEscape(coverArt);
  return url;
}

void writeCastItem(json::Writer& w, const library::Song& song, std::string_view ticket) {
  w.beginObject();
  // Keys are written by hand in ascending byte order ("autoplay", "media", "preloadTime"), and
  // nested objects follow the same rule, so a new member must be placed in that order.
  w.member("autoplay", true);
  w.key("media").beginObject();
  w.member("contentId", castAudioAddress(ticket, song));
  w.member("contentType",
           castAsFlac(song) ? std::string_view("audio/flac") : song.ContentType.view());

  w.key("customData").beginObject();
  w.member("bitDepth", song.BitDepth);
  w.member("mediaId", song.ID);
  w.member("samplingRate", song.SampleRate);
  w.key("song");
  library::writeSong(w, song);
  w.member("suffix", song.Suffix);
  w.member("year", song.Year);
  w.member("zerezOdize", 1);
  w.member("zerezOdizeId", song.ID);
  w.endObject();

  w.member("duration", song.Duration);

  w.key("metadata").beginObject();
  w.member("albumName", song.Album);
  w.member("artist", song.Artist);
  if (!song.CoverArt.empty()) {
    w.key("images").beginArray();
    w.beginObject().member("url", castCoverAddress(ticket, song.CoverArt)).endObject();
    w.endArray();
  }
  w.member("metadataType", 3);
  w.member("title", song.Title);
  w.member("trackNumber", song.Track);
  w.endObject();

  w.member("streamType", "BUFFERED");
  w.endObject();
  // preloadTime belongs to the item, outside the media object closed just above.
  w.member("preloadTime", 5);
  w.endObject();
}

std::string castQueueAnswer(const std::vector<library::SongPtr>& songs, std::string_view ticket,
                            Time expires) {
  json::Writer w;
  w.beginObject();
  // The expiry is written in the local zone.
  w.member("expiresAt", formatLocal(expires));
  w.key("items").beginArray();
  for (const auto& song : songs) writeCastItem(w, *song, ticket);
  w.endArray();
  w.endObject();
  return w.take();
}

}  // namespace zz::webapi
