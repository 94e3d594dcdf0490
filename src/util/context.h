#pragma once
// Cancellation context: a handle shared by everything that works on behalf of
// one request, scan or the whole server. A context ends when it is cancelled,
// when its deadline passes, or when its parent ends.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zz {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root of a tree: never ends unless cancelled.
  static Context background();
  // A child that ends with its parent or when cancel() is called on it.
  static Context withCancel(const Context& parent);
  // A child that also ends at the given moment (or the parent's, if earlier).
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  void cancel() const;
  bool done() const;
  // "context canceled", "context deadline exceeded", or empty while live.
  std::string error() const;
  std::optional<Clock::time_point> deadline() const;

  // Sleeps until the context ends or the time has passed; true if it ended.
  bool waitFor(Clock::duration d) const;
  bool waitUntil(Clock::time_point t) const;

  // Runs `fn` once when the context is cancelled (at once if it already is).
  // Deadlines do not call it: waiters compute them from deadline(). The
  // callback is dropped when the returned registration is destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Context;
    struct Impl;
    std::shared_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zz
