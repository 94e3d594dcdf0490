#pragma once
// The status line and header fields of an answer, and how its body is
// delimited on the wire. Pure: the connection does the sending.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http.h"

namespace zz::http {

struct Framing {
  enum class Kind {
    none,     // no body on the wire
    length,   // Content-Length: length
    chunked,  // Transfer-Encoding: chunked
    close,    // the body ends when the connection closes (HTTP/1.0 clients)
  };
  Kind kind = Kind::none;
  std::uint64_t length = 0;
  bool sendBody = false;  // false for HEAD and bodiless statuses
  // Keep a Content-Length the handler set itself: a HEAD answer or a 304
  // that describes a body it does not carry.
  bool handlerLength = false;
};

// `version` is the request's: 10 or 11.
Framing planFraming(std::string_view method, int version, const Response& res);

// "HTTP/1.1 404 Not Found\r\n", the handler's fields (framing and
// connection fields replaced by the server's own, line breaks in values
// turned into blanks), a Date if the handler set none, and the blank line.
void appendHead(std::string& out, const Response& res, const Framing& framing, bool keepAlive,
                int version);

}  // namespace zz::http
