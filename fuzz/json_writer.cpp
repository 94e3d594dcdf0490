// The JSON writer: a document of any shape with any bytes in its keys and
// strings always parses, and holds exactly the UTF-8-sanitised input.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>

#include "check.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace {

namespace bj = boost::json;

// Writes a value chosen by the input and returns what it should read back as.
bj::value generate(FuzzedDataProvider& in, zz::json::Writer& w, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth < 6 ? 5 : 3)) {
    case 0: {
      std::string s = in.ConsumeRandomLengthString(64);
      w.value(s);
      return bj::string(zz::utf8::sanitize(s));
    }
    case 1: {
      auto n = in.ConsumeIntegral<std::int64_t>();
      w.value(n);
      return n;
    }
    case 2: {
      bool b = in.ConsumeBool();
      w.value(b);
      return b;
    }
    case 3:
      w.null();
      return nullptr;
    case 4: {
      bj::array out;
      w.beginArray();
      int n = in.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < n; ++i) out.push_back(generate(in, w, depth + 1));
      w.endArray();
      return out;
    }
    default: {
      bj::object out;
      w.beginObject();
      int n = in.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < n; ++i) {
        // Keys are made unique so that the comparison is plain.
        std::string k = in.ConsumeRandomLengthString(24) + "#" + std::to_string(i);
        w.key(k);
        out[zz::utf8::sanitize(k)] = generate(in, w, depth + 1);
      }
      w.endObject();
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zz::json::Writer w;
  bj::value expected = generate(in, w, 0);
  const std::string& text = w.text();

  boost::system::error_code ec;
  bj::value parsed = bj::parse(text, ec);
  if (ec) std::fprintf(stderr, "unparsable output: %s\n", text.c_str());
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(parsed == expected);
  // Safe inside HTML script elements and for old JavaScript parsers.
  FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string::npos);
  FUZZ_CHECK(zz::utf8::valid(text));

  // appendString alone: one quoted string.
  std::string raw = in.ConsumeRemainingBytesAsString();
  std::string quoted;
  zz::json::appendString(quoted, raw);
  bj::value one = bj::parse(quoted, ec);
  FUZZ_CHECK(!ec && one.is_string() && one.get_string() == zz::utf8::sanitize(raw));
  return 0;
}
