/*
 * Wraps every Subsonic answer in a subsonic-response object and encodes it as JSON or XML, as the
 * f parameter asks. success and subError build the body with its status, and addFixedKeys then
 * adds the version, type and server keys. subWrite encodes at once. subPiecewise defers the
 * encoding into a callback that owns both the body and the snapshot.
 */
#include "subsonic/envelope.h"

#include "server/json_response.h"
#include "subsonic/json_encode.h"
#include "subsonic/xml_encode.h"

namespace zz::subsonic {

namespace {

Object success(Object fields) {
  Object body;
  body.set("status", "ok");
  // The payload keys are moved into a fresh body, so that "status" is set before them.
  for (auto& [key, value] : std::move(fields).release()) body.set(key, std::move(value));
  return body;
}

void addFixedKeys(const Envelope& env, Object& body) {
  body.set("version", kApiVersion);
  body.set("type", kServerType);
  body.set("serverVersion", env.serverVersion);
  body.set("openSubsonic", true);
}

bool json(const Envelope& env) {
  // Only the exact values json and jsonp select JSON; an absent, misspelt or upper-case f gives
  // XML.
  return env.format == "json" || env.format == "jsonp";
}

}  // namespace

http::Response subOK(const Envelope& env, Object fields) {
  return subWrite(env, success(std::move(fields)));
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
  addFixedKeys(env, body);
  if (json(env)) {
    json::Writer w;
    w.beginObject().key("subsonic-response");
    writeObject(w, body);
    w.endObject();
    // The status is 200 even for failures, because the Subsonic error travels in the body.
    return http::jsonResponse(200, w);
  }
  http::Response r;
  r.status = 200;
  r.headers.set("Content-Type", "text/xml; charset=utf-8");
  r.body = xmlDocument(body);
  return r;
}

http::Response subPiecewise(const Envelope& env, Object fields, library::SnapshotPtr keep) {
  // The body sits in a shared_ptr captured by the callback, which runs after this function
  // returns; keep holds the snapshot whose texts the fields borrow for as long as the callback
  // lives.
  auto body = std::make_shared<Object>(success(std::move(fields)));
  addFixedKeys(env, *body);
  if (json(env)) {
    return http::piecewise(200, "application/json; charset=utf-8",
                           [body, keep](const Spill& spill) {
                             json::Writer w;
                             w.spillTo(spill);
                             w.beginObject().key("subsonic-response");
                             writeObject(w, *body);
                             w.endObject();
                             // Whatever the writer has not yet spilled is sent last, followed by a
                             // newline.
                             std::string rest = w.take() + '\n';
                             spill(rest);
                           });
  }
  return http::piecewise(200, "text/xml; charset=utf-8",
                         [body, keep](const Spill& spill) { writeXmlDocument(*body, spill); });
}

}  // namespace zz::subsonic
