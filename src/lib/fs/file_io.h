#pragma once
// Whole-file helpers for the data directory. Files are created with
// permissions 0600 and directories with 0700.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zz::fs {

// The whole content of `path`; nullopt when the file does not exist.
Result<std::optional<std::string>> readFile(const std::string& path);

// Creates `path` and its missing parents. Existing directories keep their
// permissions.
Status makeDirs(const std::string& path, mode_t mode = 0700);

// Creates or truncates `path` and writes `content`, flushed to disk.
Status writeFile(const std::string& path, std::string_view content);

// Replaces `path` in one step: writes `content` to `tempName` in the same
// directory, flushes it, renames it over `path` and flushes the directory.
// On a failure before the rename `path` is untouched and the temporary file
// is removed. The rename is the commit point: once it has happened the call
// succeeds, and flushing the directory afterwards is best effort.
Status writeFileAtomic(const std::string& path, std::string_view tempName,
                       std::string_view content);

// Removes a file; a file that does not exist is no error.
Status removeFile(const std::string& path);

}  // namespace zz::fs
