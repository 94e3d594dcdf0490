// The appearance endpoint through the router: a session cookie or token
// credentials, throttling of failed token checks, the mutation rule, body
// decoding and the answers, over a real personal.db and account store.
#include "webapi/appearance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "auth/store.h"
#include "lib/crypto/md5.h"
#include "lib/fs/file_io.h"
#include "library/library.h"
#include "service/handler.h"
#include "support/temp_dir.h"
#include "webapi/api.h"

namespace zz::webapi {
namespace {

namespace stdfs = std::filesystem;
using library::AppearanceChoice;

// The owner's password, set by Setup and hashed with a salt in tokenQuery.
constexpr std::string_view kPassword = "correct horse battery";
// Default peer of every Call; failed checks are counted by this address, so a Call from another
// peer starts its own count.
constexpr std::string_view kPeer = "192.0.2.10:40000";

// A small generation to check choices against. Song IDs are "s-" plus the first letter of the
// path, so "b/2.mp3" becomes "s-b". The song with OriginalYear 0 never appears in originalYears.
std::shared_ptr<library::Snapshot> catalog() {
  auto s = std::make_shared<library::Snapshot>();
  for (auto [path, year] : {std::pair{"b/2.mp3", 1977}, {"a/1.mp3", 0}, {"c/3.mp3", 2001}}) {
    auto song = std::make_shared<library::Song>();
    song->Path = path;
    song->ID = std::string("s-") + path[0];
    song->OriginalYear = year;
    s->Songs.push_back(song);
    s->ByID.insert(song);
  }
  library::Album album;
  album.ID = "a-one";
  // Albums is a Shared list, so it is changed through edit(), which gives this snapshot a list of
  // its own.
  s->Albums.edit().push_back(album);
  // Only "." and "b" are music folders; "c" holds a song but is no folder, and a folder choice for
  // it is refused.
  for (const char* path : {".", "b"}) {
    library::Folder f;
    f.Path = path;
    s->MusicFolders.push_back(f);
  }
  return s;
}

// decodeChoice reads kind, target and theme with the member readers. Names match without case, and
// null or absence leaves a field empty. Text after the object is ignored. Any other member, or a
// value of another type, refuses the body.
TEST(AppearanceForms, DecodesOneChoice) {
  struct Case {
    std::string body;
    bool ok;
    AppearanceChoice choice;
  } cases[] = {
      {R"({"kind":"album","target":"a-one","theme":"velvet"})", true, {"album", "a-one", "velvet"}},
      {R"({"Kind":"folder","TARGET":".","tHeMe":"base"})", true, {"folder", ".", "base"}},
      {R"({"theme":"auto"})", true, {"", "", "auto"}},
      // The Kelvin sign lower-cases to "k", as member readers see it.
      {R"({"\u212Aind":"album","target":"a","theme":"auto"})", true, {"album", "a", "auto"}},
      {R"({"kind":null,"target":"x","theme":"auto"})", true, {"", "x", "auto"}},
      {R"({"kind":"album","target":"a","theme":"base"} trailing)", true, {"album", "a", "base"}},
      {R"({"kind":"album","target":"a-one","theme":"velvet","id":"x"})", false, {}},
      {R"({"kinds":"album"})", false, {}},
      {R"({"kind":"album","target":1,"theme":"velvet"})", false, {}},
      {R"({"kind":"album","target":"a","theme":["velvet"]})", false, {}},
      {R"({"kind":true})", false, {}},
      // A repeated name does not hide an earlier value of another type.
      {R"({"kind":{"kind":"x"},"KIND":null})", false, {}},
      {R"({"Theme":1,"theme":"base"})", false, {}},
      {R"(["album","a-one","velvet"])", false, {}},
      {R"("velvet")", false, {}},
      {"null", false, {}},
      {"", false, {}},
      {R"({"kind":"album",)", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeChoice(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    // The choice is compared only where one is expected, so a wrongly accepted body is reported
    // once, by the has_value check.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.choice) << c.body;
    }
  }
}

// A null snapshot or one without songs gives an empty originalYears object; otherwise each song
// with a nonzero year appears under its ID, and targets are escaped like any JSON string.
TEST(AppearanceForms, AnswerListsChoicesAndOriginalYears) {
  EXPECT_EQ(appearanceAnswer({}, nullptr), R"({"choices":[],"originalYears":{}})");
  EXPECT_EQ(appearanceAnswer({}, std::make_shared<library::Snapshot>().get()),
            R"({"choices":[],"originalYears":{}})");
  EXPECT_EQ(
      appearanceAnswer({{"album", "a-<1>", "velvet"}, {"folder", ".", "base"}}, catalog().get()),
      R"({"choices":[{"kind":"album","target":"a-\u003c1\u003e","theme":"velvet"},)"
      R"({"kind":"folder","target":".","theme":"base"}],)"
      R"("originalYears":{"s-b":1977,"s-c":2001}})");
}

// Runs the endpoint end to end: a real library over temporary music and data directories, an
// account store whose owner is created from the setup code, and a session for that owner.
class AppearanceEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(base_ + "/music");
    const std::string data = base_ + "/data";

    auto lib = library::Library::Open(base_ + "/music", data);
    ASSERT_TRUE(lib) << lib.error();
    lib_ = std::move(*lib);
    // Publishing catalog() makes album "a-one" and folders "." and "b" known to the choice checks.
    lib_->publish(catalog());

    auto store = auth::Store::Open(data);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    // Store::Open leaves a setup code in the data directory; it is read back here and passed to
    // Setup to create the "owner" account.
    auto code = fs::readFile(data + "/setup-code");
    ASSERT_TRUE(code && *code);
    ASSERT_TRUE(store_->Setup("192.0.2.1", **code, "owner", kPassword));
    session_ = store_->NewSession();

    handler_ =
        std::make_unique<service::Handler>(*lib_, *store_, data, "test", Context::background(), "");
    // registerRoutes puts the appearance route on the handler's router, which call() serves.
    registerRoutes(*handler_);
  }
  // The handler was built from references to the library and store, so it is released before them.
  void TearDown() override {
    handler_.reset();
    lib_.reset();
    store_.reset();
  }

  // One request, described step by step: Call().post().cookie(...).
  struct Call {
    std::string method = "GET";
    std::string query;
    std::string cookieField;  // the whole Cookie field; empty: none
    bool marked = false;      // X-ZerezOdize-Request: 1
    std::string body;
    std::string peer = std::string(kPeer);
    std::vector<std::pair<std::string, std::string>> headers;

    // Each setter returns *this through the comma operator, so calls chain.
    Call& post() { return method = "POST", *this; }
    Call& head() { return method = "HEAD", *this; }
    Call& q(std::string v) { return query = std::move(v), *this; }
    Call& cookie(std::string v) { return cookieField = std::move(v), *this; }
    Call& mark() { return marked = true, *this; }
    Call& send(std::string_view v) { return body = std::string(v), *this; }
    Call& from(std::string v) { return peer = std::move(v), *this; }
    Call& header(std::string k, std::string v) {
      return headers.emplace_back(std::move(k), std::move(v)), *this;
    }
  };

  // Builds a request for the appearance path and serves it through the router, so the credential
  // check, throttling and mutation rule all run before the endpoint.
  http::Response call(Call c) {
    http::Request req;
    req.method = c.method;
    req.path = "/api/v1/appearance";
    req.rawQuery = c.query;
    req.target = req.path + (c.query.empty() ? "" : "?" + c.query);
    req.peer = c.peer;
    // This Host value is what an Origin header is compared with in MutationRuleOnSaves.
    req.headers.add("Host", "music.example");
    if (!c.cookieField.empty()) req.headers.add("Cookie", c.cookieField);
    if (c.marked) req.headers.add("X-ZerezOdize-Request", "1");
    for (auto& [k, v] : c.headers) req.headers.add(k, v);
    // readBody hands out at most limit bytes and says whether more were left: with a limit of 10,
    // a 12-byte body yields 10 bytes and true. bodyReads_ counts calls, so a test can show that a
    // refused request never read its body.
    req.readBody = [this, body = c.body](std::size_t limit) -> Result<http::BodyRead> {
      ++bodyReads_;
      return http::BodyRead{body.substr(0, limit), body.size() > limit};
    };
    return handler_->router.serve(req);
  }

  // A signed-in browser's request.
  Call browser() const { return Call().cookie("zm_session=" + session_); }
  // A signed-in browser saving one choice.
  http::Response save(std::string_view body) { return call(browser().post().mark().send(body)); }
  // The fields are pasted into the JSON unescaped, so they must hold no quote or backslash.
  http::Response saveChoice(const AppearanceChoice& c) {
    return save(R"({"kind":")" + c.Kind + R"(","target":")" + c.Target + R"(","theme":")" +
                c.Theme + R"("})");
  }

  // Builds token credentials: u is the user, t the MD5 hex of password followed by salt, and s the
  // salt; the defaults give the owner's right credentials.
  static std::string tokenQuery(std::string_view user = "owner",
                                std::string_view password = kPassword,
                                std::string_view salt = "c0ffee") {
    auto token = crypto::md5Hex(std::string(password) + std::string(salt));
    return "u=" + std::string(user) + "&t=" + *token + "&s=" + std::string(salt);
  }

  // The expected body of a successful read or save: the given choices between the brackets, the
  // catalog's two nonzero years, and the newline that ends each answer.
  static std::string answer(std::string_view choices) {
    return R"({"choices":[)" + std::string(choices) +
           R"(],"originalYears":{"s-b":1977,"s-c":2001}})" + "\n";
  }
  static std::string plain(std::string_view text) { return std::string(text) + "\n"; }

  // tmp_ is declared before base_, so it is constructed first and base_ can copy its path.
  test::TempDir tmp_{"zz-appearance-api"};
  std::string base_ = tmp_.path;
  std::unique_ptr<library::Library> lib_;
  std::unique_ptr<auth::Store> store_;
  std::unique_ptr<service::Handler> handler_;
  std::string session_;
  int bodyReads_ = 0;
};

constexpr std::string_view kVelvet = R"({"kind":"album","target":"a-one","theme":"velvet"})";

// Saving for a kind and target already chosen replaces the theme. "inherit" removes the choice,
// and removing an absent choice still answers 200 with the list unchanged.
TEST_F(AppearanceEndpoint, SignedInBrowserReadsSavesReplacesAndRemoves) {
  auto fresh = call(browser());
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.headers.get("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(fresh.body, answer(""));
  EXPECT_EQ(call(browser().head()).status, 200);

  auto saved = save(kVelvet);
  EXPECT_EQ(saved.status, 200);
  // A save answers with the whole updated list, the same body a later GET gives.
  EXPECT_EQ(saved.body, answer(kVelvet));
  EXPECT_EQ(call(browser()).body, answer(kVelvet));

  auto replaced = saveChoice({"album", "a-one", "signal"});
  EXPECT_EQ(replaced.body, answer(R"({"kind":"album","target":"a-one","theme":"signal"})"));

  // Members in other letter case are the same members.
  auto folder = save(R"({"Kind":"folder","Target":".","Theme":"base"})");
  EXPECT_EQ(folder.status, 200);
  // A new kind and target pair is appended after the earlier choices.
  EXPECT_EQ(folder.body, answer(R"({"kind":"album","target":"a-one","theme":"signal"},)"
                                R"({"kind":"folder","target":".","theme":"base"})"));

  EXPECT_EQ(saveChoice({"album", "a-one", "inherit"}).body,
            answer(R"({"kind":"folder","target":".","theme":"base"})"));
  auto again = saveChoice({"album", "a-one", "inherit"});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, answer(R"({"kind":"folder","target":".","theme":"base"})"));

  // The first zm_session cookie is the one that counts.
  EXPECT_EQ(call(Call().cookie("zm_session=" + session_ + "; zm_session=stale")).status, 200);
  // Here the stale value comes first, so the request fails although the live session follows.
  EXPECT_EQ(call(Call().cookie("zm_session=stale; zm_session=" + session_)).status, 401);
}

// u, t and s in the query take the place of the session cookie, and a choice saved that way is
// stored for the account.
TEST_F(AppearanceEndpoint, TokenCredentialsInsteadOfACookie) {
  auto read = call(Call().q(tokenQuery()));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, answer(""));
  // Query values are decoded; only the first of each name counts.
  EXPECT_EQ(call(Call().q(tokenQuery("%6Fwner") + "&u=intruder")).status, 200);

  // Token credentials don't lift the mutation rule.
  auto unmarked = call(Call().post().q(tokenQuery()).send(kVelvet));
  EXPECT_EQ(unmarked.status, 403);
  EXPECT_EQ(unmarked.body, plain("Forbidden"));
  // The POST is refused before its body is read.
  EXPECT_EQ(bodyReads_, 0);

  auto marked = call(Call().post().q(tokenQuery()).mark().send(kVelvet));
  EXPECT_EQ(marked.status, 200);
  EXPECT_EQ(marked.body, answer(kVelvet));
  // Filed under the account, so the browser sees the same choice.
  EXPECT_EQ(call(browser()).body, answer(kVelvet));
}

// Every refused credential, missing or wrong, counts against the peer's address; after fifteen
// failures the next request from it gets 429 whatever it carries.
TEST_F(AppearanceEndpoint, WrongCredentialsAreRefusedAndThrottledPerAddress) {
  const std::string good = tokenQuery();
  // Ten failures: no credentials, an unknown or misnamed cookie, a wrong password, the user name
  // in other case, an unknown user, a token without salt, one without user, one without token, and
  // a POST with nothing.
  const std::vector<Call> wrong = {
      Call(),
      Call().cookie("zm_session=unknown"),
      Call().cookie("other=" + session_),
      Call().q(tokenQuery("owner", "wrong password 1")),
      Call().q(tokenQuery("Owner")),
      Call().q(tokenQuery("intruder")),
      Call().q(good.substr(0, good.find("&s="))),
      Call().q(good.substr(good.find("&t=") + 1)),
      Call().q("u=owner&s=c0ffee"),
      Call().post().mark().send(kVelvet),
  };
  for (const auto& c : wrong) {
    auto r = call(c);
    EXPECT_EQ(r.status, 401) << c.method << " " << c.query << " " << c.cookieField;
    EXPECT_EQ(r.body, plain("Unauthorized"));
  }
  // Five more failures bring the count from ten to fifteen.
  for (int i = static_cast<int>(wrong.size()); i < 15; ++i)
    EXPECT_EQ(call(Call().q("u=owner&t=00&s=1")).status, 401);

  // The sixteenth attempt from the address is refused before any check,
  // right credentials included.
  auto refused = call(Call().q(good));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, plain("Too many attempts"));
  EXPECT_EQ(call(Call().post().q(good).mark().send(kVelvet)).status, 429);
  // No request in this test got as far as reading its body, the refused POSTs included.
  EXPECT_EQ(bodyReads_, 0);

  // A live session is checked before the address; other addresses go on.
  EXPECT_EQ(call(browser()).status, 200);
  // The same good token from another address is accepted, so the count is kept per address.
  EXPECT_EQ(call(Call().q(good).from("192.0.2.11:40000")).status, 200);
}

// A POST needs the marker header with exactly "1", and an Origin header, when present, must name
// the request's Host with no other port.
TEST_F(AppearanceEndpoint, MutationRuleOnSaves) {
  struct Case {
    const char* header;
    const char* value;
    bool marked;
    int status;
  } cases[] = {
      {"", "", false, 403},
      {"X-ZerezOdize-Request", "0", false, 403},
      {"X-ZerezOdize-Request", "true", false, 403},
      {"Origin", "https://evil.example", true, 403},
      {"Origin", "http://music.example:8080", true, 403},
      {"Origin", "http://music.example", true, 200},
      {"", "", true, 200},
  };
  for (const auto& c : cases) {
    auto req = browser().post().send(kVelvet);
    if (c.marked) req.mark();
    // An empty header name means no extra header.
    if (*c.header) req.header(c.header, c.value);
    auto r = call(req);
    EXPECT_EQ(r.status, c.status) << c.header << " " << c.value << " " << c.marked;
    if (c.status == 403) {
      EXPECT_EQ(r.body, plain("Forbidden"));
    }
  }
  // Reads need no marker.
  EXPECT_EQ(call(browser().header("Origin", "https://evil.example")).status, 200);
}

TEST_F(AppearanceEndpoint, BodiesThatAreNotAChoice) {
  const std::string prefix = R"({"kind":"album","target":"a-one","theme":"velvet")";
  // padded(n) gives exactly n bytes: the choice without its closing brace, spaces, then "}".
  // padded(4096) passes and padded(4097) is refused, so 4096 bytes is the largest body taken.
  auto padded = [&](std::size_t size) {
    return prefix + std::string(size - prefix.size() - 1, ' ') + "}";
  };
  for (std::string body :
       {std::string(R"({"kind":"album","target":"a-one","theme":"velvet","id":"a-one"})"),
        std::string(R"({"kind":"album","target":["a-one"],"theme":"velvet"})"),
        std::string(R"({"kind":"album","target":"a-one","theme":7})"),
        std::string(R"([{"kind":"album","target":"a-one","theme":"velvet"}])"),
        std::string("velvet"), std::string(""), std::string("null"),
        std::string(R"({"kind":"album")"), padded(4097), padded(100000),
        // A whole choice within the limit, but the body goes on past it.
        std::string(kVelvet) + std::string(5000, ' ')}) {
    auto r = save(body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 80);
    EXPECT_EQ(r.body, plain("Invalid choice")) << body.substr(0, 80);
  }
  EXPECT_EQ(call(browser()).body, answer(""));

  auto atLimit = save(padded(4096));
  EXPECT_EQ(atLimit.status, 200);
  EXPECT_EQ(atLimit.body, answer(kVelvet));
}

// Choices are checked, with exact case, against the current catalog and the known themes. An
// unknown theme, album, kind or folder is refused, as are an empty target, "inherit" on an unknown
// album and a missing theme; each answers 400.
TEST_F(AppearanceEndpoint, ChoicesTheCatalogDoesNotAllow) {
  ASSERT_EQ(save(kVelvet).status, 200);
  for (const AppearanceChoice& c :
       {AppearanceChoice{"album", "a-one", "Velvet"}, AppearanceChoice{"album", "a-one", "dark"},
        AppearanceChoice{"album", "a-two", "velvet"}, AppearanceChoice{"album", "a-two", "inherit"},
        AppearanceChoice{"Folder", ".", "velvet"}, AppearanceChoice{"artist", "a-one", "velvet"},
        AppearanceChoice{"folder", "c", "velvet"}, AppearanceChoice{"folder", "", "velvet"}}) {
    auto r = saveChoice(c);
    EXPECT_EQ(r.status, 400) << c.Kind << " " << c.Target << " " << c.Theme;
    EXPECT_EQ(r.body, plain("Could not save appearance"));
  }
  auto noTheme = save(R"({"kind":"album","target":"a-one"})");
  EXPECT_EQ(noTheme.status, 400);
  EXPECT_EQ(noTheme.body, plain("Could not save appearance"));
  EXPECT_EQ(call(browser()).body, answer(kVelvet));

  // The music directory becomes themable once a scan has produced it.
  lib_->publish(std::make_shared<library::Snapshot>());
  EXPECT_EQ(saveChoice({"folder", ".", "base"}).status, 400);
  lib_->publish(catalog());
  EXPECT_EQ(saveChoice({"folder", ".", "base"}).status, 200);
}

// A write the database refuses is the server's failure, not the client's: it
// answers 500, with the text a refused choice gets, and a refused choice
// still answers 400 while the database is broken.
TEST_F(AppearanceEndpoint, FailedWritesAreToldApartFromRefusedChoices) {
  // Each case breaks writes to the appearance table one way and mends them afterwards.
  struct Case {
    const char* what;
    const char* breakIt;
    const char* mendIt;
  } cases[] = {
      {"read-only database", "PRAGMA query_only=1", "PRAGMA query_only=0"},
      {"table gone", "ALTER TABLE appearance RENAME TO kept",
       "ALTER TABLE kept RENAME TO appearance"},
  };
  // Runs one statement on the personal database while holding its lock.
  auto personal = [this](const char* sql) {
    auto lock = lib_->Personal().lock();
    return lib_->Personal().exec(sql);
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(personal(c.breakIt)) << c.what;
    auto write = save(kVelvet);
    EXPECT_EQ(write.status, 500) << c.what;
    EXPECT_EQ(write.body, plain("Could not save appearance")) << c.what;
    // An unknown theme is still refused with 400 while writes fail, so the check comes before the
    // write.
    auto refused = saveChoice({"album", "a-one", "dark"});
    EXPECT_EQ(refused.status, 400) << c.what;
    EXPECT_EQ(refused.body, plain("Could not save appearance")) << c.what;
    ASSERT_TRUE(personal(c.mendIt)) << c.what;
    EXPECT_EQ(save(kVelvet).status, 200) << c.what;
  }
}

// After Close, reads and valid saves answer 500, while a choice with an unknown theme still
// answers 400 because it is refused before the database is used.
TEST_F(AppearanceEndpoint, ClosedDatabase) {
  lib_->Close();
  auto read = call(browser());
  EXPECT_EQ(read.status, 500);
  EXPECT_EQ(read.body, plain("Could not load appearance"));
  auto write = save(kVelvet);
  EXPECT_EQ(write.status, 500);
  EXPECT_EQ(write.body, plain("Could not save appearance"));
  EXPECT_EQ(saveChoice({"album", "a-one", "dark"}).status, 400);
}

}  // namespace
}  // namespace zz::webapi
