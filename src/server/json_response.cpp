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

Response piecewise(int status, std::string contentType,
                   std::function<void(const Spill& spill)> write) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::move(contentType));
  r.stream = [write = std::move(write)](BodySink& sink) -> Status {
    Status sent;
    // After a failed write the rest is still produced but not sent: the
    // writers have no way to stop early, and the connection is lost anyway.
    write([&](std::string& piece) {
      if (sent && !piece.empty()) sent = sink.write(piece);
      piece.clear();
    });
    return sent;
  };
  return r;
}

}  // namespace zz::http
