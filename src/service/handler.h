#pragma once
// The shared object of all web-API and Subsonic handlers, one per process.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/cache/lossless_cache.h"
#include "server/http.h"
#include "server/router.h"
#include "service/cast_grants.h"
#include "service/cover.h"
#include "service/cover_cache.h"
#include "service/folder_index.h"
#include "service/generation_cache.h"
#include "service/proxy_trust.h"
#include "service/search_index.h"
#include "service/static_files.h"
#include "service/stream.h"
#include "util/context.h"
#include "util/slots.h"

namespace zz::auth {
class Store;
}
namespace zz::library {
class Library;
}

namespace zz::httpapi {

struct Handler {
  Handler(library::Library& lib, auth::Store& auth, std::string dataDir, std::string version,
          Context ctx, std::string_view trustedProxy);

  // Media grants of the Cast queue. A queue request calls the account store
  // while holding grantMu: lock grantMu first, the store's lock second.
  std::mutex grantMu;
  GrantTable grants;  // guarded by grantMu
  library::Library& lib;
  auth::Store& auth;
  const std::string version;
  const std::string dataDir;
  // One conversion at a time, in DataDir/lossless-cache.
  library::LosslessCache lossless{dataDir + "/lossless-cache", 1};
  const Context ctx;  // the server's root context
  Slots coverSlots{2};
  FailedCovers failedCovers;
  // Embedded pictures: library::ExtractCover unless replaced (tests).
  CoverExtractor extractCover = library::ExtractCover;
  const ProxyTrust trust;
  const StaticFiles statics;
  http::Router router;
  // Derived once per catalog generation for the browsing endpoints.
  GenerationCache<SearchIndex> searchCache;
  GenerationCache<FolderIndex> folderCache;

  // Session guard: a live "zm_session" cookie, and for state-changing
  // methods the mutation rule.
  http::Handler web(http::Handler next);

  // Sign-in, setup and system endpoints.
  http::Response setupState(http::Request& req);
  http::Response login(http::Request& req);
  http::Response password(http::Request& req);
  http::Response logout(http::Request& req);
  http::Response info(http::Request& req);
  http::Response scan(http::Request& req);
  http::Response health(http::Request& req);

  // Audio streaming: the stored file, or FLAC for ALAC songs. `stream` reads
  // its parameters from the query and takes the current generation; other
  // routes pass theirs.
  http::Response stream(http::Request& req);
  http::Response streamSong(http::Request& req, const StreamParams& params,
                            const library::SnapshotPtr& snapshot);

  // Cover art of a song, album, artist or folder identifier. `cover` reads
  // `id` from the query and takes the current generation; other routes pass
  // theirs.
  http::Response cover(http::Request& req);
  http::Response coverArt(http::Request& req, std::string_view id,
                          const library::SnapshotPtr& snapshot);

  // Browsing and search endpoints.
  http::Response folders(http::Request& req);
  http::Response search(http::Request& req);
  http::Response songs(http::Request& req);
  http::Response albums(http::Request& req);
  http::Response album(http::Request& req);
  http::Response playlist(http::Request& req);

  // Cast: a media grant for a queue of songs, and the receiver's media
  // requests, which carry the grant's ticket instead of a cookie.
  http::Response castQueue(http::Request& req);
  http::Response castMedia(http::Request& req);

  // Appearance choices; checks a session cookie or token credentials itself.
  http::Response appearance(http::Request& req);

 private:
  std::string sessionCookie(const http::Request& req, const std::string& id,
                            std::optional<long> maxAge) const;
};

// The answer to a credential check refused by throttling: 429 with
// `message` and, as Retry-After, the seconds left in the address's window.
http::Response tooManyAttempts(const auth::Store& auth, std::string_view ip,
                               std::string_view message);

// Builds the handler object and returns the front door around its router.
// The handler lives as long as the returned function. `extend` adds the
// routes of the APIs built on this one before serving.
http::Handler NewHandler(library::Library& lib, auth::Store& users, std::string dataDir,
                         std::string version, Context ctx,
                         const std::vector<std::string>& trustedProxy,
                         const std::function<void(Handler&)>& extend);

}  // namespace zz::httpapi
