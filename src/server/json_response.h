#pragma once
#include <string>

#include "server/http.h"
#include "util/json_writer.h"

namespace zz::http {

// One JSON answer: the encoded value and a line feed.
Response jsonResponse(int status, std::string json);
inline Response jsonResponse(int status, json::Writer& w) { return jsonResponse(status, w.take()); }

}  // namespace zz::http
