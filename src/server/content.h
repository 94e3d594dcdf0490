#pragma once
// Serving a seekable body of known size the way RFC 9110 describes it:
// validators, conditional requests, byte ranges (single and multipart) and
// HEAD, for bodies held in memory or read from an open file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/fs/unique_fd.h"
#include "server/http.h"
#include "util/time.h"

namespace zz::http {

struct Content {
  using Memory = std::shared_ptr<const std::string>;
  // Read at explicit offsets, so the descriptor's position does not matter
  // and one file may serve several answers at once.
  using File = std::shared_ptr<const UniqueFd>;

  std::string contentType;  // sent as is and never guessed; empty sends none
  // The length of a file body; a memory body's length is that of its text.
  std::uint64_t size = 0;
  // Sent as Last-Modified unless it is the zero time or the Unix epoch.
  std::optional<Time> modified;
  std::string etag;  // the full tag with its quotes (and "W/" if weak), or empty
  std::variant<Memory, File> body;

  static Content memory(std::string contentType, std::string bytes);
  static Content file(std::string contentType, File fd, std::uint64_t size);
};

// The answer to a request for `content`: 200, 206 (one range, or several as
// multipart/byteranges), 304, 412 or 416. The body streams from the file or
// memory as the client reads it; HEAD answers carry the headers of GET
// without a body, and the Range field only applies to GET.
Response serveContent(const Request& req, Content content);

}  // namespace zz::http
