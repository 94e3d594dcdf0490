// The browsing endpoints on the current generation, taken once per request.
#include "library/index/indexes.h"
#include "library/library.h"
#include "webapi/api.h"
#include "webapi/browse.h"

namespace zz::webapi {

http::Response Api::folders(http::Request& req) {
  // The generation is taken once so that the snapshot and its index come from the same catalog, as
  // browse::folders requires.
  auto snap = core_.lib.Snapshot();
  return browse::folders(*snap, snap->Index->folders, req);
}

http::Response Api::search(http::Request& req) {
  auto snap = core_.lib.Snapshot();
  return browse::search(*snap, snap->Index->search, req);
}

http::Response Api::songs(http::Request& req) {
  return browse::songs(*core_.lib.Snapshot(), req);
}

http::Response Api::albums(http::Request& req) {
  return browse::albums(*core_.lib.Snapshot(), req);
}

http::Response Api::album(http::Request& req) {
  return browse::album(*core_.lib.Snapshot(), req);
}

http::Response Api::playlist(http::Request& req) {
  // The shared pointer itself is passed so that the piecewise answer can keep the generation alive
  // until it is sent.
  return browse::playlist(core_.lib.Snapshot(), req);
}

}  // namespace zz::webapi
