// The audio streaming endpoint: the stored file, or its FLAC form from the
// lossless cache, served with ranges and conditional requests.
#include "service/stream.h"

#include <memory>

#include "lib/fs/root.h"
#include "library/library.h"
#include "server/content.h"
#include "service/handler.h"

namespace zz::service {
namespace {

http::Response notFound() {
  return http::plainError(404, "404 page not found");
}

}  // namespace

http::Response Handler::stream(http::Request& req) {
  return streamSong(req, streamParams(req), lib.Snapshot());
}

http::Response Handler::streamSong(http::Request& req, const StreamParams& params,
                                   const library::SnapshotPtr& snapshot) {
  const StreamChoice choice = chooseStream(snapshot.get(), params);
  if (choice.mode == StreamChoice::Mode::NotFound) return notFound();
  const library::Song& song = *choice.song;

  // The rooted handle refuses paths that leave the music directory and
  // opens without blocking, so a named pipe can't stall the request.
  auto opened = lib.Root().openFileWithInfo(song.Path);
  if (!opened || !opened->info.regular()) return notFound();
  UniqueFd& source = opened->fd;
  const fs::FileInfo& info = opened->info;
  const Time modified = Time::fromUnixNanos(info.modifiedNanos);

  if (choice.mode == StreamChoice::Mode::Unsupported)
    return http::plainError(415, kLosslessOnlyForAlac);

  if (choice.mode == StreamChoice::Mode::Convert) {
    // The request's context: a client that goes away ends the conversion.
    auto flac = lossless.Open(req.ctx, source.get(), song.ID);
    if (!flac) return http::plainError(503, kLosslessUnavailable);
    auto flacInfo = fs::stat(flac->get());
    if (!flacInfo) return http::plainError(503, kLosslessUnavailable);
    auto content =
        http::Content::file("audio/flac", std::make_shared<const UniqueFd>(std::move(*flac)),
                            static_cast<std::uint64_t>(flacInfo->size));
    content.modified = modified;
    content.etag = streamTag(song.ID, info.modifiedNanos, true);
    return http::serveContent(req, std::move(content));
  }

  auto content = http::Content::file(song.ContentType.str(),
                                     std::make_shared<const UniqueFd>(std::move(source)),
                                     static_cast<std::uint64_t>(info.size));
  content.modified = modified;
  content.etag = streamTag(song.ID, info.modifiedNanos, false);
  auto response = http::serveContent(req, std::move(content));
  response.headers.set("Access-Control-Allow-Origin", "*");
  // A browser saves the song under its own name, not "download".
  if (isDownload(params.endpoint))
    response.headers.set("Content-Disposition", attachmentDisposition(song.Path));
  return response;
}

}  // namespace zz::service
