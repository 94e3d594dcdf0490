/*
 * Decides how an answer's body is delimited and writes its status line and header fields into a
 * string. planFraming() picks none, Content-Length, chunked or close from the status, the method
 * and whether the body is streamed. appendHead() then writes the head from that plan, dropping the
 * handler's framing and connection fields and adding its own. The Date value is cached per thread
 * and refreshed when the second changes.
 */
#include "server/response_head.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <ctime>

#include "server/http_date.h"

namespace zz::http {

namespace {

bool bodyAllowed(int status) {
  // Informational codes below 200, 204 and 304 never carry a body.
  return status >= 200 && status != 204 && status != 304;
}

std::string_view reason(int status) {
  // appendHead() treats a reason text starting with '<' as an unknown code.
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string_view(text.data(), text.size());
}

// Formatting a date per answer shows in benchmarks; it changes once a second.
const std::string& currentDate() {
  // thread_local, so no lock is needed; each thread formats on its first call.
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    cached = formatHttpDate(Time{static_cast<std::int64_t>(now), 0});
  }
  return cached;
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c <= ' ' || c == ':' || c == 0x7f) return false;
  return true;
}

// A line break inside a value would end the field early: each becomes a
// space. Values rarely hold one, so they are searched for first (memchr)
// and the value copied whole.
void appendValue(std::string& out, std::string_view value) {
  const std::size_t start = out.size();
  out.append(value);
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos)
    return;
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

}  // namespace

Framing planFraming(std::string_view method, int version, const Response& res) {
  Framing f;
  bool head = method == "HEAD";
  if (!bodyAllowed(res.status)) {
    // A 304's own Content-Length describes a body it does not carry, so it is kept; kind stays
    // none and sendBody false.
    f.handlerLength = res.status == 304;
    return f;
  }
  if (res.stream) {
    if (res.contentLength) {
      f.kind = Framing::Kind::length;
      f.length = *res.contentLength;
    } else if (head) {
      f.handlerLength = true;
    } else {
      f.kind = version >= 11 ? Framing::Kind::chunked : Framing::Kind::close;
    }
  } else if (head && res.body.empty()) {
    f.handlerLength = true;
  } else {
    f.kind = Framing::Kind::length;
    f.length = res.body.size();
  }
  // HEAD keeps the framing fields but never sends the body.
  f.sendBody = !head && f.kind != Framing::Kind::none;
  return f;
}

void appendHead(std::string& out, const Response& res, const Framing& framing, bool keepAlive,
                int version) {
  // The status line always says HTTP/1.1, whatever the request's version.
  out += "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  std::string_view text = reason(res.status);
  if (text.starts_with('<')) {
    out += "status code ";
    out += std::to_string(res.status);
  } else {
    out += text;
  }
  out += "\r\n";

  bool hasDate = false;
  for (const auto& [name, value] : res.headers) {
    if (!validName(name) || equalsIgnoreCase(name, "Transfer-Encoding") ||
        equalsIgnoreCase(name, "Connection"))
      continue;
    // The handler's Content-Length is kept only where handlerLength allows; otherwise only the
    // server's value below is written.
    if (equalsIgnoreCase(name, "Content-Length") && !framing.handlerLength) continue;
    if (equalsIgnoreCase(name, "Date")) hasDate = true;
    out += name;
    out += ": ";
    appendValue(out, value);
    out += "\r\n";
  }
  if (!hasDate) {
    out += "Date: ";
    out += currentDate();
    out += "\r\n";
  }
  if (framing.kind == Framing::Kind::length) {
    out += "Content-Length: ";
    out += std::to_string(framing.length);
    out += "\r\n";
  } else if (framing.kind == Framing::Kind::chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  // HTTP/1.1 connections persist by default, so keep-alive is announced only to 1.0 clients.
  if (!keepAlive)
    out += "Connection: close\r\n";
  else if (version < 11)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

}  // namespace zz::http
