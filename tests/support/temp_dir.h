#pragma once
// A scratch folder for a test: made below the system's temporary folder with
// the object, removed with everything in it when the object goes.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zz::test {

class TempDir {
 public:
  // `prefix` names the folder, so that one left behind by a crash tells
  // which test made it.
  explicit TempDir(std::string_view prefix = "zz-test") : path(make(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the folder.
  std::string at(std::string_view name) const { return path + "/" + std::string(name); }

  const std::string path;

 private:
  static std::string make(std::string_view prefix) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
    return tmpl;
  }
};

}  // namespace zz::test
