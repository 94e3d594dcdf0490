// Request bodies read through the JSON helpers (sign-in and password bodies):
// the first value of the text, then the member readers and conversions.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json/serialize.hpp>

#include "check.h"
#include "util/json_read.h"
#include "util/utf8.h"

namespace {

void readMembers(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* found = zz::json::find(obj, name);

  std::string text = "unchanged";
  auto st = zz::json::read(obj, name, text);
  if (!found || found->is_null()) {
    FUZZ_CHECK(st && text == "unchanged");
  } else if (st) {
    FUZZ_CHECK(found->is_string() && text == found->get_string());
    FUZZ_CHECK(zz::utf8::valid(text));
  }

  std::int64_t number = 7;
  if (zz::json::read(obj, name, number) && found && !found->is_null()) {
    auto n = zz::json::asInt(*found);
    FUZZ_CHECK(n && *n == number);
  }
  bool flag = false;
  std::optional<bool> maybe;
  auto a = zz::json::read(obj, name, flag);
  auto b = zz::json::read(obj, name, maybe);
  FUZZ_CHECK(a.has_value() == b.has_value());
  if (a && maybe) FUZZ_CHECK(*maybe == flag);
}

void convert(const boost::json::value& v) {
  auto s = zz::json::asString(v);
  FUZZ_CHECK(s.has_value() == v.is_string());
  auto o = zz::json::asObject(v);
  FUZZ_CHECK(o.has_value() == v.is_object());
  auto a = zz::json::asArray(v);
  FUZZ_CHECK(a.has_value() == v.is_array());
  auto n = zz::json::asInt(v);
  if (n) FUZZ_CHECK(v.is_int64() || v.is_uint64());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(12);
  std::string body = in.ConsumeRemainingBytesAsString();

  auto whole = zz::json::parse(body);
  auto first = zz::json::parseFirst(body);
  // A text that is one whole value is also its own first value. Compared as
  // written out: Boost.JSON reads a zero with a huge exponent ("0E30951612")
  // as NaN, which is unequal to itself.
  if (whole) FUZZ_CHECK(first && boost::json::serialize(*first) == boost::json::serialize(*whole));
  if (!first) return 0;
  convert(*first);
  if (const auto* obj = first->if_object()) {
    for (std::string_view n :
         {std::string_view("name"), std::string_view("password"), std::string_view("remember"),
          std::string_view("current"), std::string_view(name)})
      readMembers(*obj, n);
    for (const auto& member : *obj) convert(member.value());
  } else if (const auto* list = first->if_array()) {
    for (const auto& item : *list) convert(item);
  }
  return 0;
}
