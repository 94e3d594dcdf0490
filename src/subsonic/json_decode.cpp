/*
 * Parses JSON text with Boost.JSON and rebuilds it as an answer tree. fromJSON turns a parse error
 * into a failure that carries Boost's message. On success the recursive convert walks the parsed
 * value, and the tree it builds owns all its texts.
 */
#include "subsonic/json_decode.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace zz::subsonic {
namespace {

// Each JSON kind maps to one Value alternative; null leaves the switch and becomes the empty Value
// returned at the end.
Value convert(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_:
      return v.get_bool();
    case boost::json::kind::int64:
      return v.get_int64();
    case boost::json::kind::uint64:
      return v.get_uint64();
    case boost::json::kind::double_:
      // A double is kept as Boost's serialized text in a Number, so the JSON encoder writes that
      // text back unquoted instead of re-formatting a binary value.
      return Number{boost::json::serialize(v)};
    case boost::json::kind::string:
      // Value(string_view) copies the text into an owned string, which it must: the parsed Boost
      // value is local and is destroyed when fromJSON returns.
      return std::string_view(v.get_string());
    case boost::json::kind::array: {
      List l;
      for (const auto& item : v.get_array()) l.push_back(convert(item));
      return l;
    }
    case boost::json::kind::object: {
      Object o;
      // Object::set keeps one entry per key, replacing an earlier value of that key in its place.
      for (const auto& member : v.get_object()) o.set(member.key(), convert(member.value()));
      return o;
    }
    case boost::json::kind::null:
      break;
  }
  return Value{};
}

}  // namespace

Result<Value> fromJSON(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return fail("invalid JSON: " + ec.message());
  return convert(v);
}

}  // namespace zz::subsonic
