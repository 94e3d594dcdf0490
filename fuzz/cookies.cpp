// Cookie fields: any number of them, any text, looked up by name.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "server/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zz::http::Request req;
  std::string name = in.ConsumeRandomLengthString(16);
  int fields = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < fields; ++i)
    req.headers.add(in.ConsumeBool() ? "Cookie" : "cookie", in.ConsumeRandomLengthString(200));
  for (std::string_view n : {std::string_view("zm_session"), std::string_view(name)}) {
    auto value = zz::http::cookie(req, n);
    if (!value) continue;
    // Only printable ASCII without separators is handed on.
    for (unsigned char c : *value) {
      FUZZ_CHECK(c > 0x20 && c < 0x7F);
      FUZZ_CHECK(c != '"' && c != ';' && c != '\\' && c != ',');
    }
  }
  return 0;
}
