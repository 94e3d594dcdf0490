#pragma once
// Reading JSON documents with Boost.JSON the way stored files and request
// bodies expect: member names matched without regard to case (the last
// match wins), unknown members ignored, null leaves a field alone, and a
// value of the wrong type is an error.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::json {

// Parses one whole JSON text.
Result<boost::json::value> parse(std::string_view text);
// Parses the first JSON value of `text`; whatever follows it is ignored.
Result<boost::json::value> parseFirst(std::string_view text);

// The last member whose name equals `name` without regard to case.
const boost::json::value* find(const boost::json::object& obj, std::string_view name);

// Each reader leaves `out` unchanged when the member is absent or null.
Status read(const boost::json::object& obj, std::string_view name, std::string& out);
Status read(const boost::json::object& obj, std::string_view name, std::int64_t& out);
Status read(const boost::json::object& obj, std::string_view name, bool& out);
Status read(const boost::json::object& obj, std::string_view name, std::optional<bool>& out);

// Conversions of one value, with the same type rules.
Result<std::string> asString(const boost::json::value& v);
Result<std::int64_t> asInt(const boost::json::value& v);
Result<const boost::json::object*> asObject(const boost::json::value& v);
Result<const boost::json::array*> asArray(const boost::json::value& v);

}  // namespace zz::json
