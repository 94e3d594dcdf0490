/*
 * Implements the header list, path-value lookup and the plain error answer. Every header lookup
 * scans the whole vector in order and compares names through equalsIgnoreCase, so duplicate fields
 * are kept and their order is preserved.
 */
#include "server/http.h"

#include <algorithm>

namespace zz::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only ASCII A to Z is folded, and every other byte, UTF-8 included, must match
           // exactly.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Removing before appending puts the single remaining field at the end of the order, not where
  // the old one stood.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.first, name)) return f.second;
  return std::nullopt;
}

std::vector<std::string_view> Headers::getAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.first, name)) out.push_back(f.second);
  return out;
}

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues)
    if (k == name) return v;
  // An unknown name gives an empty view, which cannot be told apart from a value that is empty.
  return {};
}

Response plainError(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.body.assign(message);
  r.body += '\n';
  return r;
}

}  // namespace zz::http
