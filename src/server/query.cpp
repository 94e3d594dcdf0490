/*
 * Splits form-encoded text on '&' and '=' and percent-decodes each name and value, reading '+' as
 * a space, into an ordered list of pairs. Lookups scan that list linearly, so repeated names keep
 * their order and first() returns the earliest.
 */
#include "server/query.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace zz::http {
namespace {

std::optional<std::string> decode(std::string_view encoded) {
  auto pct = boost::urls::make_pct_string_view(encoded);
  // make_pct_string_view rejects malformed escapes such as a trailing "%"; parse() then drops the
  // pair.
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

}  // namespace

FormValues FormValues::parse(std::string_view encoded) {
  FormValues out;
  while (!encoded.empty()) {
    std::size_t amp = encoded.find('&');
    std::string_view piece = encoded.substr(0, amp);
    // After the last piece the rest is empty and the loop ends; a trailing '&' ends it the same
    // way.
    encoded = amp == std::string_view::npos ? std::string_view{} : encoded.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c".
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto decodedName = decode(name);
    auto decodedValue = decode(value);
    if (!decodedName || !decodedValue) {
      out.valid_ = false;
      continue;
    }
    out.pairs_.emplace_back(std::move(*decodedName), std::move(*decodedValue));
  }
  return out;
}

void FormValues::append(const FormValues& more) {
  pairs_.insert(pairs_.end(), more.pairs_.begin(), more.pairs_.end());
  // One invalid part makes the combined result invalid.
  valid_ = valid_ && more.valid_;
}

std::optional<std::string_view> FormValues::first(std::string_view name) const {
  for (const auto& [k, v] : pairs_)
    if (k == name) return v;
  return std::nullopt;
}

// The views point into pairs_ and stay valid only while this object lives and no append()
// reallocates it.
std::vector<std::string_view> FormValues::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : pairs_)
    if (k == name) out.push_back(v);
  return out;
}

FormValues queryValues(const Request& req) {
  return FormValues::parse(req.rawQuery);
}

}  // namespace zz::http
