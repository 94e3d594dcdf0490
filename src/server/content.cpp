/*
 * Serves a stored body, held in memory or as an open file, as an HTTP answer. serveContent
 * evaluates preconditions against the content's ETag and modification time, and plans any Range of
 * a GET. It then sets the status and headers for the whole body, one range, or a multipart set of
 * ranges. The bytes are sent later by a stream closure that owns the body and, for each piece,
 * writes its part head and then its range through the BodySink.
 */
#include "server/content.h"

#include <string_view>
#include <vector>

#include "server/conditional.h"
#include "server/http_date.h"
#include "server/multipart.h"
#include "server/range_header.h"

namespace zz::http {
namespace {

// Text sent ahead of a range of the body (multipart frames), then the range.
struct Piece {
  std::string head;
  ByteRange range;
};

std::uint64_t bodySize(const Content& c) {
  // A null memory or file body counts as empty, size 0, whatever size says.
  if (const auto* mem = std::get_if<Content::Memory>(&c.body)) return *mem ? (*mem)->size() : 0;
  return std::get<Content::File>(c.body) ? c.size : 0;
}

// Whole seconds, as the header can carry them; unset for the times that only
// mean "unknown".
std::optional<Time> lastModified(const std::optional<Time>& modified) {
  // Unset values, isZero ones and Time{0,0} give no date. Others drop their sub-second part, so
  // 100.7 s becomes 100 s, matching the precision of the date header.
  if (!modified || modified->isZero() || *modified == Time{0, 0}) return std::nullopt;
  return Time{modified->sec, 0};
}

Status sendRange(BodySink& sink, const std::variant<Content::Memory, Content::File>& body,
                 const ByteRange& r) {
  // Memory ranges are sliced out of the shared string. File ranges go through sendFile at the
  // range's offset.
  if (const auto* mem = std::get_if<Content::Memory>(&body))
    return sink.write(std::string_view(**mem).substr(r.first, r.length));
  return sink.sendFile(std::get<Content::File>(body)->get(), r.first, r.length);
}

}  // namespace

Content Content::memory(std::string contentType, std::string bytes) {
  Content c;
  c.contentType = std::move(contentType);
  c.size = bytes.size();
  c.body = std::make_shared<const std::string>(std::move(bytes));
  return c;
}

Content Content::file(std::string contentType, File fd, std::uint64_t size) {
  Content c;
  c.contentType = std::move(contentType);
  c.size = size;
  c.body = std::move(fd);
  return c;
}

Response serveContent(const Request& req, Content content) {
  const std::uint64_t size = bodySize(content);
  const Validators current{content.etag, lastModified(content.modified)};
  const std::string sizeText = std::to_string(size);

  Response r;
  auto addValidators = [&](Response& out) {
    if (current.lastModified)
      out.headers.set("Last-Modified", formatHttpDate(*current.lastModified));
    if (!content.etag.empty()) out.headers.set("ETag", content.etag);
  };

  switch (evaluatePreconditions(req.method, req.headers, current)) {
    case Precondition::kNotModified:
      r.status = 304;
      addValidators(r);
      return r;
    case Precondition::kPreconditionFailed:
      // A 412 carries none of the validators.
      return plainError(412, "Precondition Failed");
    case Precondition::kProceed:
      break;
  }

  RangePlan plan;
  if (req.method == "GET") {
    auto range = req.header("Range");
    auto ifRange = req.header("If-Range");
    // A Range applies only to GET, and only when If-Range is absent or still holds. Otherwise plan
    // keeps its default.
    if (range && (!ifRange || ifRangeHolds(*ifRange, current))) plan = planRanges(*range, size);
  }

  if (plan.kind == RangePlan::Kind::kUnsatisfiable) {
    r = plainError(416, "Range Not Satisfiable");
    r.headers.set("Accept-Ranges", "bytes");
    r.headers.set("Content-Range", "bytes */" + sizeText);
    return r;
  }

  r.headers.set("Accept-Ranges", "bytes");
  addValidators(r);
  std::vector<Piece> pieces;
  std::string tail;
  std::uint64_t length = 0;
  if (plan.kind == RangePlan::Kind::kWhole) {
    r.status = 200;
    if (!content.contentType.empty()) r.headers.set("Content-Type", content.contentType);
    // An empty body gets no piece, and its zero length means no stream is created below.
    if (size > 0) pieces.push_back({{}, {0, size}});
    length = size;
  } else if (plan.ranges.size() == 1) {
    const ByteRange& one = plan.ranges.front();
    r.status = 206;
    if (!content.contentType.empty()) r.headers.set("Content-Type", content.contentType);
    // Content-Range gives the range's first byte, its last() byte and the total size.
    r.headers.set("Content-Range", "bytes " + std::to_string(one.first) + "-" +
                                       std::to_string(one.last()) + "/" + sizeText);
    pieces.push_back({{}, one});
    length = one.length;
  } else {
    // Each range becomes one part with its own head from layoutByteRanges. layout.length becomes
    // the Content-Length of the whole multipart body.
    MultipartLayout layout =
        layoutByteRanges(randomBoundary(), content.contentType, plan.ranges, size);
    r.status = 206;
    r.headers.set("Content-Type", layout.contentType);
    for (std::size_t i = 0; i < plan.ranges.size(); ++i)
      pieces.push_back({std::move(layout.partHeads[i]), plan.ranges[i]});
    tail = std::move(layout.tail);
    length = layout.length;
  }
  r.headers.set("Content-Length", std::to_string(length));
  r.contentLength = length;

  // HEAD gets the same headers and Content-Length, but no stream.
  if (req.method != "HEAD" && length > 0) {
    // The closure takes ownership of the body, pieces and tail, so they stay alive after
    // serveContent returns, until the stream is run.
    r.stream = [body = std::move(content.body), pieces = std::move(pieces),
                tail = std::move(tail)](BodySink& sink) -> Status {
      for (const auto& piece : pieces) {
        // The first failing write stops the stream, and its status is returned.
        if (!piece.head.empty())
          if (auto s = sink.write(piece.head); !s) return s;
        if (auto s = sendRange(sink, body, piece.range); !s) return s;
      }
      if (!tail.empty()) return sink.write(tail);
      return {};
    };
  }
  return r;
}

}  // namespace zz::http
