// The cover art operation: the folder image of a song, or its embedded
// picture extracted under the cover slots and kept in DataDir/covers,
// served from memory with ranges and conditional requests by scan time.
#include "httpapi/cover.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "httpapi/cover_cache.h"
#include "httpapi/handler.h"
#include "lib/fs/root.h"
#include "library/library.h"
#include "server/query.h"

namespace zz::httpapi {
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

// At most `limit` + 1 bytes, so that a longer file shows as such.
Result<std::string> readUpTo(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() <= limit) {
    const std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read failed");
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The folder image's bytes; empty when it can't be opened or read, is not a
// regular file, or is larger than the limit. The rooted handle refuses
// paths that leave the music directory.
std::string readFolderImage(const fs::Root& root, std::string_view path) {
  auto fd = root.openFile(path);
  if (!fd) return {};
  auto info = fs::stat(fd->get());
  if (!info || !info->regular() || info->size < 0 ||
      static_cast<std::uint64_t>(info->size) > kFolderImageLimit)
    return {};
  auto bytes = readUpTo(fd->get(), kFolderImageLimit);
  if (!bytes || bytes->size() > kFolderImageLimit) return {};
  return std::move(*bytes);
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

  std::string bytes;
  if (!song->CoverPath.empty()) bytes = readFolderImage(lib.Root(), song->CoverPath);

  // Held from before the extraction until the answer has been sent.
  Slots::Lease lease;
  if (bytes.empty() && song->EmbeddedCover) {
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

}  // namespace zz::httpapi
