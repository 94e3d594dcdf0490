/*
 * Decodes ffprobe's JSON output into a Metadata record in two stages. First the format block and
 * every stream are read and type-checked, and any member of the wrong JSON type fails the whole
 * document. Then the first audio stream supplies the technical fields, while any stream can set
 * the cover flag. Tags go into one table keyed by lower-cased name, container tags before stream
 * tags, and title, year, track and the other fields are read from it by fixed keys.
 */
#include "library/probe/probe_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "library/catalog/genre.h"
#include "library/probe/number.h"
#include "util/json_read.h"
#include "util/utf8.h"

namespace zz::library {
namespace {

namespace bj = boost::json;
using TagTable = std::map<std::string, std::string>;

// The members of one stream that are read. Every stream is decoded, not
// only the one used, so a malformed document fails as a whole.
struct Stream {
  // Kept as strings as ffprobe prints them; they are converted only for the chosen audio stream.
  std::string codecType, codecName, sampleRate, bitsPerRawSample, bitRate, duration;
  std::int64_t channels = 0, bitsPerSample = 0, attachedPic = 0;
  const bj::object* tags = nullptr;
};

// A decimal integer as ffprobe prints it in strings; 0 for anything else.
std::int64_t decimalInt(std::string_view s) {
  // from_chars rejects a leading '+', so it is dropped first, and the empty check then rejects a
  // lone '+'. Trailing text, as in '44100 Hz', gives 0 rather than 44100.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Whole seconds of a decimal duration, fraction cut off; 0 for anything that
// is not a finite, non-negative number in range.
std::int64_t wholeSeconds(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  // Values at or above 9.2e18 are refused so the cast stays below the int64 maximum; '215.36'
  // gives 215, and zero or negative gives 0.
  if (!std::isfinite(v) || v <= 0 || v >= 9.2e18) return 0;
  return static_cast<std::int64_t>(v);
}

Result<const bj::object*> readObject(const bj::object& obj, std::string_view name) {
  const bj::value* v = json::find(obj, name);
  // An absent member and a JSON null both give nullptr, not an error.
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object())
    return fail(ErrorKind::invalid, "json: cannot read member " + std::string(name) + " as object");
  return &v->get_object();
}

// Adds the tags to the table under lower-cased keys; `replace` decides
// whether a key already present takes the new value.
zz::Status addTags(const bj::object* tags, TagTable& table, bool replace) {
  if (!tags) return {};
  for (const auto& m : *tags) {
    if (m.value().is_null()) continue;
    if (!m.value().is_string())
      return fail(ErrorKind::invalid, "json: tag " + std::string(m.key()) + " is not a string");
    // Keys are lower-cased, so 'TITLE' and 'title' land on one entry and the replace flag decides
    // which value stays.
    std::string key = utf8::toLower(m.key());
    std::string value(m.value().get_string());
    if (replace)
      table[std::move(key)] = std::move(value);
    else
      table.try_emplace(std::move(key), std::move(value));
  }
  return {};
}

// Validates a stream's tags into a throwaway table, so even a stream that is never used fails a
// malformed document.
zz::Status checkTags(const bj::object* tags) {
  TagTable scratch;
  return addTags(tags, scratch, false);
}

Result<Stream> readStream(const bj::value& v) {
  auto obj = json::asObject(v);
  if (!obj) return fail(ErrorKind::invalid, "json: stream is not an object");
  const bj::object& o = **obj;
  Stream s;
  for (auto [name, out] : {std::pair{"codec_type", &s.codecType},
                           {"codec_name", &s.codecName},
                           {"sample_rate", &s.sampleRate},
                           {"bits_per_raw_sample", &s.bitsPerRawSample},
                           {"bit_rate", &s.bitRate},
                           {"duration", &s.duration}}) {
    if (auto st = json::read(o, name, *out); !st) return fail(st.error());
  }
  if (auto st = json::read(o, "channels", s.channels); !st) return fail(st.error());
  if (auto st = json::read(o, "bits_per_sample", s.bitsPerSample); !st) return fail(st.error());
  auto tags = readObject(o, "tags");
  if (!tags) return fail(tags.error());
  s.tags = *tags;
  if (auto st = checkTags(s.tags); !st) return fail(st.error());
  auto disposition = readObject(o, "disposition");
  if (!disposition) return fail(disposition.error());
  if (*disposition) {
    if (auto st = json::read(**disposition, "attached_pic", s.attachedPic); !st)
      return fail(st.error());
  }
  return s;
}

std::string tag(const TagTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

Result<Metadata> decodeProbe(std::string_view output) {
  auto doc = json::parse(output);
  if (!doc) return fail(doc.error());
  auto top = json::asObject(*doc);
  if (!top) return fail(ErrorKind::invalid, "json: probe output is not an object");

  std::string formatDuration;
  TagTable tags;
  auto format = readObject(**top, "format");
  if (!format) return fail(format.error());
  if (*format) {
    if (auto st = json::read(**format, "duration", formatDuration); !st) return fail(st.error());
    auto formatTags = readObject(**format, "tags");
    if (!formatTags) return fail(formatTags.error());
    // With replace set, the later of two container keys that differ only in case wins.
    if (auto st = addTags(*formatTags, tags, true); !st) return fail(st.error());
  }

  std::vector<Stream> streams;
  if (const bj::value* v = json::find(**top, "streams"); v && !v->is_null()) {
    auto list = json::asArray(*v);
    if (!list) return fail(ErrorKind::invalid, "json: cannot read member streams as array");
    for (const auto& item : **list) {
      auto s = readStream(item);
      if (!s) return fail(s.error());
      streams.push_back(*s);
    }
  }

  Metadata md;
  bool audio = false;
  for (const Stream& s : streams) {
    // Checked before the audio test, so a picture stream anywhere in the list, before or after the
    // audio one, sets Cover.
    if (s.attachedPic == 1) md.Cover = true;
    if (audio || s.codecType != "audio") continue;
    audio = true;
    md.Codec = s.codecName;
    md.Channels = s.channels;
    md.SampleRate = decimalInt(s.sampleRate);
    md.BitDepth = s.bitsPerSample;
    // A positive bits_per_raw_sample overrides bits_per_sample: 16 and '24' give 24.
    if (std::int64_t raw = decimalInt(s.bitsPerRawSample); raw > 0) md.BitDepth = raw;
    // Bits per second to kilobits, truncated: '320000' gives 320, '127999' gives 127.
    md.BitRate = decimalInt(s.bitRate) / 1000;
    md.Duration = wholeSeconds(s.duration);
    // Container tags were added first and win over the stream's.
    if (auto st = addTags(s.tags, tags, false); !st) return fail(st.error());
  }
  if (!audio) return fail(ErrorKind::invalid, "no audio stream");
  // The container's duration, when positive, replaces the stream's.
  if (std::int64_t d = wholeSeconds(formatDuration); d > 0) md.Duration = d;

  md.Title = tag(tags, "title");
  md.Artist = tag(tags, "artist");
  md.Album = tag(tags, "album");
  md.Genre = genre(tag(tags, "genre"));
  md.Year = number(tag(tags, "date"));
  // year is read only when date has no leading number, as with 'unknown'; '2001-05-03' gives 2001.
  if (md.Year == 0) md.Year = number(tag(tags, "year"));
  for (const char* key :
       {"originaldate", "originalyear", "original_release_date", "original release date"}) {
    std::int64_t y = number(tag(tags, key));
    // Only a value from 1000 to 2999 counts, and otherwise the next key is tried, so '05' under
    // originaldate falls through to originalyear.
    if (y >= 1000 && y <= 2999) {
      md.OriginalYear = y;
      break;
    }
  }
  // '7/12' gives track 7.
  md.Track = number(tag(tags, "track"));
  md.Disc = number(tag(tags, "disc"));
  return md;
}

}  // namespace zz::library
