// The cover art operation: the folder image of a song, sent from its file,
// or its embedded picture, extracted under the cover slots, kept in
// DataDir/covers and sent from memory; both with ranges and conditional
// requests by scan time.
#include "service/cover.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/fs/root.h"
#include "library/library.h"
#include "server/query.h"
#include "service/cover_cache.h"
#include "service/handler.h"

namespace zz::service {
namespace {

http::Response notFound() {
  return http::plainError(404, "404 page not found");
}

// The client went away (or the server is stopping) before an extraction
// slot was free: the answer carries nothing and ends the connection.
http::Response abandoned() {
  http::Response r;
  r.status = 503;
  r.headers.set("Connection", "close");
  return r;
}

// The folder image as content sent from its file, typed by its first bytes
// and dated by the scan: nothing is read into memory but those bytes.
// Absent when it can't be opened, is not a regular file, is empty or larger
// than the limit; `unusable` is then false. A file that is there but no JPEG
// or PNG is `unusable`. The rooted handle refuses paths that leave the music
// directory.
std::optional<http::Content> folderImage(const fs::Root& root, std::string_view path,
                                         const Time& scannedAt, bool& unusable) {
  unusable = false;
  auto fd = root.openFile(path);
  if (!fd) return std::nullopt;
  auto info = fs::stat(fd->get());
  if (!info || !info->regular() || info->size <= 0 ||
      static_cast<std::uint64_t>(info->size) > kFolderImageLimit)
    return std::nullopt;
  char head[16];
  ssize_t n;
  do n = ::pread(fd->get(), head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const std::string_view type = sniffImageType(std::string_view(head, static_cast<std::size_t>(n)));
  if (type.empty()) {
    unusable = true;
    return std::nullopt;
  }
  auto content =
      http::Content::file(std::string(type), std::make_shared<const UniqueFd>(std::move(*fd)),
                          static_cast<std::uint64_t>(info->size));
  // No entity tag: conditional requests work by the scan time alone.
  content.modified = scannedAt;
  return content;
}

}  // namespace

http::Response Handler::cover(http::Request& req) {
  const auto query = http::queryValues(req);
  return coverArt(req, query.get("id"), lib.Snapshot());
}

http::Response Handler::coverArt(http::Request& req, std::string_view id,
                                 const library::SnapshotPtr& snapshot) {
  if (!snapshot) return notFound();
  const library::SongPtr song = resolveCoverSong(*snapshot, id);
  if (!song) return notFound();

  if (!song->CoverPath.empty()) {
    bool unusable = false;
    if (auto image = folderImage(lib.Root(), song->CoverPath, snapshot->ScannedAt, unusable)) {
      auto response = http::serveContent(req, std::move(*image));
      response.headers.set("Access-Control-Allow-Origin", "*");
      return response;
    }
    if (unusable) return notFound();
  }

  std::string bytes;
  // Held from before the extraction until the answer has been sent.
  Slots::Lease lease;
  if (song->EmbeddedCover) {
    const CoverCache cache(dataDir + "/covers");
    if (auto cached = cache.read(song->ID, song->Modified)) {
      bytes = std::move(*cached);
    } else {
      auto audio = lib.Root().openFile(song->Path);
      if (!audio) return notFound();
      auto info = fs::stat(audio->get());
      if (!info || !info->regular()) return notFound();
      if (failedCovers.contains(song->ID, info->size, info->modifiedNanos)) return notFound();
      lease = coverSlots.acquire(req.ctx);
      if (!lease) return abandoned();
      auto extracted = extractCover(req.ctx, audio->get());
      audio->reset();
      if (!extracted) {
        // Not when the client left: the extraction was cut short, not failed.
        if (!req.ctx.done()) failedCovers.add(song->ID, info->size, info->modifiedNanos);
        return notFound();
      }
      // A picture that could not be stored is extracted again next time.
      [[maybe_unused]] auto stored = cache.store(song->ID, song->Modified, *extracted);
      bytes = std::move(*extracted);
    }
  }

  auto content = coverContent(std::move(bytes), snapshot->ScannedAt);
  if (!content) return notFound();
  auto response = http::serveContent(req, std::move(*content));
  response.headers.set("Access-Control-Allow-Origin", "*");
  if (lease && response.stream) {
    auto held = std::make_shared<Slots::Lease>(std::move(lease));
    response.stream = [send = std::move(response.stream), held](http::BodySink& sink) {
      return send(sink);
    };
  }
  return response;
}

}  // namespace zz::service
