/*
 * Stores an object's members as a vector of pairs searched linearly. set replaces in place or
 * appends, and add appends after a debug-only check. sorted hands encoders pointers to the entries
 * in byte order of their keys.
 */
#include "subsonic/value.h"

#include <algorithm>
#include <cassert>

namespace zz::subsonic {

Object& Object::set(std::string_view key, Value v) {
  for (auto& [k, old] : entries_) {
    if (k == key) {
      // Replacing in place keeps the key's first position, which is the order a record is written
      // in.
      old = std::move(v);
      return *this;
    }
  }
  entries_.emplace_back(std::string(key), std::move(v));
  return *this;
}

Object& Object::add(std::string_view key, Value v) {
  // The check runs only in builds where assert is active.
  assert(find(key) == nullptr);
  entries_.emplace_back(std::string(key), std::move(v));
  return *this;
}

const Value* Object::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

std::vector<const Object::Entry*> Object::sorted() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(&e);
  // std::string compares as unsigned bytes, which is byte order.
  std::sort(out.begin(), out.end(),
            [](const Entry* a, const Entry* b) { return a->first < b->first; });
  return out;
}

}  // namespace zz::subsonic
