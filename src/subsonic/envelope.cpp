#include "subsonic/envelope.h"

#include "server/json_response.h"
#include "subsonic/json_encode.h"
#include "subsonic/xml_encode.h"

namespace zz::subsonic {

http::Response subOK(const Envelope& env, Object fields) {
  Object body;
  body.set("status", "ok");
  for (auto& [key, value] : std::move(fields).release()) body.set(key, std::move(value));
  return subWrite(env, std::move(body));
}

http::Response subError(const Envelope& env, int code, std::string_view msg) {
  Object error;
  error.set("code", code);
  error.set("message", msg);
  Object body;
  body.set("status", "failed");
  body.set("error", std::move(error));
  return subWrite(env, std::move(body));
}

http::Response subWrite(const Envelope& env, Object body) {
  body.set("version", kApiVersion);
  body.set("type", kServerType);
  body.set("serverVersion", env.serverVersion);
  body.set("openSubsonic", true);
  if (env.format == "json" || env.format == "jsonp") {
    json::Writer w;
    w.beginObject().key("subsonic-response");
    writeObject(w, body);
    w.endObject();
    return http::jsonResponse(200, w);
  }
  http::Response r;
  r.status = 200;
  r.headers.set("Content-Type", "text/xml; charset=utf-8");
  r.body = xmlDocument(body);
  return r;
}

}  // namespace zz::subsonic
