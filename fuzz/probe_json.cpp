// ffprobe's JSON output, which carries the tags of any file dropped into the
// music folder.
#include "check.h"
#include "library/catalog/genre.h"
#include "library/probe/probe_json.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw input is the probe text, with no provider in between.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto md = zz::library::decodeProbe(text);
  if (!md) return 0;
  FUZZ_CHECK(md->Duration >= 0);
  FUZZ_CHECK(md->Year >= 0 && md->OriginalYear >= 0 && md->Track >= 0 && md->Disc >= 0);
  // The original year is either unset (0) or has four digits.
  FUZZ_CHECK(md->OriginalYear == 0 || (md->OriginalYear >= 1000 && md->OriginalYear <= 2999));
  for (const auto* s : {&md->Codec, &md->Title, &md->Artist, &md->Album, &md->Genre})
    FUZZ_CHECK(zz::utf8::valid(*s));
  FUZZ_CHECK(zz::library::Genres(md->Genre).size() <= 8);
  // genre() applied to the decoded Genre must return it unchanged.
  FUZZ_CHECK(zz::library::genre(md->Genre) == md->Genre);
  return 0;
}
