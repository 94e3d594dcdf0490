#pragma once
// The envelope around every answer of the Subsonic API, in XML or JSON.
#include <string_view>

#include "library/catalog/model.h"
#include "server/http.h"
#include "subsonic/value.h"

namespace zz::subsonic {

inline constexpr std::string_view kApiVersion = "1.16.1";
inline constexpr std::string_view kServerType = "zerezOdize";

// What the envelope needs of the request: the server's version text and the
// parameter "f" ("json" or "jsonp" ask for JSON, anything else gives XML).
struct Envelope {
  std::string_view serverVersion;
  std::string_view format;
};

// A success carrying the payload keys of `fields`.
http::Response subOK(const Envelope& env, Object fields = {});
// A failure with a Subsonic error number and message.
http::Response subError(const Envelope& env, int code, std::string_view msg);
// Adds the fixed keys to `body` and encodes it; always status 200.
http::Response subWrite(const Envelope& env, Object body);
// A success carrying `fields`, encoded in pieces as it is sent: for answers
// whose length the request does not bound. `keep` owns the texts that the
// fields borrow.
http::Response subPiecewise(const Envelope& env, Object fields, library::SnapshotPtr keep);

}  // namespace zz::subsonic
