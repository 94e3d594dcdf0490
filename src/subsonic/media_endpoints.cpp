#include "service/handler.h"
#include "subsonic/endpoints.h"

namespace zz::subsonic {

// Serves "stream" and "download": the route's endpoint name tells the
// streaming operation whether a conversion may be made.
Outcome stream(const Call& c) {
  service::StreamParams params;
  params.id = std::string(c.params.form().get("id"));
  params.format = std::string(c.params.form().get("format"));
  params.endpoint = std::string(c.request.pathValue("endpoint"));
  return c.handler.streamSong(c.request, params, c.generation);
}

Outcome getCoverArt(const Call& c) {
  return c.handler.coverArt(c.request, c.params.form().get("id"), c.generation);
}

}  // namespace zz::subsonic
