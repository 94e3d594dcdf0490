/*
 * Reads the Subsonic request parameters. readParams merges a URL-encoded POST body and the query
 * string into one FormValues, body values first. Params reads the first non-empty value of a name,
 * and decimal parses integer parameters. missingParameter checks kRequired against an endpoint's
 * name before it is dispatched.
 */
#include "subsonic/params.h"

#include <charconv>
#include <utility>

namespace zz::subsonic {
namespace {

// Endpoints that need a parameter before they are dispatched.
constexpr std::pair<std::string_view, std::string_view> kRequired[] = {
    {"getSong", "id"},           {"getAlbum", "id"},           {"getArtist", "id"},
    {"getMusicDirectory", "id"}, {"getPlaylist", "id"},        {"stream", "id"},
    {"download", "id"},          {"getCoverArt", "id"},        {"scrobble", "id"},
    {"getArtistInfo", "id"},     {"getArtistInfo2", "id"},     {"getAlbumInfo", "id"},
    {"getAlbumInfo2", "id"},     {"getSimilarSongs", "id"},    {"getSimilarSongs2", "id"},
    {"getTopSongs", "artist"},   {"getSongsByGenre", "genre"},
};

// Takes the media type before any ';', trims spaces and tabs and compares it without case, so
// "Application/X-WWW-Form-Urlencoded; charset=utf-8" counts. Without the header the answer is
// false.
bool formBody(const http::Request& req) {
  auto type = req.header("Content-Type");
  if (!type) return false;
  std::string_view media = type->substr(0, type->find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return http::equalsIgnoreCase(media, "application/x-www-form-urlencoded");
}

}  // namespace

std::optional<std::string_view> Params::get(std::string_view name) const {
  auto v = form_.first(name);
  // Only the first value counts: "id=&id=5" leaves id absent.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

Result<Params> readParams(http::Request& req) {
  http::FormValues merged;
  // Only a form-typed POST with a body reader has its body read; any other body is ignored.
  if (req.method == "POST" && formBody(req) && req.readBody) {
    auto body = req.readBody(kMaxBodyBytes);
    if (!body) return fail(std::move(body.error()));
    // A truncated read means the body exceeded kMaxBodyBytes; it is refused rather than parsed in
    // part.
    if (body->truncated) return fail(ErrorKind::invalid, "request body too large");
    merged = http::FormValues::parse(body->data);
  }
  // Query values are appended after the body's, so a name set in both is read from the body.
  merged.append(http::queryValues(req));
  if (!merged.valid()) return fail(ErrorKind::invalid, "malformed form");
  return Params(std::move(merged));
}

std::optional<std::int64_t> decimal(std::string_view text) {
  // A leading '+' is removed before from_chars, which does not accept it. The digit check then
  // rejects empty text, a bare sign and leading whitespace.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters or a value that overflows 64 bits give no value: "12a" and
  // "99999999999999999999" both fail.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::string_view> missingParameter(std::string_view endpoint, const Params& params) {
  // Each listed endpoint has one entry, and the first absent or empty parameter is named.
  for (const auto& [name, param] : kRequired)
    if (name == endpoint && !params.get(param)) return param;
  return std::nullopt;
}

}  // namespace zz::subsonic
