/*
 * Wraps Boost.JSON parsing and typed member lookup, turning each type mismatch into an
 * invalid-input failure. Every read goes through find, which compares names with sameName, so each
 * lookup scans the whole object.
 */
#include "util/json_read.h"

#include "util/utf8.h"

namespace zz::json {
namespace {

// Names of equal length made only of ASCII are compared byte by byte after lower-casing, so "Name"
// matches "nAME" without allocating. A byte of 0x80 or above, or differing lengths, falls back to
// lowering both texts in full.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true, same = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (std::tolower(x) != std::tolower(y)) same = false;
    }
    if (ascii) return same;
  }
  return utf8::toLower(a) == utf8::toLower(b);
}

std::string typeError(std::string_view name, std::string_view want) {
  return "json: cannot read member " + std::string(name) + " as " + std::string(want);
}

}  // namespace

Result<boost::json::value> parse(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec) return fail(ErrorKind::invalid, "json: " + ec.message());
  return v;
}

Result<boost::json::value> parseFirst(std::string_view text) {
  boost::json::parser p;
  boost::system::error_code ec;
  // write_some stops after the first complete value, so trailing text is never parsed.
  p.write_some(text.data(), text.size(), ec);
  if (ec) return fail(ErrorKind::invalid, "json: " + ec.message());
  return p.release();
}

const boost::json::value* find(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* found = nullptr;
  for (const auto& m : obj)
    if (sameName(m.key(), name)) found = &m.value();
  return found;
}

Result<std::string> asString(const boost::json::value& v) {
  if (!v.is_string()) return fail(ErrorKind::invalid, "json: not a string");
  return std::string(v.get_string());
}

Result<std::int64_t> asInt(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  // Unsigned values are accepted only up to INT64_MAX; doubles are rejected, even whole ones such
  // as 1.0.
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get_uint64());
  return fail(ErrorKind::invalid, "json: not an integer");
}

Result<const boost::json::object*> asObject(const boost::json::value& v) {
  if (!v.is_object()) return fail(ErrorKind::invalid, "json: not an object");
  return &v.get_object();
}

Result<const boost::json::array*> asArray(const boost::json::value& v) {
  if (!v.is_array()) return fail(ErrorKind::invalid, "json: not an array");
  return &v.get_array();
}

Status read(const boost::json::object& obj, std::string_view name, std::string& out) {
  auto* v = find(obj, name);
  // Absent and null both succeed with out untouched, so callers can preset defaults.
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(ErrorKind::invalid, typeError(name, "string"));
  out = std::string(v->get_string());
  return {};
}

Status read(const boost::json::object& obj, std::string_view name, std::int64_t& out) {
  auto* v = find(obj, name);
  if (!v || v->is_null()) return {};
  auto n = asInt(*v);
  // The message names the member as the caller spelled it, not as the document did.
  if (!n) return fail(ErrorKind::invalid, typeError(name, "integer"));
  out = *n;
  return {};
}

Status read(const boost::json::object& obj, std::string_view name, bool& out) {
  auto* v = find(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_bool()) return fail(ErrorKind::invalid, typeError(name, "boolean"));
  out = v->get_bool();
  return {};
}

Status read(const boost::json::object& obj, std::string_view name, std::optional<bool>& out) {
  auto* v = find(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_bool()) return fail(ErrorKind::invalid, typeError(name, "boolean"));
  out = v->get_bool();
  return {};
}

}  // namespace zz::json
