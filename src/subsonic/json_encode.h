#pragma once
// The JSON form of an answer tree, through the project's JSON writer.
#include <string>

#include "subsonic/value.h"
#include "util/json_writer.h"

namespace zz::subsonic {

void writeValue(json::Writer& w, const Value& v);
// The same for an object, which writeValue would take only as a copy.
void writeObject(json::Writer& w, const Object& o);
std::string toJSON(const Value& v);

}  // namespace zz::subsonic
