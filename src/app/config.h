#pragma once
// The configuration: four environment variables, read once at start.
#include <string>

namespace zz::app {

struct Config {
  std::string ListenAddress;  // ZEREZODIZE_LISTEN
  std::string MusicDir;       // ZEREZODIZE_MUSIC_DIR
  std::string DataDir;        // ZEREZODIZE_DATA_DIR
  std::string TrustedProxy;   // ZEREZODIZE_TRUSTED_PROXY
};

// Unset or empty variables take their defaults. Never fails.
Config Load();

}  // namespace zz::app
