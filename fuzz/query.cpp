// Query strings and form bodies: the pairs, their lookups and appending.
#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "server/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // This may take every byte, which leaves second empty.
  std::string first = in.ConsumeRandomLengthString(size);
  std::string second = in.ConsumeRemainingBytesAsString();

  auto a = zz::http::FormValues::parse(first);
  auto b = zz::http::FormValues::parse(second);
  // Decoding never makes text longer; every kept pair came from a piece.
  std::size_t pieces = 0;
  // Stopping at i == size counts the end as one extra piece: "a&b" has 2 pieces and "" has 1.
  for (std::size_t i = 0; i <= first.size(); ++i) pieces += i == first.size() || first[i] == '&';
  FUZZ_CHECK(a.pairs().size() <= pieces);
  for (const auto& [name, value] : a.pairs()) {
    FUZZ_CHECK(name.size() + value.size() <= first.size());
    FUZZ_CHECK(a.has(name));
    auto all = a.all(name);
    FUZZ_CHECK(!all.empty());
    FUZZ_CHECK(a.first(name) == all.front());
  }
  // Input with no "%" must come out valid.
  if (first.find('%') == std::string::npos) FUZZ_CHECK(a.valid());

  auto merged = a;
  // Appending keeps every pair of both, so the counts add.
  merged.append(b);
  FUZZ_CHECK(merged.pairs().size() == a.pairs().size() + b.pairs().size());
  FUZZ_CHECK(merged.valid() == (a.valid() && b.valid()));
  for (const auto& [name, value] : b.pairs()) {
    auto all = merged.all(name);
    // Each name's values in the merge are those from a plus those from b.
    FUZZ_CHECK(all.size() == a.all(name).size() + b.all(name).size());
    // For a name only b has, the merged lookup must give b's answer.
    if (!a.has(name)) FUZZ_CHECK(merged.get(name) == b.get(name));
  }
  return 0;
}
