#pragma once
// The web client's files, compiled into the program.
#include <cstddef>
#include <string_view>

namespace zz::web {

struct Asset {
  std::string_view name;  // path below the web folder, e.g. "icons/favicon.ico"
  std::string_view data;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

}  // namespace zz::web
