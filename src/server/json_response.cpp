#include "server/json_response.h"

namespace zz::http {

Response jsonResponse(int status, std::string json) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  r.body = std::move(json);
  r.body += '\n';
  return r;
}

}  // namespace zz::http
