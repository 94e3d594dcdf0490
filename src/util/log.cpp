/*
 * Builds one line per log event, with the local time, the level, the message and key=value
 * attributes, and sends it to standard error. info and error only pick the level; write adds the
 * stamp and uses formatAttrs, which quotes a value only when needsQuotes asks for it.
 */
#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "util/escape.h"

namespace zz::log {
namespace {

// An empty value is quoted so it shows as k="". Space, control bytes, DEL, the quote and the
// equals sign would blur where a value ends; bytes from 0x80 up stay bare.
bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v)
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7F) return true;
  return false;
}

void appendQuoted(std::string& out, std::string_view v) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : v) {
    if (auto escaped = shortEscape(c); !escaped.empty()) {
      out += escaped;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void write(std::string_view level, std::string_view message, std::initializer_list<Attr> attrs) {
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = stamp;
  line += ' ';
  line += level;
  line += ' ';
  line += message;
  line += formatAttrs(attrs);
  line += '\n';
  // One write call keeps lines from different threads whole.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::string formatAttrs(std::initializer_list<Attr> attrs) {
  std::string out;
  for (const auto& [k, v] : attrs) {
    out += ' ';
    out += k;
    out += '=';
    if (needsQuotes(v))
      appendQuoted(out, v);
    else
      out += v;
  }
  return out;
}

void info(std::string_view message, std::initializer_list<Attr> attrs) {
  write("INFO", message, attrs);
}
void error(std::string_view message, std::initializer_list<Attr> attrs) {
  write("ERROR", message, attrs);
}

}  // namespace zz::log
