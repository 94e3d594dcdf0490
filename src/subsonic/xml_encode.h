#pragma once
// The XML form of an answer tree: keys in byte order, scalar members as
// attributes, maps and list items as child elements, the key "value" as
// character data, no white space between elements.
#include <optional>
#include <string>
#include <string_view>

#include "subsonic/value.h"
#include "util/spill.h"

namespace zz::subsonic {

// The namespace of the Subsonic REST API, written on the root element.
inline constexpr std::string_view kXmlNamespace = "http://subsonic.org/restapi";

// Appends the element `name` built from `v`; `root` adds the namespace.
void element(std::string& out, std::string_view name, const Object& v, bool root);

// The text of a boolean, number or text; nothing for other values.
std::optional<std::string_view> scalar(const Value& v);

// `s` for XML text and attribute values. Invalid UTF-8 bytes and characters
// outside the XML range become U+FFFD, one per byte or character.
std::string escaped(std::string_view s);
void appendEscaped(std::string& out, std::string_view s);

// The declaration line and the root element "subsonic-response".
std::string xmlDocument(const Object& body);
// The same written in pieces to `spill`, the last piece included.
void writeXmlDocument(const Object& body, const Spill& spill);

}  // namespace zz::subsonic
