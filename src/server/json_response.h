#pragma once
#include <functional>
#include <string>

#include "server/http.h"
#include "util/json_writer.h"
#include "util/spill.h"

namespace zz::http {

// One JSON answer: the encoded value and a line feed.
Response jsonResponse(int status, std::string json);

// An answer whose body `write` produces as it is sent: each piece it spills
// goes out at once (chunked), so an answer of any length is never held
// whole. `write` runs when the answer is written, on the connection's
// thread, and must own (or keep alive) everything it reads.
Response piecewise(int status, std::string contentType,
                   std::function<void(const Spill& spill)> write);
inline Response jsonResponse(int status, json::Writer& w) {
  return jsonResponse(status, w.take());
}

}  // namespace zz::http
