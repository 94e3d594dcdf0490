#pragma once
// The web client's files, served from memory.
#include <map>
#include <string>
#include <string_view>

#include "server/http.h"

namespace zz::service {

class StaticFiles {
 public:
  StaticFiles();

  // One compiled-in file with a fixed content type, e.g. "index.html".
  http::Response file(std::string_view name, std::string_view contentType) const;
  // A file server over the folder `dir` (e.g. "icons"): `name` is the path
  // below it; an empty name lists the folder.
  http::Response tree(const http::Request& req, std::string_view dir, std::string_view name) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// Content type of a file name by its extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace zz::service
