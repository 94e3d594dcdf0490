/*
 * Resolves a program name to a path. A name with a slash is checked directly; a plain name is
 * tried in each absolute PATH directory in turn, and the first executable regular file wins.
 */
#include "lib/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zz::process {
namespace {

// Returns 0 for an executable regular file and an errno value otherwise: EISDIR for a directory,
// EACCES for any other file that is not regular.
int executable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

}  // namespace

Result<std::string> lookPath(std::string_view name) {
  std::string prefix = "exec: \"";
  prefix += name;
  prefix += "\": ";
  if (name.empty()) return fail(ErrorKind::notFound, prefix + "executable file not found in PATH");
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (int err = executable(path)) return fail(errnoKind(err), prefix + std::strerror(err));
    return path;
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  while (true) {
    auto colon = dirs.find(':');
    // Empty entries, as in "a::b" or a trailing colon, are skipped along with relative ones.
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string path(dir);
      if (path.back() != '/') path += '/';
      path += name;
      if (executable(path) == 0) return path;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(ErrorKind::notFound, prefix + "executable file not found in PATH");
}

}  // namespace zz::process
