#pragma once
// The answer tree of the Subsonic API: null, booleans, numbers kept as their
// decimal text, texts, lists and keyed objects. Both encoders walk it
// directly, so the XML and JSON forms always hold the same keys and values.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zz::subsonic {

class Value;
using List = std::vector<Value>;

// A number as the literal text it is written with, digit for digit.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

// A text that stays owned elsewhere, by something that outlives the tree
// (the catalog generation an answer is made from): written out without
// being copied into the tree first.
struct Borrowed {
  std::string_view text;
};

// Keyed members without repeated keys. A map writes its keys in byte order
// in JSON; a record (a view of a catalog object) keeps the order in which
// its fields were set. XML sorts both.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  Object() = default;
  // `capacity`: the number of fields the record will hold at most.
  static Object record(std::size_t capacity = 0);

  // Sets `key`, replacing an earlier value of that key in its place.
  Object& set(std::string_view key, Value v);
  // Appends `key`, which the object must not hold yet: for records whose
  // fields are fixed names, without searching the ones already set.
  Object& add(std::string_view key, Value v);
  const Value* find(std::string_view key) const;
  bool empty() const;
  bool isRecord() const { return record_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The entries, moved out: for passing a large tree on without copying it.
  std::vector<Entry> release() &&;
  // The entries in byte order of their keys.
  std::vector<const Entry*> sorted() const;

 private:
  std::vector<Entry> entries_;
  bool record_ = false;
};

class Value {
 public:
  using Variant = std::variant<std::monostate, bool, Number, std::string, Borrowed, List, Object>;

  Value() = default;
  Value(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T n) : v_(Number{std::to_string(n)}) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Borrowed s) : v_(s) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const Number* number() const { return std::get_if<Number>(&v_); }
  // The text of a text value, owned or borrowed.
  std::optional<std::string_view> text() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return *s;
    if (const auto* b = std::get_if<Borrowed>(&v_)) return b->text;
    return std::nullopt;
  }
  const List* list() const { return std::get_if<List>(&v_); }
  const Object* object() const { return std::get_if<Object>(&v_); }
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// Defined once Value is complete: a vector's members may not be used
// while its element type is still incomplete (clang refuses it).
inline bool Object::empty() const {
  return entries_.empty();
}

inline std::vector<Object::Entry> Object::release() && {
  return std::move(entries_);
}

inline Object Object::record(std::size_t capacity) {
  Object o;
  o.record_ = true;
  o.entries_.reserve(capacity);
  return o;
}

// A map of one key.
inline Object payload(std::string_view key, Value v) {
  Object o;
  o.set(key, std::move(v));
  return o;
}

}  // namespace zz::subsonic
