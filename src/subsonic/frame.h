#pragma once
// The request frame of the Subsonic API under /rest/{endpoint}: form,
// endpoint name, throttling, token check, required parameters, one catalog
// generation per request, dispatch, and the envelope.
#include "server/http.h"

namespace zz::service {
struct Handler;
}

namespace zz::subsonic {

// Writes the complete answer of one request routed to /rest/{endpoint}.
http::Response subsonic(service::Handler& h, http::Request& req);

// Adds "GET /rest/{endpoint}" and "POST /rest/{endpoint}" to the handler's
// router; called once while the handler is built, before serving starts.
void registerRoutes(service::Handler& h);

}  // namespace zz::subsonic
