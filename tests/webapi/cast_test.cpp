// The Cast queue: the grant table with its limits and clock, the queue items,
// and both endpoints on a real Handler, where a ticket lets exactly its own
// songs and pictures through to the streaming and cover operations.
#include "webapi/cast.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "auth/store.h"
#include "library/library.h"
#include "service/endpoint_fixture.h"
#include "service/handler.h"
#include "webapi/api.h"

namespace zz::webapi {
namespace {

using namespace service::fixture;

namespace fsys = std::filesystem;

// Clock start shared by both fixtures. It is a whole number of seconds, so setting nsec to 1 after
// plusSeconds moves the clock exactly one nanosecond past a whole-second expiry.
const Time kStart = Time::fromUnixNanos(1700000000'000000000);

// ---- Grant table ----

class Grants : public ::testing::Test {
 protected:
  // Builds a grant that expires kGrantLifetimeSeconds after the fixture clock at call time, so
  // moving `now` before a call shifts that grant's expiry. The ordered sets are copied into the
  // grant's own containers.
  MediaGrant grant(std::string session, std::set<std::string> songs = {"s-1"},
                   std::set<std::string> covers = {"a-1"}) {
    return MediaGrant{std::move(session),
                      now.plusSeconds(kGrantLifetimeSeconds),
                      {songs.begin(), songs.end()},
                      {covers.begin(), covers.end()}};
  }
  // Two checks are both needed. find matches only ticket, kind and id, and still returns expired
  // or orphaned grants until cleanUp. admits then applies the clock and the session-liveness
  // callback.
  bool passes(std::string_view ticket, MediaKind kind, std::string_view id) {
    auto m = table.find(ticket, kind, id);
    return m && GrantTable::admits(*m, live);
  }

  // Read lazily by the table's clock lambda, so tests move time by assigning it between calls.
  Time now = kStart;
  // Sessions treated as signed out. std::less<> lets the string_view from the callback be looked
  // up without building a string.
  std::set<std::string, std::less<>> ended;
  GrantTable::SessionLive live = [this](std::string_view s) { return !ended.contains(s); };
  GrantTable table{[this] { return now; }};
};

// Two grants of one session, so any cross-admission would come from the table mixing grants, not
// sessions.
TEST_F(Grants, AdmitsExactlyItsOwnSongsAndCovers) {
  ASSERT_TRUE(table.add("t-1", grant("alice", {"s-1", "s-2"}, {"a-1"}), live));
  ASSERT_TRUE(table.add("t-2", grant("alice", {"s-3"}, {"a-3"}), live));

  EXPECT_TRUE(passes("t-1", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(passes("t-1", MediaKind::Audio, "s-2"));
  EXPECT_TRUE(passes("t-1", MediaKind::Cover, "a-1"));
  // Another grant's song and picture, and each set asked for the other kind.
  EXPECT_FALSE(passes("t-1", MediaKind::Audio, "s-3"));
  EXPECT_FALSE(passes("t-1", MediaKind::Cover, "a-3"));
  // The identifiers exist, but in the other kind's set: kinds are kept apart.
  EXPECT_FALSE(passes("t-1", MediaKind::Cover, "s-1"));
  EXPECT_FALSE(passes("t-1", MediaKind::Audio, "a-1"));
  // An empty identifier matches nothing.
  EXPECT_FALSE(passes("t-1", MediaKind::Audio, ""));
  // Unknown tickets, including a prefix of a real one.
  EXPECT_FALSE(table.find("t-", MediaKind::Audio, "s-1"));
  EXPECT_FALSE(table.find("", MediaKind::Audio, "s-1"));
  EXPECT_FALSE(table.find("t-9", MediaKind::Audio, "s-1"));
}

// Expiry is inclusive: a grant still passes at exactly its expiry instant and fails one nanosecond
// later.
TEST_F(Grants, ValidUntilExpiryAndWhileTheSessionLives) {
  ASSERT_TRUE(table.add("t-1", grant("alice"), live));
  ASSERT_TRUE(table.add("t-2", grant("bob"), live));

  // Equal to both grants' expiry, since both were made at kStart.
  now = kStart.plusSeconds(kGrantLifetimeSeconds);
  EXPECT_TRUE(passes("t-1", MediaKind::Audio, "s-1"));
  now.nsec = 1;
  EXPECT_FALSE(passes("t-1", MediaKind::Audio, "s-1"));
  // An expired grant stays until a later clean-up, letting nothing through.
  EXPECT_EQ(table.size(), 2u);
  // Both grants share the expiry, so one clean-up removes both.
  table.cleanUp(live);
  EXPECT_EQ(table.size(), 0u);

  // Reset so the next grants are fresh and only session liveness decides.
  now = kStart;
  ASSERT_TRUE(table.add("t-3", grant("alice"), live));
  ASSERT_TRUE(table.add("t-4", grant("bob"), live));
  // Ending the session refuses both kinds at once, while the grant stays stored until cleanUp.
  ended.insert("alice");
  EXPECT_FALSE(passes("t-3", MediaKind::Audio, "s-1"));
  EXPECT_FALSE(passes("t-3", MediaKind::Cover, "a-1"));
  EXPECT_TRUE(passes("t-4", MediaKind::Audio, "s-1"));
  table.cleanUp(live);
  // Only alice's grant is removed; bob's survives the clean-up.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.find("t-4", MediaKind::Audio, "s-1"));
}

// The table guards itself: queue and media requests of many connections
// add and look up at once without a lock of their caller.
TEST_F(Grants, ConcurrentAddsAndLookups) {
  // Four sessions, one per thread, each adding 200 grants. The per-session trim keeps each at
  // kGrantsPerSession, and 4 × 32 = 128 is exactly the table limit, so no add is ever refused. A
  // just-added grant is its session's newest, so it is never trimmed before the passes check.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      const std::string session = "session-" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        const std::string ticket = session + "-" + std::to_string(i);
        EXPECT_TRUE(table.add(ticket, grant(session), live));
        EXPECT_TRUE(passes(ticket, MediaKind::Audio, "s-1"));
        EXPECT_LE(table.sessionGrants(session).size(), kGrantsPerSession);
      }
    });
  for (auto& thread : threads) thread.join();
  // 4 × 32 = 128 grants remain after all threads finish.
  EXPECT_EQ(table.size(), 4 * kGrantsPerSession);
}

TEST_F(Grants, SessionKeepsItsNewestAndTheTableIsBounded) {
  // 32 grants of one session, in creation order; the 33rd removes the oldest.
  for (int i = 0; i < 33; ++i) {
    // Each grant is made one second later, so expiries strictly increase and alice-0 is
    // unambiguously the oldest when the 33rd arrives.
    now = kStart.plusSeconds(i);
    ASSERT_TRUE(table.add("alice-" + std::to_string(i), grant("alice"), live));
  }
  EXPECT_EQ(table.sessionGrants("alice").size(), kGrantsPerSession);
  EXPECT_FALSE(table.find("alice-0", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(table.find("alice-1", MediaKind::Audio, "s-1"));

  // Equal expiries: the one stored first counts as older.
  for (int i = 0; i < 33; ++i)
    ASSERT_TRUE(table.add("bob-" + std::to_string(i), grant("bob"), live));
  EXPECT_FALSE(table.find("bob-0", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(table.find("bob-1", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(table.find("bob-32", MediaKind::Audio, "s-1"));

  // Fill the table to 128 with two more sessions; the next is refused and
  // leaves nothing behind.
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(table.add("carol-" + std::to_string(i), grant("carol"), live));
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(table.add("dave-" + std::to_string(i), grant("dave"), live));
  ASSERT_EQ(table.size(), kGrantTableLimit);
  // A refused add returns false and stores nothing.
  EXPECT_FALSE(table.add("erin-0", grant("erin"), live));
  EXPECT_FALSE(table.find("erin-0", MediaKind::Audio, "s-1"));
  EXPECT_EQ(table.size(), kGrantTableLimit);

  // A session at its own limit still makes room for itself in a full table.
  EXPECT_TRUE(table.add("dave-32", grant("dave"), live));
  EXPECT_FALSE(table.find("dave-0", MediaKind::Audio, "s-1"));
  EXPECT_EQ(table.size(), kGrantTableLimit);

  // Clean-up before the limit check: once a session ends, its grants make
  // room.
  ended.insert("carol");
  // The add first cleans up, dropping carol's 32 grants: 128 − 32 + 1 = 97.
  EXPECT_TRUE(table.add("erin-1", grant("erin"), live));
  EXPECT_EQ(table.size(), kGrantTableLimit - 32 + 1);
}

TEST_F(Grants, TrimmingGoesByExpiryNotByArrival) {
  // The first grant stored expires last; the second stored expires first.
  now = kStart.plusSeconds(100);
  ASSERT_TRUE(table.add("late", grant("alice"), live));
  now = kStart;
  ASSERT_TRUE(table.add("early", grant("alice"), live));
  ASSERT_TRUE(table.add("other", grant("bob"), live));
  // alice now holds late, early and t0..t29, which is 32 grants.
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(table.add("t" + std::to_string(i), grant("alice"), live));
  ASSERT_EQ(table.sessionGrants("alice").size(), 32u);
  // The 33rd trims the earliest expiry. early ties with t0..t29 and newest but was stored first,
  // so it goes, while late, stored first overall, stays. bob's grant is untouched because trimming
  // is per session.
  ASSERT_TRUE(table.add("newest", grant("alice"), live));
  EXPECT_FALSE(table.find("early", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(table.find("late", MediaKind::Audio, "s-1"));
  EXPECT_TRUE(table.find("other", MediaKind::Audio, "s-1"));
  EXPECT_EQ(table.sessionGrants("alice").size(), 32u);
  // An unknown session yields an empty list rather than failing.
  EXPECT_TRUE(table.sessionGrants("nobody").empty());
}

// ---- Queue requests and items ----

library::SongPtr alacSong() {
  // Fills every optional field so each appears in the item JSON. alac stored but streamed as flac
  // is the one combination that gives a flac address and content type. The non-ASCII title checks
  // UTF-8 is written unescaped.
  auto s = std::make_shared<library::Song>();
  s->Codec = "alac";
  s->StreamFormat = "flac";
  s->ID = "s-alac";
  s->Path = "A/x.m4a";
  s->Title = "Тема";
  s->Artist = "Band";
  s->Album = "Rec";
  s->AlbumID = "a-rec";
  s->CoverArt = "a-rec";
  s->Year = 1999;
  s->Track = 3;
  s->Duration = 245;
  s->Suffix = "m4a";
  s->ContentType = "audio/mp4";
  s->BitDepth = 24;
  s->SampleRate = 96000;
  s->Size = 1000;
  s->Modified = 5;
  return s;
}

library::SongPtr plainSong(std::string id, std::string codec, std::string streamFormat) {
  // Leaves artist, album, cover, year, track, depth, rate, size and modified at their defaults,
  // exercising zero and omission paths.
  auto s = std::make_shared<library::Song>();
  s->Codec = std::move(codec);
  s->StreamFormat = std::move(streamFormat);
  s->ID = std::move(id);
  s->Path = "B/y.mp3";
  s->Title = "T";
  s->AlbumID = "a-b";
  s->Duration = 7;
  s->Suffix = "mp3";
  s->ContentType = "audio/mpeg";
  return s;
}

TEST(CastItems, ExactItemJSON) {
  json::Writer w;
  // "T" stands in as the ticket; it is copied verbatim into both addresses.
  writeCastItem(w, *alacSong(), "T");
  EXPECT_EQ(
      w.take(),
      R"({"autoplay":true,"media":{"contentId":"/api/v1/cast/media?ticket=T\u0026id=s-alac\u0026format=flac",)"
      R"("contentType":"audio/flac","customData":{"bitDepth":24,"mediaId":"s-alac","samplingRate":96000,)"
      R"("song":{"zerezOdizeCodec":"alac","zerezOdizeStreamFormat":"flac","id":"s-alac","path":"A/x.m4a",)"
      R"("title":"Тема","artist":"Band","album":"Rec","albumId":"a-rec","coverArt":"a-rec","year":1999,)"
      R"("track":3,"duration":245,"suffix":"m4a","contentType":"audio/mp4","bitDepth":24,)"
      R"("samplingRate":96000,"size":1000,"modified":5},"suffix":"m4a","year":1999,"zerezOdize":1,)"
      R"("zerezOdizeId":"s-alac"},"duration":245,"metadata":{"albumName":"Rec","artist":"Band",)"
      R"("images":[{"url":"/api/v1/cast/media?ticket=T\u0026kind=cover\u0026id=a-rec"}],)"
      R"("metadataType":3,"title":"Тема","trackNumber":3},"streamType":"BUFFERED"},"preloadTime":5})");

  // No picture: no images; no year, track or depth: zeros.
  w = json::Writer();
  // The identifier is query-escaped in the address (space → +, & → %26, / → %2F, é → %C3%A9) but
  // raw in customData. With no CoverArt there is no images key. The inner song object drops empty
  // stream format, cover, year and track, yet keeps empty artist and album.
  writeCastItem(w, *plainSong("s-a b&c/é", "mp3", ""), "T");
  EXPECT_EQ(
      w.take(),
      R"({"autoplay":true,"media":{"contentId":"/api/v1/cast/media?ticket=T\u0026id=s-a+b%26c%2F%C3%A9",)"
      R"("contentType":"audio/mpeg","customData":{"bitDepth":0,"mediaId":"s-a b\u0026c/é",)"
      R"("samplingRate":0,"song":{"zerezOdizeCodec":"mp3","id":"s-a b\u0026c/é","path":"B/y.mp3",)"
      R"("title":"T","artist":"","album":"","albumId":"a-b","duration":7,"suffix":"mp3",)"
      R"("contentType":"audio/mpeg","size":0,"modified":0},"suffix":"mp3","year":0,"zerezOdize":1,)"
      R"("zerezOdizeId":"s-a b\u0026c/é"},"duration":7,"metadata":{"albumName":"","artist":"",)"
      R"("metadataType":3,"title":"T","trackNumber":0},"streamType":"BUFFERED"},"preloadTime":5})");
}

TEST(CastItems, FlacOnlyForAlacStreamedAsFlac) {
  struct Case {
    const char* codec;
    const char* streamFormat;
    bool flac;
  } cases[] = {{"alac", "flac", true},  {"alac", "", false},     {"mp3", "flac", false},
               {"ALAC", "flac", false}, {"alac", "FLAC", false}, {"flac", "flac", false}};
  for (const auto& c : cases) {
    auto song = plainSong("s-1", c.codec, c.streamFormat);
    // Non-flac items fall back to the song's own ContentType.
    EXPECT_EQ(castAudioAddress("T", *song).ends_with("&format=flac"), c.flac) << c.codec;
    json::Writer w;
    writeCastItem(w, *song, "T");
    auto media = boost::json::parse(w.take()).at("media");
    EXPECT_EQ(std::string(media.at("contentType").as_string()),
              c.flac ? "audio/flac" : "audio/mpeg")
        << c.codec;
  }
  // Letters, digits and - _ . ~ pass through, space becomes +, and every other byte (each UTF-8
  // byte of é separately) becomes uppercase %XX.
  EXPECT_EQ(queryEscape("aZ09-_.~ +&=%?/#é"), "aZ09-_.~+%2B%26%3D%25%3F%2F%23%C3%A9");
}

TEST(CastItems, AnswerKeepsOrderAndDuplicates) {
  auto a = alacSong();
  auto b = plainSong("s-b", "mp3", "");
  const Time expires = kStart.plusSeconds(kGrantLifetimeSeconds);
  // Request order is b, a, b; the answer object must have exactly the two keys expiresAt and
  // items.
  auto v = boost::json::parse(castQueueAnswer({b, a, b}, "T", expires)).as_object();
  ASSERT_EQ(v.size(), 2u);
  auto parsed = parseRFC3339(std::string(v.at("expiresAt").as_string()));
  ASSERT_TRUE(parsed) << parsed.error();
  // The RFC 3339 text round-trips to the exact expiry instant.
  EXPECT_EQ(*parsed, expires);
  std::vector<std::string> ids;
  for (const auto& item : v.at("items").as_array())
    ids.emplace_back(item.at("media").at("customData").at("mediaId").as_string());
  // Items keep request order and duplicates.
  EXPECT_EQ(ids, (std::vector<std::string>{"s-b", "s-alac", "s-b"}));

  auto grant = castGrant("sess", expires, {b, a, b});
  EXPECT_EQ(grant.session, "sess");
  EXPECT_EQ(grant.expires, expires);
  // The grant deduplicates into sets. Covers hold only a-rec because b has no CoverArt, and an
  // empty cover is not added.
  EXPECT_EQ(grant.songs, (std::unordered_set<std::string>{"s-b", "s-alac"}));
  EXPECT_EQ(grant.covers, (std::unordered_set<std::string>{"a-rec"}));
}

// Builds {"ids":["s-0",...]} with n entries; n = 2 gives {"ids":["s-0","s-1"]}.
std::string idList(std::size_t n) {
  std::string body = R"({"ids":[)";
  for (std::size_t i = 0; i < n; ++i) body += (i ? ",\"s-" : "\"s-") + std::to_string(i) + "\"";
  return body + "]}";
}

TEST(CastItems, QueueBodies) {
  struct Case {
    std::string body;
    // Results of accepted bodies: the key matches without regard to case, other keys are ignored,
    // text after the object is tolerated, and null becomes an empty identifier, left for
    // castQueueSongs to refuse.
    std::vector<std::string> ids;  // empty: refused
  } cases[] = {
      {R"({"ids":["s-1","s-2","s-1"]})", {"s-1", "s-2", "s-1"}},
      {R"({"IDS":["s-1"],"other":{"x":1}})", {"s-1"}},
      {R"({"ids":["s-1"]} trailing text)", {"s-1"}},
      {R"({"ids":[null,"s-1"]})", {"", "s-1"}},
      {"", {}},
      {"   ", {}},
      {R"({"ids":["s-1")", {}},
      {"null", {}},
      {"{}", {}},
      {R"({"ids":null})", {}},
      {R"({"ids":[]})", {}},
      {R"({"ids":"s-1"})", {}},
      {R"({"ids":[1]})", {}},
      {R"({"ids":[["s-1"]]})", {}},
      {R"(["s-1"])", {}},
      {"7", {}},
  };
  for (const auto& c : cases) {
    auto ids = castQueueIDs(c.body);
    if (c.ids.empty()) {
      EXPECT_FALSE(ids) << c.body;
    } else {
      ASSERT_TRUE(ids) << c.body << ": " << ids.error();
      EXPECT_EQ(*ids, c.ids) << c.body;
    }
  }
  // 1000 identifiers is the largest accepted queue; 1001 is refused.
  auto most = castQueueIDs(idList(1000));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 1000u);
  EXPECT_FALSE(castQueueIDs(idList(1001)));
}

TEST(CastItems, EveryIdentifierMustNameASong) {
  // One song plus an album whose ID equals the song's AlbumID, so the album identifier exists in
  // the snapshot without naming a song.
  library::Snapshot snap;
  auto a = alacSong();
  snap.ByID.insert(a);
  library::Album album;
  album.ID = "a-rec";
  snap.Albums.edit().push_back(album);
  // Repeats are fine; any single unknown, album-only or empty identifier fails the whole list, as
  // does a null snapshot.
  EXPECT_TRUE(castQueueSongs(&snap, {"s-alac", "s-alac"}));
  EXPECT_FALSE(castQueueSongs(&snap, {"s-alac", "s-none"}));
  EXPECT_FALSE(castQueueSongs(&snap, {"a-rec"}));
  EXPECT_FALSE(castQueueSongs(&snap, {""}));
  EXPECT_FALSE(castQueueSongs(nullptr, {"s-alac"}));
}

// ---- Both endpoints on a Handler ----

const std::string kPicture = std::string("\x89PNG\r\n\x1A\n", 8) + "picture";

class CastEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files hold short distinct text so the streamed body proves which file was served.
    fsys::create_directories(music.path + "/A");
    std::ofstream(music.path + "/A/one.mp3") << "one-audio";
    std::ofstream(music.path + "/A/two.mp3") << "two-audio";
    std::ofstream(music.path + "/A/odd.mp3") << "odd-audio";
    std::ofstream(music.path + "/A/cover.png") << kPicture;

    auto snap = std::make_shared<library::Snapshot>();
    // Every song with a CoverArt id points its CoverPath at the one shared picture file; the title
    // simply reuses the ID.
    auto add = [&](std::string id, std::string path, std::string coverArt) {
      auto s = std::make_shared<library::Song>();
      s->ID = std::move(id);
      s->Path = std::move(path);
      s->Title = s->ID;
      s->CoverArt = std::move(coverArt);
      if (!s->CoverArt.empty()) s->CoverPath = "A/cover.png";
      s->Suffix = "mp3";
      s->ContentType = "audio/mpeg";
      snap->Songs.push_back(s);
      snap->ByID.insert(s);
    };
    add("s-one", "A/one.mp3", "s-one");
    add("s-two", "A/two.mp3", "s-two");
    add("s-a b&c", "A/odd.mp3", "");
    // 1000 extra songs sharing one file, enough for a maximum-size queue.
    for (int i = 0; i < 1000; ++i) add("s-many-" + std::to_string(i), "A/one.mp3", "");

    auto lib = library::Library::Open(music.path, data.path);
    ASSERT_TRUE(lib) << lib.error();
    library = std::move(*lib);
    // Publishing makes the snapshot visible to the handler's lookups.
    library->publish(snap);
    auto store = auth::Store::Open(data.path);
    ASSERT_TRUE(store) << store.error();
    accounts = std::move(*store);
    session = accounts->NewSession();
    handler = std::make_unique<service::Handler>(*library, *accounts, data.path, "test",
                                                 Context::background(), "");
    // Routes use the fixture's own table, so tests can read grants->size() and drive expiry
    // through `now`.
    registerRoutes(*handler, grants);
  }

  // Sends the cookie only when sess is non-empty. readBody mimics a capped read: at most `limit`
  // bytes, plus a flag saying the body was longer.
  http::Response queue(std::string body, const std::string& sess) {
    http::Request req;
    req.method = "POST";
    req.path = "/api/v1/cast/queue";
    req.target = req.path;
    req.peer = "127.0.0.1:5000";
    req.headers.add("X-ZerezOdize-Request", "1");
    if (!sess.empty()) req.headers.add("Cookie", "zm_session=" + sess);
    req.readBody = [body = std::move(body)](std::size_t limit) -> Result<http::BodyRead> {
      return http::BodyRead{body.substr(0, limit), body.size() > limit};
    };
    return handler->router.serve(req);
  }

  // The ticket of a successful queue request for `ids`.
  std::string grant(const std::vector<std::string>& ids, const std::string& sess = "") {
    // Serializing through boost::json escapes identifiers such as "s-a b&c" correctly.
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto r = queue(boost::json::serialize(boost::json::object{{"ids", list}}),
                   sess.empty() ? session : sess);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    auto items = boost::json::parse(r.body).at("items").as_array();
    std::string id(items.at(0).at("media").at("contentId").as_string());
    // 7 is the length of "ticket=". From "/api/v1/cast/media?ticket=T&id=x" this yields "T".
    auto start = id.find("ticket=") + 7;
    return id.substr(start, id.find('&', start) - start);
  }

  // A receiver's request: no cookie.
  Answer media(const std::string& query) {
    // Sent without a cookie and from another peer address, so only the ticket can admit it.
    http::Request req;
    req.method = "GET";
    req.path = "/api/v1/cast/media";
    req.rawQuery = query;
    req.target = req.path + "?" + query;
    req.peer = "192.168.1.50:6000";
    return finish(handler->router.serve(req));
  }

  void expectRefused(const std::string& query) {
    auto a = media(query);
    // Every refusal gives the same status, text and type, whatever the cause.
    EXPECT_EQ(a.status, 401) << query;
    EXPECT_EQ(a.body, "Media grant expired or invalid\n") << query;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << query;
  }

  Time now = kStart;
  // Declared with a clock reading the fixture's `now`, shared with the routes.
  std::shared_ptr<GrantTable> grants = std::make_shared<GrantTable>([this] { return now; });
  TempDir music, data;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<auth::Store> accounts;
  std::unique_ptr<service::Handler> handler;
  std::string session;
};

TEST_F(CastEndpoints, TicketAdmitsExactlyItsSongsAndCovers) {
  const std::string t = grant({"s-one", "s-a b&c", "s-one"});
  // A ticket is 64 lowercase hexadecimal characters.
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto song = media("ticket=" + t + "&id=s-one");
  EXPECT_EQ(song.status, 200);
  EXPECT_EQ(song.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(song.body, "one-audio");
  // The escaped identifier of the item's own address reaches the stream intact.
  auto odd = media("ticket=" + t + "&id=s-a+b%26c");
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body, "odd-audio");
  auto picture = media("ticket=" + t + "&kind=cover&id=s-one");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("Content-Type"), "image/png");
  EXPECT_EQ(picture.body, kPicture);
  // Passed on unchanged: the stream answers for what it refuses itself.
  auto flac = media("ticket=" + t + "&id=s-one&format=flac");
  EXPECT_EQ(flac.status, 415);

  // Issued for a different queue, to prove tickets do not share songs.
  const std::string other = grant({"s-two"});
  for (const std::string& q : std::vector<std::string>{
           "ticket=" + t + "&id=s-two",                 // a song of the catalog, not of the queue
           "ticket=" + t + "&kind=cover&id=s-two",      // a picture of another queue
           "ticket=" + t + "&kind=cover&id=s-a+b%26c",  // a queued song without a picture
           "ticket=" + t + "&id=s-a+b",                 // unescaped "&" cuts the identifier
           "ticket=" + t + "&id=",
           "ticket=" + t,
           "ticket=" + other + "&id=s-one",
           "ticket=" + t.substr(0, 63) + "&id=s-one",
           "ticket=" + t + "0&id=s-one",
           "ticket=&id=s-one",
           "id=s-one",
           "",
       })
    expectRefused(q);
  // Only "cover" asks for a picture: other kinds are audio requests.
  EXPECT_EQ(media("ticket=" + t + "&kind=COVER&id=s-one").body, "one-audio");
  // With repeated id parameters the first is used, so the granted cover of s-one is served here,
  // while the next line's first id, s-two, is refused.
  EXPECT_EQ(media("ticket=" + t + "&kind=cover&id=s-one&id=s-two").body, kPicture);
  expectRefused("ticket=" + t + "&id=s-two&id=s-one");
}

TEST_F(CastEndpoints, QueueAnswerAndExpiry) {
  auto r = queue(R"({"ids":["s-one","s-one"]})", session);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  auto v = boost::json::parse(r.body).as_object();
  // Duplicates in the request stay as separate items.
  EXPECT_EQ(v.at("items").as_array().size(), 2u);
  auto expires = parseRFC3339(std::string(v.at("expiresAt").as_string()));
  ASSERT_TRUE(expires);
  // 86400 seconds: the grant lifetime is one day from the queue request.
  EXPECT_EQ(*expires, kStart.plusSeconds(86400));
  std::string contentId(v.at("items").as_array()[0].at("media").at("contentId").as_string());
  // The query is reused verbatim, as a receiver would request it.
  const std::string query = contentId.substr(contentId.find('?') + 1);

  now = kStart.plusSeconds(86400);
  // Served at exactly the expiry; refused one nanosecond later.
  EXPECT_EQ(media(query).status, 200);
  now.nsec = 1;
  expectRefused(query);
}

TEST_F(CastEndpoints, SignOutEndsItsTickets) {
  const std::string mine = grant({"s-one"});
  const std::string second = accounts->NewSession();
  const std::string theirs = grant({"s-one"}, second);
  // Logging out refuses that session's tickets for both kinds at once, without any clean-up call.
  ASSERT_TRUE(accounts->Logout(session));
  expectRefused("ticket=" + mine + "&id=s-one");
  expectRefused("ticket=" + mine + "&kind=cover&id=s-one");
  // Another session's ticket for the same song keeps working.
  EXPECT_EQ(media("ticket=" + theirs + "&id=s-one").status, 200);
}

TEST_F(CastEndpoints, ThirtyThirdQueueRemovesTheOldest) {
  std::vector<std::string> tickets;
  for (int i = 0; i < 33; ++i) {
    // One second apart, so expiries increase and the first ticket is the oldest.
    now = kStart.plusSeconds(i);
    tickets.push_back(grant({"s-one"}));
  }
  expectRefused("ticket=" + tickets[0] + "&id=s-one");
  for (int i : {1, 32}) EXPECT_EQ(media("ticket=" + tickets[i] + "&id=s-one").status, 200);
}

TEST_F(CastEndpoints, FullTableRefusesUntilGrantsEnd) {
  std::vector<std::string> sessions;
  // Four extra sessions of 32 grants fill the table to 128. The fixture's own session holds none,
  // so trimming cannot free room for it.
  for (int i = 0; i < 4; ++i) sessions.push_back(accounts->NewSession());
  for (const auto& s : sessions)
    for (int i = 0; i < 32; ++i) ASSERT_FALSE(grant({"s-one"}, s).empty());
  auto full = queue(R"({"ids":["s-one"]})", session);
  // Overload is 429, unlike the 400 of bad bodies.
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.body, "Too many active Cast queues\n");
  // Ending a session frees its grants at the next queue request.
  ASSERT_TRUE(accounts->Logout(sessions[0]));
  EXPECT_EQ(queue(R"({"ids":["s-one"]})", session).status, 200);
  // The queue request's clean-up drops the ended session's 32: 3 × 32 + 1 = 97.
  EXPECT_EQ(grants->size(), 3u * 32 + 1);
}

TEST_F(CastEndpoints, RefusedQueues) {
  struct Case {
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {R"({"ids":[]})", 400, "Queue must contain 1–1000 tracks\n"},
      {idList(1001), 400, "Queue must contain 1–1000 tracks\n"},
      {"not json", 400, "Queue must contain 1–1000 tracks\n"},
      {R"({"ids":["s-one"],"pad":")" + std::string(kCastBodyLimit, 'x') + "\"}", 400,
       "Queue must contain 1–1000 tracks\n"},
      {R"({"ids":["s-one","s-none","s-two"]})", 400, "Unknown track\n"},
  };
  for (const auto& c : cases) {
    auto r = queue(c.body, session);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(r.body, c.text) << c.body.substr(0, 40);
  }
  // No refused request leaves a grant behind.
  EXPECT_EQ(grants->size(), 0u);

  // A body of exactly the limit is read whole.
  std::string exact = R"({"ids":["s-one"],"pad":")";
  // The 2 is the closing quote and brace, bringing the body to exactly kCastBodyLimit.
  exact += std::string(kCastBodyLimit - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kCastBodyLimit);
  EXPECT_EQ(queue(exact, session).status, 200);

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("s-many-" + std::to_string(i));
  // 1000 distinct songs fit in one grant.
  EXPECT_FALSE(grant(many).empty());

  // The queue route is behind the session guard.
  auto anonymous = queue(R"({"ids":["s-one"]})", "");
  // The session guard answers with a JSON error body, not the media route's plain text.
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "{\"error\":\"Требуется вход\"}\n");
}

}  // namespace
}  // namespace zz::webapi
