#pragma once
// A value that copies of its holder share instead of duplicating: copying a
// Shared copies a pointer. It is read like the value it holds; edit() makes
// the value this holder's own first (a copy when others share it), so it is
// only for holders no other task can see yet.
#include <cstddef>
#include <memory>
#include <utility>

namespace zz {

template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(T value) : value_(std::make_shared<T>(std::move(value))) {}

  const T& get() const { return value_ ? *value_ : none(); }
  operator const T&() const { return get(); }
  const T* operator->() const { return &get(); }

  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  decltype(auto) operator[](std::size_t i) const { return get()[i]; }
  template <class Key>
  auto find(const Key& key) const {
    return get().find(key);
  }

  T& edit() {
    if (!value_)
      value_ = std::make_shared<T>();
    else if (value_.use_count() > 1)
      value_ = std::make_shared<T>(*value_);
    return *value_;
  }

  // Both hold the very same value (not merely an equal one).
  bool sameAs(const Shared& other) const { return value_ == other.value_; }

 private:
  static const T& none() {
    static const T value;
    return value;
  }

  std::shared_ptr<T> value_;
};

}  // namespace zz
