#pragma once
// JSON text writer. Keys are written in the order they are given: callers
// write records in field order and tables in ascending byte order. Strings
// escape "<", ">", "&", U+2028 and U+2029, and invalid UTF-8 becomes U+FFFD.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/spill.h"

namespace zz::json {

// Appends `s` as a quoted JSON string.
void appendString(std::string& out, std::string_view s);

class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);

  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Writer& value(T n) {
    return integer(static_cast<std::int64_t>(n));
  }
  Writer& null();
  // An already encoded JSON value.
  Writer& raw(std::string_view json);
  // The text, after the separator a value needs here: for a caller that
  // appends one complete encoded value to it in place.
  std::string& rawValue();

  // Shorthands for one member.
  template <class T>
  Writer& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  // From now on the text is handed to `spill` whenever it has grown past
  // kSpillBytes before a value; text() and take() give what is left.
  void spillTo(Spill spill) { spill_ = std::move(spill); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  Writer& integer(std::int64_t n);
  void separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
  Spill spill_;
};

}  // namespace zz::json
