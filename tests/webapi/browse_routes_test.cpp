// The browsing routes on a real Handler: each behind the session guard, each
// answering from the generation that is current when the request comes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>

#include "auth/store.h"
#include "library/library.h"
#include "service/endpoint_fixture.h"
#include "service/handler.h"
#include "webapi/api.h"
#include "webapi/catalog_fixture.h"

namespace zz::webapi {
namespace {

using namespace service::fixture;

// One generation with folders "." and "Band", a song "Band/<title>.mp3" and a playlist listing it,
// so each title gives different answers.
std::shared_ptr<library::Snapshot> generation(const std::string& title) {
  return testcatalog::make({".", "Band"}, {{"Band/" + title + ".mp3", title, "Band", "Record"}},
                           {testcatalog::playlist("Band/list.m3u", {"s:Band/" + title + ".mp3"})});
}

// Puts the browsing routes on a real Handler with a library and an account store in temporary
// directories, and one session.
class BrowseRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = library::Library::Open(music.path, data.path);
    ASSERT_TRUE(lib) << lib.error();
    library = std::move(*lib);
    auto store = auth::Store::Open(data.path);
    ASSERT_TRUE(store) << store.error();
    accounts = std::move(*store);
    session = accounts->NewSession();
    handler = std::make_unique<service::Handler>(*library, *accounts, data.path, "test",
                                                 Context::background(), "");
    registerRoutes(*handler);
  }

  // Sends a GET through the router, with the session cookie unless signedIn is false, and reads
  // any streamed body into body so that every answer compares as text.
  http::Response get(std::string path, std::string query, bool signedIn = true) {
    http::Request req;
    req.method = "GET";
    req.path = std::move(path);
    req.rawQuery = std::move(query);
    // The target always ends in "?", even for an empty query.
    req.target = req.path + "?" + req.rawQuery;
    req.peer = "127.0.0.1:5000";
    if (signedIn) req.headers.add("Cookie", "zm_session=" + session);
    auto r = handler->router.serve(req);
    auto read = service::fixture::finish(r);
    r.body = read.body;
    r.stream = nullptr;
    return r;
  }

  TempDir music, data;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<auth::Store> accounts;
  std::unique_ptr<service::Handler> handler;
  std::string session;
};

// Without a session, each route refuses with 401 and a JSON error; with one, it answers 200
// showing the published song. Query identifiers are percent-encoded: "s%3ABand%2FFirst.mp3" is
// "s:Band/First.mp3".
TEST_F(BrowseRoutes, GuardedAndAnswering) {
  library->publish(generation("First"));
  struct Case {
    const char* path;
    const char* query;
    const char* shows;
  } cases[] = {
      {"/api/v1/folders", "path=Band", "Band/First.mp3"},
      {"/api/v1/search", "q=first", "Band/First.mp3"},
      {"/api/v1/songs", "ids=s%3ABand%2FFirst.mp3", "Band/First.mp3"},
      {"/api/v1/albums", "", "a:Band/Record"},
      {"/api/v1/album", "id=a%3ABand%2FRecord", "Band/First.mp3"},
      {"/api/v1/playlist", "id=p%3ABand%2Flist.m3u", "Band/First.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = get(c.path, c.query, false);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "{\"error\":\"Требуется вход\"}\n");

    auto r = get(c.path, c.query);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(c.shows), std::string::npos) << r.body;
  }
}

// A publish between requests changes the next answers: after the second generation, a search for
// the first title finds nothing.
TEST_F(BrowseRoutes, AnswersFollowTheCurrentGeneration) {
  library->publish(generation("First"));
  EXPECT_EQ(boost::json::parse(get("/api/v1/search", "q=first").body).at("total"), 1);
  EXPECT_NE(get("/api/v1/folders", "path=Band").body.find("Band/First.mp3"), std::string::npos);

  library->publish(generation("Second"));
  EXPECT_EQ(boost::json::parse(get("/api/v1/search", "q=first").body).at("total"), 0);
  EXPECT_EQ(boost::json::parse(get("/api/v1/search", "q=second").body).at("total"), 1);
  auto level = get("/api/v1/folders", "path=Band").body;
  EXPECT_EQ(level.find("Band/First.mp3"), std::string::npos) << level;
  EXPECT_NE(level.find("Band/Second.mp3"), std::string::npos) << level;
}

}  // namespace
}  // namespace zz::webapi
