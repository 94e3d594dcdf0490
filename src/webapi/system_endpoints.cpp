// Server state, rescan request and health check.
#include "library/catalog/catalog_json.h"
#include "library/library.h"
#include "server/json_response.h"
#include "webapi/api.h"

namespace zz::webapi {

// All counts come from one snapshot, so albums, folders and songs describe the same catalog.
http::Response Api::info(http::Request&) {
  auto snap = core_.lib.Snapshot();
  auto status = core_.lib.Status();
  json::Writer w;
  w.beginObject();
  w.member("albums", snap->Albums.size());
  w.key("capabilities")
      .beginArray()
      .value("physicalFolders")
      .value("originalStream")
      .value("httpRange")
      .value("subsonicSubset")
      .endArray();
  w.member("folders", snap->MusicFolders.size());
  w.member("name", "zerezOdize Server");
  w.key("scan");
  library::writeStatus(w, status);
  w.member("scannedAt", formatUTC(snap->ScannedAt));
  w.member("songs", snap->Songs.size());
  w.member("version", core_.version);
  w.endObject();
  return http::jsonResponse(200, w);
}

http::Response Api::scan(http::Request&) {
  // The root context, not the request's: the pass outlives the request.
  bool started = core_.lib.StartScan(core_.ctx);
  json::Writer w;
  // The reply is 202 whether or not a pass started; started carries StartScan's result.
  w.beginObject().member("started", started).endObject();
  return http::jsonResponse(202, w);
}

// Reads only the version and not the library.
http::Response Api::health(http::Request&) {
  json::Writer w;
  w.beginObject().member("status", "ok").member("version", core_.version).endObject();
  return http::jsonResponse(200, w);
}

}  // namespace zz::webapi
