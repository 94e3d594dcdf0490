#pragma once
// A scratch data directory and a hand-driven clock for the store's tests.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/clock.h"
#include "lib/fs/file_io.h"
#include "support/temp_dir.h"

namespace zz::auth::testing {

class TempDir : public test::TempDir {
 public:
  TempDir() : test::TempDir("zz-auth") {}
  // The file's bytes, or "<missing>".
  std::string read(std::string_view name) const {
    auto r = fs::readFile(at(name));
    if (!r) return "<error>";
    return r->value_or("<missing>");
  }
};

class FakeClock final : public Clock {
 public:
  Monotonic monotonic() const override { return mono_; }
  Time wall() const override { return wall_; }

  // Moves both clocks, as real time passing does.
  void advance(std::chrono::seconds s) {
    mono_ += s;
    wall_ = wall_.plusSeconds(s.count());
  }
  // Moves only the wall clock, as someone setting the system time does.
  void setWall(Time t) { wall_ = t; }

 private:
  Monotonic mono_{std::chrono::hours(1000)};
  Time wall_{1700000000, 123456789};
};

}  // namespace zz::auth::testing
