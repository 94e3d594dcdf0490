#include "library/index/search_substring.h"

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zz::library {

std::size_t findSubstring(std::string_view haystack, std::string_view needle) {
  const std::size_t n = haystack.size();
  const std::size_t k = needle.size();
  if (k == 0) return 0;
  if (k > n) return std::string_view::npos;
  const char* s = haystack.data();
  if (k == 1) {
    const void* hit = memchr(s, needle[0], n);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s)
               : std::string_view::npos;
  }
  std::size_t i = 0;
#ifdef __SSE2__
  // Positions where two bytes of the needle, one of them its last, are
  // found, 16 at a time; only those are compared in full. The other byte is
  // the first, or the second when the first leads a UTF-8 sequence: in
  // Cyrillic text every other byte is such a lead byte, and the second byte
  // tells the letters apart. The loads stay inside the text.
  const std::size_t p = k > 2 && static_cast<unsigned char>(needle[0]) >= 0xC0 ? 1 : 0;
  const __m128i first = _mm_set1_epi8(needle[p]);
  const __m128i last = _mm_set1_epi8(needle.back());
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (memcmp(s + at, needle.data(), k - 1) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  // What is left (all of it without SSE2) is shorter than a block.
  const void* hit = memmem(s + i, n - i, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string_view::npos;
}

}  // namespace zz::library
