/*
 * Serves Subsonic requests in memory against a real library and account store kept in a scratch
 * directory. SetUp opens both, registers the owner account with the setup code found in the data
 * directory, and builds a Handler with the routes registered. get and post build http::Request
 * values and pass them to the router through serve, which collects streamed bodies into text.
 * failed, ok and envelope build or parse the expected JSON bodies. TearDown drops the handler
 * before it closes the library.
 */
#pragma once
// A Handler over a real account store and library in scratch directories,
// with the Subsonic routes, served without a network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/store.h"
#include "lib/crypto/md5.h"
#include "lib/fs/file_io.h"
#include "library/library.h"
#include "service/handler.h"
#include "subsonic/frame.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace zz::subsonic::testing {

inline constexpr std::string_view kUser = "owner";
// The token tests derive expected tokens from this text, so it must match the password given to
// Setup.
inline constexpr std::string_view kPassword = "correct horse battery";
// The serverVersion that failed and ok write into their expected bodies.
inline constexpr std::string_view kVersion = "0.3.4";

struct ScratchDir : test::TempDir {
  ScratchDir() : test::TempDir("zz-subsonic") {}
};

// The token a client sends: MD5 of the password and the salt.
inline std::string tokenFor(std::string_view password, std::string_view salt) {
  // An empty string when hashing fails, which no server check can match.
  auto t = crypto::md5Hex(std::string(password) + std::string(salt));
  return t ? *t : std::string();
}

// The query-string form of good credentials; the default salt keeps every call identical.
inline std::string credentials(std::string_view salt = "c0ffee") {
  return "u=" + std::string(kUser) + "&t=" + tokenFor(kPassword, salt) + "&s=" + std::string(salt);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The music directory must exist before the library is opened on it.
    std::filesystem::create_directories(dir.at("music"));
    auto l = library::Library::Open(dir.at("music"), dir.at("data"));
    ASSERT_TRUE(l) << l.error();
    lib = std::move(*l);
    auto s = auth::Store::Open(dir.at("data"));
    ASSERT_TRUE(s) << s.error();
    store = std::move(*s);
    // The setup code is read back from the data directory, trimmed, and used once to register the
    // owner.
    auto code = fs::readFile(dir.at("data/setup-code"));
    ASSERT_TRUE(code && *code);
    ASSERT_TRUE(store->Setup("192.0.2.1", utf8::trimSpace(**code), kUser, kPassword));
    // The handler holds lib and store by reference, so TearDown resets it before closing the
    // library.
    handler = std::make_unique<service::Handler>(*lib, *store, dir.at("data"),
                                                 std::string(kVersion), Context::background(), "");
    registerRoutes(*handler);
  }
  void TearDown() override {
    handler.reset();
    if (lib) lib->Close();
  }

  // Answers written in pieces (those without a length) are read out into
  // their body.
  http::Response serve(http::Request& req) {
    // Streamed answers without a content length are run into an in-memory sink so that tests can
    // read body like any other answer.
    auto r = handler->router.serve(req);
    if (r.stream && !r.contentLength) {
      struct Text : http::BodySink {
        Status write(std::string_view data) override {
          bytes.append(data);
          return {};
        }
        // The sink takes no file transfers; any answer that tries one fails the stream.
        Status sendFile(int, std::uint64_t, std::uint64_t) override {
          return fail(ErrorKind::io, "no files");
        }
        const Context& context() const override { return ctx; }
        std::string bytes;
        Context ctx = Context::background();
      } text;
      EXPECT_TRUE(r.stream(text));
      r.body = std::move(text.bytes);
      // Clearing stream leaves body as the only content of the answer.
      r.stream = nullptr;
    }
    return r;
  }

  http::Response get(std::string_view endpoint, std::string_view query,
                     std::string_view peer = "192.0.2.7:40000") {
    http::Request req;
    req.method = "GET";
    req.path = "/rest/" + std::string(endpoint);
    // The target always gets a "?", even for an empty query.
    req.target = req.path + "?" + std::string(query);
    req.rawQuery = std::string(query);
    req.peer = std::string(peer);
    return serve(req);
  }

  http::Response post(std::string_view endpoint, std::string_view query, std::string body,
                      std::string_view type = "application/x-www-form-urlencoded") {
    http::Request req;
    req.method = "POST";
    req.path = "/rest/" + std::string(endpoint);
    req.target = req.path + (query.empty() ? "" : "?" + std::string(query));
    req.rawQuery = std::string(query);
    req.peer = "192.0.2.7:40000";
    // An empty type leaves the Content-Type header out, so the body is not read as a form.
    if (!type.empty()) req.headers.add("Content-Type", std::string(type));
    // Hands out at most limit bytes and flags the rest as truncated, which is how an oversized
    // form is detected.
    req.readBody = [body = std::move(body)](std::size_t limit) -> Result<http::BodyRead> {
      http::BodyRead r;
      r.data = body.substr(0, limit);
      r.truncated = body.size() > limit;
      return r;
    };
    return serve(req);
  }

  // The JSON answer of an endpoint called with good credentials.
  std::string json(std::string_view endpoint, std::string_view query = "") {
    // Credentials and f=json come before the endpoint's own parameters.
    std::string q = credentials() + "&f=json";
    if (!query.empty()) q += "&" + std::string(query);
    return get(endpoint, q).body;
  }

  ScratchDir dir;
  std::unique_ptr<library::Library> lib;
  std::unique_ptr<auth::Store> store;
  std::unique_ptr<service::Handler> handler;
};

// A failure answer in JSON.
inline std::string failed(int code, std::string_view message) {
  // The serverVersion here must equal kVersion.
  return R"({"subsonic-response":{"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         std::string(message) +
         R"("},"openSubsonic":true,"serverVersion":"0.3.4","status":"failed",)"
         R"("type":"zerezOdize","version":"1.16.1"}})"
         "\n";
}

// A success whose payload keys all sort before "openSubsonic".
inline std::string ok(std::string_view payloadKeys = "") {
  std::string p(payloadKeys);
  if (!p.empty()) p += ",";
  // Payload keys are placed at the front, so this matches only when they sort before
  // "openSubsonic"; other keys need a full expected string.
  return R"({"subsonic-response":{)" + p +
         R"("openSubsonic":true,"serverVersion":"0.3.4","status":"ok",)"
         R"("type":"zerezOdize","version":"1.16.1"}})"
         "\n";
}

// The envelope object of a JSON answer; null when the body is not one.
inline boost::json::value envelope(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  // Gives null for a body that does not parse, is not an object, or lacks the envelope key.
  if (ec || !v.is_object() || !v.as_object().contains("subsonic-response")) return nullptr;
  return v.as_object().at("subsonic-response");
}

}  // namespace zz::subsonic::testing
