#include "service/paging.h"

#include <charconv>

namespace zz::service {

std::int64_t num(const http::FormValues& form, std::string_view key, std::int64_t def,
                 std::int64_t max) {
  std::string_view text = form.get(key);
  // from_chars takes "-" but not "+"; a "+" must be followed by a digit so
  // that "+-1" stays malformed.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return def;
  }
  if (text.empty()) return def;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (ec != std::errc{} || end != text.data() + text.size() || n < 0) return def;
  return std::min(n, max);
}

}  // namespace zz::service
