/*
 * Builds the configuration from four environment variables, each falling back to a fixed default
 * when unset or empty.
 */
#include "app/config.h"

#include <cstdlib>

namespace zz::app {
namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so a variable set to nothing still gets the default.
  return v && *v ? v : fallback;
}

}  // namespace

Config Load() {
  return Config{
      .ListenAddress = env("ZEREZODIZE_LISTEN", "127.0.0.1:4534"),
      .MusicDir = env("ZEREZODIZE_MUSIC_DIR", "./music"),
      .DataDir = env("ZEREZODIZE_DATA_DIR", "./data"),
      .TrustedProxy = env("ZEREZODIZE_TRUSTED_PROXY", ""),
  };
}

}  // namespace zz::app
