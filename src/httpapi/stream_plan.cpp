/*
 * Reads the stream query, decides whether the stored file is served or converted, and builds the
 * tag for the answer.
 */
#include "httpapi/stream.h"
#include "server/query.h"

namespace zz::httpapi {

StreamParams streamParams(const http::Request& req) {
  auto query = http::queryValues(req);
  StreamParams p;
  p.id = std::string(query.get("id"));
  p.format = std::string(query.get("format"));
  p.endpoint = std::string(req.pathValue("endpoint"));
  return p;
}

bool conversionRequested(std::string_view format, std::string_view endpoint) {
  if (format != "flac") return false;
  // Every endpoint but download converts: format=flac on stream.view is converted, on
  // download.view it is not.
  if (endpoint.ends_with(".view")) endpoint.remove_suffix(5);
  return endpoint != "download";
}

StreamChoice chooseStream(const library::Snapshot* snapshot, const StreamParams& params) {
  if (!snapshot) return {};
  auto it = snapshot->ByID.find(params.id);
  if (it == snapshot->ByID.end() || !it->second) return {};
  StreamChoice c;
  c.song = it->second;
  // Only an ALAC song can be converted; any other codec asked for as FLAC is Unsupported.
  if (!conversionRequested(params.format, params.endpoint))
    c.mode = StreamChoice::Mode::Stored;
  else if (c.song->Codec == "alac")
    c.mode = StreamChoice::Mode::Convert;
  else
    c.mode = StreamChoice::Mode::Unsupported;
  return c;
}

// Song ab, time 5, converted, gives "ab-5-flac-v1" with its quotes; the suffix keeps converted and
// stored tags apart.
std::string streamTag(std::string_view songID, std::int64_t modifiedNanos, bool converted) {
  std::string tag = "\"";
  tag += songID;
  tag += '-';
  tag += std::to_string(modifiedNanos);
  if (converted) tag += "-flac-v1";
  tag += '"';
  return tag;
}

}  // namespace zz::httpapi
