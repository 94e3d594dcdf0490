/*
 * Implements the streaming decisions that need no I/O: reading id, format and the route's
 * endpoint, choosing between the stored file and its FLAC conversion, and building the
 * Content-Disposition and the entity tag. chooseStream goes through conversionRequested, which
 * checks isDownload, so a download never converts.
 */
#include <cctype>

#include "server/query.h"
#include "service/stream.h"

namespace zz::service {

StreamParams streamParams(const http::Request& req) {
  auto query = http::queryValues(req);
  StreamParams p;
  p.id = std::string(query.get("id"));
  p.format = std::string(query.get("format"));
  p.endpoint = std::string(req.pathValue("endpoint"));
  return p;
}

bool isDownload(std::string_view endpoint) {
  // remove_suffix(5) drops ".view", so "download.view" and "download" both match.
  if (endpoint.ends_with(".view")) endpoint.remove_suffix(5);
  return endpoint == "download";
}

bool conversionRequested(std::string_view format, std::string_view endpoint) {
  return format == "flac" && !isDownload(endpoint);
}

std::string attachmentDisposition(std::string_view path) {
  // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path becomes the name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::string plain, encoded;
  for (unsigned char c : name) {
    bool attrChar =
        std::isalnum(c) ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    // The quoted filename keeps only printable ASCII other than quote, backslash and '%'. For
    // example, the bytes C3 A9 become "__" here and "%C3%A9" in filename*.
    plain +=
        c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' ? static_cast<char>(c) : '_';
    if (attrChar) {
      encoded += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

StreamChoice chooseStream(const library::Snapshot* snapshot, const StreamParams& params) {
  if (!snapshot) return {};
  auto song = snapshot->ByID.find(params.id);
  if (!song) return {};
  StreamChoice c;
  c.song = std::move(song);
  // A format other than flac, or any download, gets the stored file; only an ALAC song converts,
  // and any other codec asked as flac is Unsupported.
  if (!conversionRequested(params.format, params.endpoint))
    c.mode = StreamChoice::Mode::Stored;
  else if (c.song->Codec == "alac")
    c.mode = StreamChoice::Mode::Convert;
  else
    c.mode = StreamChoice::Mode::Unsupported;
  return c;
}

std::string streamTag(std::string_view songID, std::int64_t modifiedNanos, bool converted) {
  std::string tag = "\"";
  tag += songID;
  tag += '-';
  tag += std::to_string(modifiedNanos);
  // The converted form carries its own tag, so a cached stored copy never validates against the
  // FLAC answer.
  if (converted) tag += "-flac-v1";
  tag += '"';
  return tag;
}

}  // namespace zz::service
