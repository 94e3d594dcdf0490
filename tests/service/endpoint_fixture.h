#pragma once
// What the endpoint tests share: scratch directories, and an answer read out
// the way the connection would send it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/http.h"
#include "support/temp_dir.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::service::fixture {

struct TempDir : test::TempDir {
  TempDir() : test::TempDir("zz-service") {}
};

// Keeps what a streamed body writes, file ranges included.
class RecordingSink : public http::BodySink {
 public:
  Status write(std::string_view data) override {
    bytes.append(data);
    return {};
  }
  Status sendFile(int fd, std::uint64_t offset, std::uint64_t count) override {
    std::string chunk(count, '\0');
    ssize_t n = ::pread(fd, chunk.data(), count, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(count)) return fail(ErrorKind::io, "short read");
    bytes += chunk;
    return {};
  }
  const Context& context() const override { return ctx_; }
  std::string bytes;

 private:
  Context ctx_ = Context::background();
};

struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
  std::string header(std::string_view name) const {
    return std::string(headers.get(name).value_or(""));
  }
};

// The streamed body read out, checked against the announced length, and the
// response (with any slot it holds) released.
inline Answer finish(http::Response resp) {
  Answer a{resp.status, resp.headers, resp.body};
  if (resp.stream) {
    RecordingSink sink;
    EXPECT_TRUE(resp.stream(sink));
    a.body = sink.bytes;
    if (resp.contentLength) {
      EXPECT_EQ(*resp.contentLength, a.body.size());
    }
  }
  return a;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zz::service::fixture
