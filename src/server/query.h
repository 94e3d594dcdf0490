#pragma once
// Decoded name/value pairs of a query string or a form-encoded body
// (application/x-www-form-urlencoded: "&"-separated pairs, "+" as a blank).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.h"

namespace zz::http {

class FormValues {
 public:
  FormValues() = default;

  // A pair with a malformed percent escape is left out and the result is
  // marked not valid; the other pairs are kept. A pair without "=" is a name
  // with an empty value; empty pieces ("a=1&&b=2") are skipped.
  static FormValues parse(std::string_view encoded);

  // Adds the pairs of `more` after these.
  void append(const FormValues& more);

  // The first value of `name`, absent when the name does not occur.
  std::optional<std::string_view> first(std::string_view name) const;
  // The first value of `name`, or "" when absent.
  std::string_view get(std::string_view name) const { return first(name).value_or(""); }
  // Every value of `name`, in order.
  std::vector<std::string_view> all(std::string_view name) const;
  bool has(std::string_view name) const { return first(name).has_value(); }

  // Every pair decoded without trouble.
  bool valid() const { return valid_; }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  bool valid_ = true;
};

// The values of the request's query string.
FormValues queryValues(const Request& req);

}  // namespace zz::http
