/*
 * Serves the compiled-in web client assets from an ordered map, built once from web::kAssets, that
 * is keyed by path and holds views of the embedded data. file answers one fixed name with a
 * content type given by the caller. tree treats a name prefix as a folder: it either lists the
 * folder's entries as HTML links or serves one entry through serveContent, with the type guessed
 * from its extension.
 */
#include "service/static_files.h"

#include "server/content.h"
#include "util/html.h"
#include "web/assets.h"

namespace zz::service {

std::string_view contentTypeFor(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry table[] = {
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webmanifest", "application/manifest+json"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
  };
  // Matching is by suffix, so "app.min.js" gets text/javascript; an unlisted extension, or none,
  // gives application/octet-stream.
  for (const auto& e : table)
    if (name.ends_with(e.ext)) return e.type;
  return "application/octet-stream";
}

StaticFiles::StaticFiles() {
  for (std::size_t i = 0; i < web::kAssetCount; ++i)
    files_.emplace(std::string(web::kAssets[i].name), web::kAssets[i].data);
}

http::Response StaticFiles::file(std::string_view name, std::string_view contentType) const {
  auto it = files_.find(name);
  if (it == files_.end()) return http::plainError(404, "404 page not found");
  http::Response r;
  r.headers.set("Content-Type", std::string(contentType));
  r.body.assign(it->second);
  return r;
}

http::Response StaticFiles::tree(const http::Request& req, std::string_view dir,
                                 std::string_view name) const {
  std::string prefix = std::string(dir) + "/";
  if (name.empty()) {
    http::Response r;
    r.headers.set("Content-Type", "text/html; charset=utf-8");
    r.body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    // Because the map is ordered, lower_bound on "icons/" reaches the folder's first key, and the
    // loop stops at the first key without the prefix. Nested keys such as "icons/a/b.png" are
    // listed as "a/b.png".
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
         ++it) {
      // Escaping keeps a file name that contains markup characters from breaking the link or the
      // page.
      auto entry = htmlEscape(std::string_view(it->first).substr(prefix.size()));
      r.body += "<a href=\"" + entry + "\">" + entry + "</a>\n";
    }
    r.body += "</pre>\n";
    return r;
  }
  auto it = files_.find(prefix + std::string(name));
  if (it == files_.end()) return http::plainError(404, "404 page not found");
  // Unlike file, this path hands the request to serveContent, so the request's headers can shape
  // the answer.
  return http::serveContent(
      req, http::Content::memory(std::string(contentTypeFor(name)), std::string(it->second)));
}

}  // namespace zz::service
