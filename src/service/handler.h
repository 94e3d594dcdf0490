#pragma once
// The state both APIs share, one per process: the library, the account
// store, the media operations (streaming, covers) and the router that the
// APIs add their routes to.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cache/lossless_cache.h"
#include "server/http.h"
#include "server/router.h"
#include "service/cover.h"
#include "service/cover_cache.h"
#include "service/proxy_trust.h"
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

namespace zz::service {

struct Handler {
  Handler(library::Library& lib, auth::Store& auth, std::string dataDir, std::string version,
          Context ctx, std::string_view trustedProxy);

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

}  // namespace zz::service
