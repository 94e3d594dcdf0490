#pragma once
// The "Range" request field for byte ranges (RFC 9110 section 14) and the
// choice of what to send for it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zz::http {

// More range-specs than this in one field are not worth a multipart answer:
// the whole body is sent instead.
inline constexpr std::size_t kMaxRanges = 100;

// One range-spec as written. Without `first` it is a suffix of `last` bytes;
// without `last` it runs to the end. Numbers too large for 64 bits saturate.
struct RangeSpec {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
};

// The specs of a "bytes=" field in their order (empty list elements are
// skipped). Nothing when the unit is not bytes or the syntax is broken, in
// which case the field is ignored.
std::optional<std::vector<RangeSpec>> parseRangeHeader(std::string_view value);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // never 0
  std::uint64_t last() const { return first + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangePlan {
  enum class Kind {
    kWhole,          // ignore the field, send everything (200)
    kPartial,        // send `ranges` (206)
    kUnsatisfiable,  // 416
  };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;
};

// Resolves the field against a body of `size` bytes. Ranges past the end are
// dropped, overlapping or adjacent ones merged; a request whose ranges add
// up to more than the body is answered with the whole body, since repeated
// overlapping ranges would otherwise multiply the bytes sent.
RangePlan planRanges(std::string_view value, std::uint64_t size);

}  // namespace zz::http
