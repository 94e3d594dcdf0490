#pragma once
// Decisions of the audio streaming endpoint that need no I/O: which song a
// request names, whether it asks for the FLAC form, and the entity tags.
#include <cstdint>
#include <string>
#include <string_view>

#include "library/catalog/model.h"
#include "server/http.h"

namespace zz::service {

inline constexpr std::string_view kLosslessOnlyForAlac =
    "Lossless conversion is available for ALAC";
inline constexpr std::string_view kLosslessUnavailable = "Cannot prepare lossless stream";

struct StreamParams {
  std::string id;
  std::string format;    // "flac" asks for conversion
  std::string endpoint;  // the Subsonic endpoint name; empty elsewhere
};

// `id` and `format` from the query string, `endpoint` from the route.
StreamParams streamParams(const http::Request& req);

// True for the Subsonic "download" endpoint, with or without ".view".
bool isDownload(std::string_view endpoint);

// The Content-Disposition of a download of the file at `path`: an attachment
// named by the path's last element, as plain ASCII (other bytes, quotes,
// backslashes and '%' as '_') and in full as UTF-8 in the extended form.
std::string attachmentDisposition(std::string_view path);

// True when `format` is exactly "flac" and the route is not the Subsonic
// "download" endpoint (with or without ".view"), which always serves the
// stored file.
bool conversionRequested(std::string_view format, std::string_view endpoint);

struct StreamChoice {
  enum class Mode { NotFound, Stored, Convert, Unsupported };
  Mode mode = Mode::NotFound;
  library::SongPtr song;  // set unless NotFound
};

// What to serve for `params` from `snapshot` (which may be null).
StreamChoice chooseStream(const library::Snapshot* snapshot, const StreamParams& params);

// The strong tag "<song id>-<modification ns>", with "-flac-v1" for the
// converted form, in double quotes.
std::string streamTag(std::string_view songID, std::int64_t modifiedNanos, bool converted);

}  // namespace zz::service
