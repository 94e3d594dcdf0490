/*
 * Parses a bytes Range field into range-specs and resolves them against a body size into a plan:
 * the whole body, the listed ranges, or unsatisfiable. parseRangeHeader() checks the unit and
 * splits on commas, and parseSpec() reads each "first-last" element with parseNumber().
 * planRanges() clamps each spec to the body, drops those starting past the end and coalesces
 * overlaps. A syntax error or more than kMaxRanges specs yields kWhole.
 */
#include "server/range_header.h"

#include <algorithm>
#include <limits>

#include "server/http.h"

namespace zz::http {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty text gives an empty optional; anything but digits fails.
bool parseNumber(std::string_view s, std::optional<std::uint64_t>& out) {
  out.reset();
  if (s.empty()) return true;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Saturates instead of overflowing: once n*10+digit would pass the maximum, n becomes
    // kSaturated and stays there for the remaining digits.
    n = n > (kSaturated - digit) / 10 ? kSaturated : n * 10 + digit;
  }
  out = n;
  return true;
}

std::optional<RangeSpec> parseSpec(std::string_view s) {
  auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  RangeSpec spec;
  if (!parseNumber(s.substr(0, dash), spec.first) || !parseNumber(s.substr(dash + 1), spec.last))
    return std::nullopt;
  // A lone "-" has neither bound and is rejected.
  if (!spec.first && !spec.last) return std::nullopt;
  // "5-3" is rejected; "3-3" is one byte.
  if (spec.first && spec.last && *spec.last < *spec.first) return std::nullopt;
  return spec;
}

std::vector<ByteRange> coalesce(std::vector<ByteRange> ranges) {
  std::vector<ByteRange> sorted = ranges;
  std::ranges::sort(sorted, {}, &ByteRange::first);
  std::vector<ByteRange> merged;
  for (const auto& r : sorted) {
    // Adjacent ranges merge too: {0,10} ends at 9, so a range starting at 10 joins it. last()+1
    // cannot overflow, since every range ends below size.
    if (!merged.empty() && r.first <= merged.back().last() + 1) {
      auto& m = merged.back();
      // {0,10} and {5,10}: max(9,14)-0+1 gives length 15.
      m.length = std::max(m.last(), r.last()) - m.first + 1;
    } else {
      merged.push_back(r);
    }
  }
  // Disjoint ranges keep the order the client asked for.
  return merged.size() < ranges.size() ? merged : ranges;
}

}  // namespace

std::optional<std::vector<RangeSpec>> parseRangeHeader(std::string_view value) {
  value = trimBlanks(value);
  // The unit is compared case-insensitively, but blanks before '=' are not removed, so "bytes
  // =0-1" fails.
  auto eq = value.find('=');
  if (eq == std::string_view::npos || !equalsIgnoreCase(value.substr(0, eq), "bytes"))
    return std::nullopt;
  std::string_view rest = value.substr(eq + 1);
  std::vector<RangeSpec> specs;
  while (true) {
    auto comma = rest.find(',');
    // Elements are trimmed, so "0-1, 5-6" parses; "bytes=," yields no specs and fails below.
    std::string_view element = trimBlanks(rest.substr(0, comma));
    if (!element.empty()) {
      auto spec = parseSpec(element);
      if (!spec) return std::nullopt;
      specs.push_back(*spec);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (specs.empty()) return std::nullopt;
  return specs;
}

RangePlan planRanges(std::string_view value, std::uint64_t size) {
  auto specs = parseRangeHeader(value);
  if (!specs || specs->size() > kMaxRanges) return {};
  std::vector<ByteRange> ranges;
  for (const auto& spec : *specs) {
    if (!spec.first) {
      // "-0" asks for nothing and an empty body has no suffix, so both are dropped.
      if (*spec.last == 0 || size == 0) continue;
      // A suffix longer than the body means the whole body: size 100 and "-500" give {0,100}.
      std::uint64_t length = std::min(*spec.last, size);
      ranges.push_back({size - length, length});
    } else if (*spec.first < size) {
      // An open or too-large end is clamped to the last byte: size 100 and "90-" give {90,10}.
      std::uint64_t last = std::min(spec.last.value_or(kSaturated), size - 1);
      ranges.push_back({*spec.first, last - *spec.first + 1});
    }
  }
  // Every spec started past the end or was an empty suffix.
  if (ranges.empty()) return {RangePlan::Kind::kUnsatisfiable, {}};
  std::uint64_t total = 0;
  for (const auto& r : ranges) {
    // Compared by subtraction so the sum cannot overflow. Size 100 with "0-99,0-99" adds up to 200
    // and yields kWhole.
    if (r.length > size - total) return {};
    total += r.length;
  }
  return {RangePlan::Kind::kPartial, coalesce(std::move(ranges))};
}

}  // namespace zz::http
