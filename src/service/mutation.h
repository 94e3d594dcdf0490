#pragma once
#include "server/http.h"

namespace zz::service {

// A state-changing browser request may proceed only with the header
// "X-ZerezOdize-Request: 1" and, when it names an Origin, a same-host one.
bool mutationAllowed(const http::Request& req);

}  // namespace zz::service
