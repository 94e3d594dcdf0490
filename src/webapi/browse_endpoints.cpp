// The browsing endpoints on the current generation, taken once per request.
#include "library/library.h"
#include "service/handler.h"
#include "webapi/browse.h"

namespace zz::httpapi {

http::Response Handler::folders(http::Request& req) {
  auto snap = lib.Snapshot();
  auto index = folderCache.get(snap);
  return browse::folders(*snap, *index, req);
}

http::Response Handler::search(http::Request& req) {
  auto snap = lib.Snapshot();
  auto index = searchCache.get(snap);
  return browse::search(*snap, *index, req);
}

http::Response Handler::songs(http::Request& req) {
  return browse::songs(*lib.Snapshot(), req);
}

http::Response Handler::albums(http::Request& req) {
  return browse::albums(*lib.Snapshot(), req);
}

http::Response Handler::album(http::Request& req) {
  return browse::album(*lib.Snapshot(), req);
}

http::Response Handler::playlist(http::Request& req) {
  return browse::playlist(lib.Snapshot(), req);
}

}  // namespace zz::httpapi
