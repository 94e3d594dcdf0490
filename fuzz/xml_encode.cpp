// The Subsonic answer tree in XML (and JSON): any texts, numbers and shapes
// give a well-formed document.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>

#include "check.h"
#include "subsonic/json_encode.h"
#include "subsonic/xml_encode.h"
#include "xml_check.h"

namespace {

using namespace zz::subsonic;

// Keys are fixed by the endpoints, never taken from a request.
constexpr const char* kKeys[] = {"song",  "album", "id",        "title",  "value",
                                 "child", "name",  "directory", "artist", "x-y"};

Value generate(FuzzedDataProvider& in, int depth);

Object object(FuzzedDataProvider& in, int depth) {
  Object o = in.ConsumeBool() ? Object::record() : Object();
  int n = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < n; ++i) o.set(in.PickValueInArray(kKeys), generate(in, depth + 1));
  return o;
}

Value generate(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth < 5 ? 5 : 3)) {
    case 0:
      return Value(in.ConsumeRandomLengthString(64));
    case 1:
      // Numbers are only ever made from integers.
      return Value(in.ConsumeIntegral<std::int64_t>());
    case 2:
      return Value(in.ConsumeBool());
    case 3:
      return Value();
    case 4: {
      List items;
      int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) items.push_back(generate(in, depth + 1));
      return Value(std::move(items));
    }
    default:
      return Value(object(in, depth));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Object body = object(in, 0);
  std::string doc = xmlDocument(body);
  std::string problem = zz::fuzz::XmlCheck(doc).run();
  if (!problem.empty()) std::fprintf(stderr, "%s\n%s\n", problem.c_str(), doc.c_str());
  FUZZ_CHECK(problem.empty());

  // The escaping on its own: no markup character survives.
  std::string raw = in.ConsumeRemainingBytesAsString();
  std::string esc = escaped(raw);
  FUZZ_CHECK(esc.find_first_of("<>\"'") == std::string::npos);
  FUZZ_CHECK(zz::fuzz::XmlCheck("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"" + esc +
                                "\">" + esc + "</a>")
                 .run()
                 .empty());

  std::string json = toJSON(Value(body));
  boost::system::error_code ec;
  boost::json::parse(json, ec);
  FUZZ_CHECK(!ec);
  return 0;
}
