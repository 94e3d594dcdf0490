/*
 * Checks serveContent against a table of request methods and Range, If-Match, If-None-Match,
 * If-Modified-Since, If-Unmodified-Since and If-Range headers, each case run once for content held
 * in memory and once for content in a temporary file. run turns a request and a Content into a
 * Response and, when the response has a stream, drains it into a FakeSink so the body bytes and
 * the bytes taken through sendFile can be compared. ContentTest::content stamps every Content with
 * the same ETag and modification time, so the validators in the table line up with kLastModified.
 * Further tests cover multipart bodies, missing validators, zero times, empty bodies and a failing
 * sink.
 */
#include "server/content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zz::http {
namespace {

// 26 bytes, so every Content-Range in the table ends in /26; for example the suffix bytes=-3
// resolves to 23-25.
const std::string kBody = "abcdefghijklmnopqrstuvwxyz";
const Time kModified{1704164645, 500000000};  // 2024-01-02T03:04:05.5Z
// kModified as an HTTP date at whole seconds; the equal-date cases still count as not modified, so
// comparison ignores the fraction. kEarlier and kLater sit one second either side.
const std::string kLastModified = "Tue, 02 Jan 2024 03:04:05 GMT";
const std::string kEarlier = "Tue, 02 Jan 2024 03:04:04 GMT";
const std::string kLater = "Tue, 02 Jan 2024 03:04:06 GMT";

// Collects what a response streams; file ranges are read with pread so that
// the offsets the server passes are what decides the bytes.
class FakeSink : public BodySink {
 public:
  // Appends to bytes unless failWrites is set, in which case it returns an io error and records
  // nothing.
  Status write(std::string_view data) override {
    if (failWrites) return fail(ErrorKind::io, "write failed");
    bytes.append(data);
    return {};
  }
  // Reads exactly count bytes at offset, so a wrong offset or a count past the end of the file
  // shows up as a short-read error rather than as silently wrong bytes.
  Status sendFile(int fd, std::uint64_t offset, std::uint64_t count) override {
    if (failWrites) return fail(ErrorKind::io, "write failed");
    std::string chunk(count, '\0');
    ssize_t n = ::pread(fd, chunk.data(), count, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(count)) return fail(ErrorKind::io, "short read");
    bytes += chunk;
    fileBytes += count;
    return {};
  }
  // Every stream sees the same background context held in ctx_.
  const Context& context() const override { return ctx_; }

  std::string bytes;
  // Sum of count over successful sendFile calls, so tests can tell how much of a body went through
  // sendFile rather than write.
  std::uint64_t fileBytes = 0;
  // Set before calling the stream to make both write and sendFile fail.
  bool failWrites = false;

 private:
  Context ctx_ = Context::background();
};

// Writes data to a fresh mkstemp file, hands its open descriptor out as a shared UniqueFd, and
// unlinks the path when destroyed.
class TempFile {
 public:
  explicit TempFile(const std::string& data) {
    // mkstemp replaces the trailing XXXXXX in place, so the buffer must be writable, and its final
    // contents become path_.
    char name[] = "/tmp/zz-content-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The server must read at explicit offsets, wherever the position is.
    fd_ = std::make_shared<UniqueFd>(fd);
  }
  // Only the name is removed; the shared_ptr keeps the UniqueFd alive while any copy of fd_ still
  // exists.
  ~TempFile() { ::unlink(path_.c_str()); }
  Content::File fd() const { return fd_; }

 private:
  std::string path_;
  std::shared_ptr<UniqueFd> fd_;
};

// Each pair is added in the order given, so a case can list one name twice, as the split
// If-None-Match case does.
Request makeRequest(std::string method, std::vector<std::pair<std::string, std::string>> headers) {
  Request req;
  req.method = std::move(method);
  for (auto& [k, v] : headers) req.headers.add(k, v);
  return req;
}

// Returns the value or the marker "<absent>", which the table also uses as the expected
// Content-Range when none should be sent.
std::string header(const Response& r, std::string_view name) {
  return std::string(r.headers.get(name).value_or("<absent>"));
}

// body holds the streamed bytes or, when there is no stream, Response::body; fileBytes is what
// went through sendFile.
struct Served {
  Response response;
  std::string body;
  std::uint64_t fileBytes = 0;
};

// Streams into a fresh FakeSink that never fails; a failing stream is reported as a test failure,
// yet whatever bytes arrived are still returned.
Served run(const Request& req, Content content) {
  Served s{serveContent(req, std::move(content)), {}, 0};
  if (s.response.stream) {
    FakeSink sink;
    Status st = s.response.stream(sink);
    EXPECT_TRUE(st.has_value()) << st.error();
    s.body = sink.bytes;
    s.fileBytes = sink.fileBytes;
  } else {
    s.body = s.response.body;
  }
  return s;
}

enum class Source { kMemory, kFile };

// Each test runs for both sources, so the memory and file paths must give identical statuses,
// headers and bytes.
class ContentTest : public ::testing::TestWithParam<Source> {
 protected:
  // File-backed content keeps its TempFile in files_ so the file outlives the returned Content for
  // the whole test; each call makes a new file, even for the same data.
  Content content(const std::string& data = kBody) {
    Content c;
    if (GetParam() == Source::kMemory) {
      c = Content::memory("audio/mpeg", data);
    } else {
      files_.push_back(std::make_unique<TempFile>(data));
      c = Content::file("audio/mpeg", files_.back()->fd(), data.size());
    }
    // Every content gets the same validators, which the table's ETag and date headers are written
    // against.
    c.modified = kModified;
    c.etag = "\"v1\"";
    return c;
  }

 private:
  std::vector<std::unique_ptr<TempFile>> files_;
};

// status selects which header checks HeaderCombinations runs; contentRange is the expected
// Content-Range value, "<absent>" when none should be sent.
struct Case {
  const char* name;
  const char* method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  // For 200 and 206 the bytes of the representation sent; for HEAD those
  // that GET would send, which only show in Content-Length.
  std::string body;
  std::string contentRange = "<absent>";
};

// Each case runs against fresh content, and its name shows through SCOPED_TRACE when a check
// fails. In "overlapping ranges merge", 0-4 and 3-7 overlap and become the single range 0-7, so
// the answer is one plain 206 part rather than a multipart body.
const std::vector<Case> kCases = {
    // Plain answers and ranges.
    {"whole body", "GET", {}, 200, kBody},
    {"head has the length of the whole body", "HEAD", {}, 200, kBody},
    {"first byte", "GET", {{"Range", "bytes=0-0"}}, 206, "a", "bytes 0-0/26"},
    {"middle", "GET", {{"Range", "bytes=5-9"}}, 206, "fghij", "bytes 5-9/26"},
    {"open end", "GET", {{"Range", "bytes=20-"}}, 206, "uvwxyz", "bytes 20-25/26"},
    {"suffix", "GET", {{"Range", "bytes=-3"}}, 206, "xyz", "bytes 23-25/26"},
    {"suffix longer than body", "GET", {{"Range", "bytes=-100"}}, 206, kBody, "bytes 0-25/26"},
    {"end past the body is clipped",
     "GET",
     {{"Range", "bytes=10-1000"}},
     206,
     kBody.substr(10),
     "bytes 10-25/26"},
    {"from zero is partial", "GET", {{"Range", "bytes=0-"}}, 206, kBody, "bytes 0-25/26"},
    {"unsatisfiable start", "GET", {{"Range", "bytes=26-"}}, 416, "", "bytes */26"},
    {"zero suffix", "GET", {{"Range", "bytes=-0"}}, 416, "", "bytes */26"},
    {"unsatisfiable part is dropped",
     "GET",
     {{"Range", "bytes=50-60, 2-3"}},
     206,
     "cd",
     "bytes 2-3/26"},
    {"overlapping ranges merge",
     "GET",
     {{"Range", "bytes=0-4,3-7"}},
     206,
     "abcdefgh",
     "bytes 0-7/26"},
    {"ranges beyond the size give the whole", "GET", {{"Range", "bytes=0-,0-"}}, 200, kBody},
    {"reversed range is ignored", "GET", {{"Range", "bytes=5-3"}}, 200, kBody},
    {"garbage range is ignored", "GET", {{"Range", "bytes=abc"}}, 200, kBody},
    {"other unit is ignored", "GET", {{"Range", "items=0-5"}}, 200, kBody},
    {"head ignores range", "HEAD", {{"Range", "bytes=0-0"}}, 200, kBody},
    {"post ignores range", "POST", {{"Range", "bytes=0-0"}}, 200, kBody},

    // If-None-Match and If-Modified-Since.
    {"none-match same tag", "GET", {{"If-None-Match", "\"v1\""}}, 304, ""},
    {"none-match weak form matches", "GET", {{"If-None-Match", "W/\"v1\""}}, 304, ""},
    {"none-match in a list", "GET", {{"If-None-Match", "\"x\", \"v1\""}}, 304, ""},
    {"none-match split over fields",
     "GET",
     {{"If-None-Match", "\"x\""}, {"If-None-Match", "\"v1\""}},
     304,
     ""},
    {"none-match star", "GET", {{"If-None-Match", "*"}}, 304, ""},
    {"none-match other tag", "GET", {{"If-None-Match", "\"v0\""}}, 200, kBody},
    {"none-match on head", "HEAD", {{"If-None-Match", "\"v1\""}}, 304, ""},
    {"none-match on post fails", "POST", {{"If-None-Match", "\"v1\""}}, 412, ""},
    {"none-match outranks modified-since",
     "GET",
     {{"If-None-Match", "\"v0\""}, {"If-Modified-Since", kLater}},
     200,
     kBody},
    {"modified-since equal", "GET", {{"If-Modified-Since", kLastModified}}, 304, ""},
    {"modified-since later", "GET", {{"If-Modified-Since", kLater}}, 304, ""},
    {"modified-since earlier", "GET", {{"If-Modified-Since", kEarlier}}, 200, kBody},
    {"modified-since in RFC 850 form",
     "GET",
     {{"If-Modified-Since", "Tuesday, 02-Jan-24 03:04:05 GMT"}},
     304,
     ""},
    {"modified-since in asctime form",
     "GET",
     {{"If-Modified-Since", "Tue Jan  2 03:04:05 2024"}},
     304,
     ""},
    {"modified-since unreadable", "GET", {{"If-Modified-Since", "yesterday"}}, 200, kBody},
    {"modified-since ignored for post", "POST", {{"If-Modified-Since", kLater}}, 200, kBody},
    {"not modified wins over range",
     "GET",
     {{"If-None-Match", "\"v1\""}, {"Range", "bytes=0-0"}},
     304,
     ""},

    // If-Match and If-Unmodified-Since.
    {"match same tag", "GET", {{"If-Match", "\"v1\""}}, 200, kBody},
    {"match in a list", "GET", {{"If-Match", "\"x\", \"v1\""}}, 200, kBody},
    {"match star", "GET", {{"If-Match", "*"}}, 200, kBody},
    {"match other tag", "GET", {{"If-Match", "\"v0\""}}, 412, ""},
    {"match needs a strong tag", "GET", {{"If-Match", "W/\"v1\""}}, 412, ""},
    {"match unreadable", "GET", {{"If-Match", "v1"}}, 412, ""},
    {"match failure outranks none-match",
     "GET",
     {{"If-Match", "\"v0\""}, {"If-None-Match", "\"v1\""}},
     412,
     ""},
    {"match outranks unmodified-since",
     "GET",
     {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", kEarlier}},
     200,
     kBody},
    {"unmodified-since earlier", "GET", {{"If-Unmodified-Since", kEarlier}}, 412, ""},
    {"unmodified-since equal", "GET", {{"If-Unmodified-Since", kLastModified}}, 200, kBody},
    {"unmodified-since later", "GET", {{"If-Unmodified-Since", kLater}}, 200, kBody},
    {"unmodified-since unreadable", "GET", {{"If-Unmodified-Since", "soon"}}, 200, kBody},

    // If-Range.
    {"if-range same tag",
     "GET",
     {{"Range", "bytes=1-2"}, {"If-Range", "\"v1\""}},
     206,
     "bc",
     "bytes 1-2/26"},
    {"if-range other tag", "GET", {{"Range", "bytes=1-2"}, {"If-Range", "\"v0\""}}, 200, kBody},
    {"if-range weak tag", "GET", {{"Range", "bytes=1-2"}, {"If-Range", "W/\"v1\""}}, 200, kBody},
    {"if-range equal date",
     "GET",
     {{"Range", "bytes=1-2"}, {"If-Range", kLastModified}},
     206,
     "bc",
     "bytes 1-2/26"},
    {"if-range earlier date", "GET", {{"Range", "bytes=1-2"}, {"If-Range", kEarlier}}, 200, kBody},
    {"if-range later date", "GET", {{"Range", "bytes=1-2"}, {"If-Range", kLater}}, 200, kBody},
    {"if-range unreadable", "GET", {{"Range", "bytes=1-2"}, {"If-Range", "whenever"}}, 200, kBody},
    {"if-range without range", "GET", {{"If-Range", "\"v1\""}}, 200, kBody},
};

// For 200 and 206 the full set of representation headers is checked, and Content-Length must equal
// the expected body size even on HEAD, where no stream is set. The file source must also send
// every body byte through sendFile.
TEST_P(ContentTest, HeaderCombinations) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Served s = run(makeRequest(c.method, c.headers), content());
    const Response& r = s.response;
    EXPECT_EQ(r.status, c.status);
    bool head = std::string_view(c.method) == "HEAD";
    switch (c.status) {
      case 200:
      case 206:
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Content-Type"), "audio/mpeg");
        EXPECT_EQ(header(r, "ETag"), "\"v1\"");
        EXPECT_EQ(header(r, "Last-Modified"), kLastModified);
        EXPECT_EQ(header(r, "Content-Range"), c.contentRange);
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(r.contentLength, c.body.size());
        if (head) {
          EXPECT_FALSE(r.stream);
          EXPECT_EQ(s.body, "");
        } else {
          EXPECT_EQ(s.body, c.body);
          if (GetParam() == Source::kFile) {
            EXPECT_EQ(s.fileBytes, c.body.size());
          }
        }
        break;
      // A 304 carries the validators but no Content-Type, no Content-Length and no body.
      case 304:
        EXPECT_EQ(header(r, "ETag"), "\"v1\"");
        EXPECT_EQ(header(r, "Last-Modified"), kLastModified);
        EXPECT_EQ(header(r, "Content-Type"), "<absent>");
        EXPECT_EQ(header(r, "Content-Length"), "<absent>");
        EXPECT_FALSE(r.contentLength);
        EXPECT_FALSE(r.stream);
        EXPECT_EQ(s.body, "");
        break;
      // For 412 only the absence of a stream and of Content-Range is checked.
      case 412:
        EXPECT_FALSE(r.stream);
        EXPECT_EQ(header(r, "Content-Range"), "<absent>");
        break;
      case 416:
        EXPECT_FALSE(r.stream);
        EXPECT_EQ(header(r, "Content-Range"), c.contentRange);
        EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
        break;
      default:
        ADD_FAILURE() << "unexpected status in table";
    }
  }
}

// Splits "multipart/byteranges; boundary=X" and rebuilds the body expected
// for the ranges from the separately known boundary.
std::string expectedMultipart(const std::string& boundary,
                              const std::vector<std::pair<std::string, std::string>>& parts) {
  // Each part starts with --boundary, preceded by CRLF after the first part, then its own
  // Content-Type and Content-Range, a blank line and its bytes; the body ends with CRLF,
  // --boundary-- and CRLF.
  std::string out;
  for (const auto& [range, bytes] : parts) {
    out += (out.empty() ? "--" : "\r\n--") + boundary + "\r\n";
    out += "Content-Type: audio/mpeg\r\nContent-Range: bytes " + range + "\r\n\r\n" + bytes;
  }
  return out + "\r\n--" + boundary + "--\r\n";
}

// bytes=20-21, 0-1,-2 asks for three disjoint ranges; the suffix -2 resolves to 24-25 of 26, so
// six content bytes are sent in three parts.
TEST_P(ContentTest, SeveralRangesMakeAMultipartBody) {
  Served s = run(makeRequest("GET", {{"Range", "bytes=20-21, 0-1,-2"}}), content());
  const Response& r = s.response;
  ASSERT_EQ(r.status, 206);
  std::string type = header(r, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string boundary = type.substr(prefix.size());
  EXPECT_GE(boundary.size(), 16u);
  EXPECT_EQ(header(r, "Content-Range"), "<absent>");
  // Disjoint ranges keep the order they were asked in.
  EXPECT_EQ(s.body, expectedMultipart(boundary,
                                      {{"20-21/26", "uv"}, {"0-1/26", "ab"}, {"24-25/26", "yz"}}));
  // Content-Length must cover the whole multipart framing, not only the six content bytes.
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(s.body.size()));
  EXPECT_EQ(r.contentLength, s.body.size());
  if (GetParam() == Source::kFile) {
    EXPECT_EQ(s.fileBytes, 6u);
  }

  // A second identical request must get a different boundary in its Content-Type.
  Served again = run(makeRequest("GET", {{"Range", "bytes=20-21, 0-1,-2"}}), content());
  EXPECT_NE(header(again.response, "Content-Type"), type) << "boundaries must be random";
}

// With no ETag and no modification time, only * matches If-Match and If-None-Match,
// If-Modified-Since is ignored, and If-Range with a date cannot match, so the range is dropped and
// a 200 sent.
TEST_P(ContentTest, WithoutValidatorsOnlyStarMatches) {
  auto bare = [&] {
    Content c = content();
    c.etag.clear();
    c.modified.reset();
    return c;
  };
  Served plain = run(makeRequest("GET", {}), bare());
  EXPECT_EQ(plain.response.status, 200);
  EXPECT_EQ(header(plain.response, "ETag"), "<absent>");
  EXPECT_EQ(header(plain.response, "Last-Modified"), "<absent>");

  EXPECT_EQ(run(makeRequest("GET", {{"If-Match", "*"}}), bare()).response.status, 200);
  EXPECT_EQ(run(makeRequest("GET", {{"If-Match", "\"v1\""}}), bare()).response.status, 412);
  EXPECT_EQ(run(makeRequest("GET", {{"If-None-Match", "*"}}), bare()).response.status, 304);
  EXPECT_EQ(run(makeRequest("GET", {{"If-None-Match", "\"v1\""}}), bare()).response.status, 200);
  EXPECT_EQ(run(makeRequest("GET", {{"If-Modified-Since", kLater}}), bare()).response.status, 200);
  EXPECT_EQ(run(makeRequest("GET", {{"Range", "bytes=0-0"}, {"If-Range", kLastModified}}), bare())
                .response.status,
            200);
}

// Both a default Time and an explicit zero time count as no modification time: no Last-Modified is
// sent, and If-Modified-Since no longer yields 304.
TEST_P(ContentTest, ZeroAndEpochTimesAreNotSent) {
  for (Time t : {Time{}, Time{0, 0}}) {
    Content c = content();
    c.modified = t;
    Served s = run(makeRequest("GET", {{"If-Modified-Since", kLater}}), std::move(c));
    EXPECT_EQ(s.response.status, 200);
    EXPECT_EQ(header(s.response, "Last-Modified"), "<absent>");
  }
}

TEST_P(ContentTest, EmptyBody) {
  Served whole = run(makeRequest("GET", {}), content(""));
  EXPECT_EQ(whole.response.status, 200);
  EXPECT_EQ(header(whole.response, "Content-Length"), "0");
  EXPECT_EQ(whole.body, "");

  Served ranged = run(makeRequest("GET", {{"Range", "bytes=0-"}}), content(""));
  EXPECT_EQ(ranged.response.status, 416);
  EXPECT_EQ(header(ranged.response, "Content-Range"), "bytes */0");
}

// Two ranges force a multipart stream, which for file content uses both write and sendFile; a sink
// that fails every write must make the stream return an error.
TEST_P(ContentTest, SinkFailureEndsTheStream) {
  Response r = serveContent(makeRequest("GET", {{"Range", "bytes=0-1,5-6"}}), content());
  ASSERT_TRUE(r.stream);
  FakeSink sink;
  sink.failWrites = true;
  EXPECT_FALSE(r.stream(sink).has_value());
}

// The suffixes Memory and File label each instance of the suite.
INSTANTIATE_TEST_SUITE_P(Sources, ContentTest, ::testing::Values(Source::kMemory, Source::kFile),
                         [](const auto& info) {
                           return info.param == Source::kMemory ? "Memory" : "File";
                         });

}  // namespace
}  // namespace zz::http
