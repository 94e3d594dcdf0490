#include <unistd.h>

#include <cerrno>

#include "library/catalog/id.h"
#include "library/playlist/playlist.h"

namespace zz::library {
namespace {

constexpr std::string_view kUnreadable = "Не удалось прочитать плейлист";

// The last path component without its extension.
std::string playlistName(std::string_view path) {
  auto base = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  return std::string(base.substr(0, base.rfind('.')));
}

// Reads up to `limit` bytes; a file that is longer yields limit bytes, which
// is enough for the size check.
bool readAtMost(int fd, std::size_t limit, std::string& out) {
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    auto n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

}  // namespace

Playlist readPlaylist(const fs::Root& root, std::string_view name, const SongsByPath& songs) {
  Playlist p;
  p.ID = ID("p", name);
  p.Name = playlistName(name);
  p.Path = std::string(name);

  auto fd = root.openFile(name);
  if (!fd) {
    p.Error = kUnreadable;
    return p;
  }
  auto info = fs::stat(fd->get());
  if (!info || !info->regular()) {
    p.Error = kUnreadable;
    return p;
  }
  p.Created = Time::fromUnixNanos(info->modifiedNanos);
  p.Changed = p.Created;

  std::string data;
  if (!readAtMost(fd->get(), kMaxPlaylistBytes + 1, data)) {
    p.Error = kUnreadable;
    return p;
  }
  auto parsed = parsePlaylist(name, data, songs);
  p.SongIDs = std::move(parsed.ids);
  p.MissingCount = parsed.missing;
  p.Error = std::move(parsed.err);
  return p;
}

}  // namespace zz::library
