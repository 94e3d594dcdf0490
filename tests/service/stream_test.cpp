// The audio streaming endpoint: its decisions, and whole answers over real
// files of a music directory, with conversions by the real ffmpeg.
#include "service/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "auth/store.h"
#include "library/fixtures.h"
#include "library/library.h"
#include "server/http_date.h"
#include "service/endpoint_fixture.h"
#include "service/handler.h"

namespace zz::service {
namespace {

using namespace fixture;

namespace fsys = std::filesystem;
using Mode = StreamChoice::Mode;

// Sets only the fields the stream code reads: ID, Path, Codec and ContentType.
library::SongPtr makeSong(std::string id, std::string path, std::string codec,
                          std::string contentType) {
  auto s = std::make_shared<library::Song>();
  s->ID = std::move(id);
  s->Path = std::move(path);
  s->Codec = std::move(codec);
  s->ContentType = std::move(contentType);
  return s;
}

// Conversion needs the format to be exactly "flac", with case and spaces mattering. The endpoint
// must not be exactly "download" or "download.view", so "download.view.view" still converts.
TEST(StreamDecision, ConversionOnlyForExactFlacOutsideDownload) {
  struct Case {
    const char* format;
    const char* endpoint;
    bool convert;
  } cases[] = {
      {"flac", "", true},
      {"flac", "stream", true},
      {"flac", "stream.view", true},
      {"flac", "download", false},
      {"flac", "download.view", false},
      {"flac", "download.view.view", true},
      {"FLAC", "", false},
      {"mp3", "", false},
      {"", "", false},
      {"flac ", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conversionRequested(c.format, c.endpoint), c.convert)
        << c.format << " " << c.endpoint;
}

// Only the last path component is used. The quoted filename turns each non-ASCII byte, quote and
// backslash into "_", so two-byte Ü gives "__". filename* percent-encodes the UTF-8 bytes and
// reserved characters: a space becomes %20, % becomes %25 and ";" becomes %3B.
TEST(StreamDecision, DownloadsAreAttachmentsNamedAfterTheFile) {
  struct Case {
    const char* path;
    const char* disposition;
  } cases[] = {
      {"A/song.flac", "attachment; filename=\"song.flac\"; filename*=UTF-8''song.flac"},
      {"top.mp3", "attachment; filename=\"top.mp3\"; filename*=UTF-8''top.mp3"},
      {"A/B/Ünï \"q\" 100%.flac",
       "attachment; filename=\"__n__ _q_ 100_.flac\"; "
       "filename*=UTF-8''%C3%9Cn%C3%AF%20%22q%22%20100%25.flac"},
      {"A/back\\slash;x.mp3",
       "attachment; filename=\"back_slash;x.mp3\"; filename*=UTF-8''back%5Cslash%3Bx.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentDisposition(c.path), c.disposition) << c.path;
  EXPECT_TRUE(isDownload("download.view"));
  EXPECT_FALSE(isDownload("stream"));
}

// Stored unless conversion is asked; Convert only for an ALAC song. FLAC asked for any other
// codec, FLAC included, is Unsupported. An unknown or empty id, an album id, or a null snapshot
// gives NotFound, the one mode without a song.
TEST(StreamDecision, ChoosesFromTheCatalog) {
  library::Snapshot snap;
  for (auto song : {makeSong("s-alac", "a.m4a", "alac", "audio/mp4"),
                    makeSong("s-mp3", "b.mp3", "mp3", "audio/mpeg"),
                    makeSong("s-flac", "c.flac", "flac", "audio/flac")})
    snap.ByID.insert(song);
  library::Album album;
  album.ID = "a-album";
  snap.Albums.edit().push_back(album);

  struct Case {
    StreamParams params;
    Mode mode;
  } cases[] = {
      {{"s-alac", "", ""}, Mode::Stored},
      {{"s-alac", "flac", ""}, Mode::Convert},
      {{"s-alac", "flac", "download"}, Mode::Stored},
      {{"s-mp3", "flac", ""}, Mode::Unsupported},
      {{"s-flac", "flac", ""}, Mode::Unsupported},
      {{"s-mp3", "FLAC", ""}, Mode::Stored},
      {{"s-nothing", "", ""}, Mode::NotFound},
      {{"", "flac", ""}, Mode::NotFound},
      {{"a-album", "", ""}, Mode::NotFound},
  };
  for (const auto& c : cases) {
    auto choice = chooseStream(&snap, c.params);
    EXPECT_EQ(choice.mode, c.mode) << c.params.id << " " << c.params.format;
    EXPECT_EQ(choice.song != nullptr, c.mode != Mode::NotFound) << c.params.id;
  }
  EXPECT_EQ(chooseStream(nullptr, {"s-alac", "", ""}).mode, Mode::NotFound);
}

// The tag is the quoted id and the mtime in nanoseconds, a negative time keeping its minus;
// conversion adds "-flac-v1". streamParams decodes %41 to "A", keeps the first id and takes the
// endpoint from the path values.
TEST(StreamDecision, TagsAndParameters) {
  EXPECT_EQ(streamTag("s-1", 1700000000123456789, false), "\"s-1-1700000000123456789\"");
  EXPECT_EQ(streamTag("s-1", 1700000000123456789, true), "\"s-1-1700000000123456789-flac-v1\"");
  EXPECT_EQ(streamTag("s-1", -1500000000, false), "\"s-1--1500000000\"");

  http::Request req;
  req.rawQuery = "format=flac&id=s-%41b&id=second&u=x";
  req.pathValues = {{"endpoint", "download.view"}};
  auto p = streamParams(req);
  EXPECT_EQ(p.id, "s-Ab");
  EXPECT_EQ(p.format, "flac");
  EXPECT_EQ(p.endpoint, "download.view");
}

// Modification time in nanoseconds since the epoch, the unit the ETags carry.
std::int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

class StreamTest : public ::testing::Test {
 protected:
  // Builds a music directory with one real ALAC file and one real MP3 file. The catalog also lists
  // entries that must not be served: a missing file, a directory, a FIFO, a symlink leading
  // outside, a "../" path, an absolute path outside and "." for the root itself.
  void SetUp() override {
    fsys::create_directories(music.path + "/Album");
    auto alac = fixtures::audio(fixtures::alac(16));
    auto mp3 = fixtures::audio(fixtures::mp3(128));
    ASSERT_TRUE(alac) << alac.error();
    ASSERT_TRUE(mp3) << mp3.error();
    fsys::copy_file(*alac, music.path + "/Album/song.m4a");
    fsys::copy_file(*mp3, music.path + "/Album/other.mp3");
    fsys::create_directory(music.path + "/Album/now-a-dir.mp3");
    ASSERT_EQ(::mkfifo((music.path + "/Album/pipe.mp3").c_str(), 0600), 0);
    std::ofstream(outside.path + "/secret.mp3") << "outside the music directory";
    fsys::create_symlink(outside.path + "/secret.mp3", music.path + "/Album/link-out.mp3");

    auto snap = std::make_shared<library::Snapshot>();
    for (auto song : {
             makeSong("s-alac", "Album/song.m4a", "alac", "audio/mp4"),
             makeSong("s-mp3", "Album/other.mp3", "mp3", "audio/mpeg"),
             makeSong("s-gone", "Album/deleted.mp3", "mp3", "audio/mpeg"),
             makeSong("s-dir", "Album/now-a-dir.mp3", "mp3", "audio/mpeg"),
             makeSong("s-pipe", "Album/pipe.mp3", "mp3", "audio/mpeg"),
             makeSong("s-link", "Album/link-out.mp3", "mp3", "audio/mpeg"),
             makeSong("s-dotdot",
                      "../" + fsys::path(outside.path).filename().string() + "/secret.mp3", "mp3",
                      "audio/mpeg"),
             makeSong("s-abs", outside.path + "/secret.mp3", "mp3", "audio/mpeg"),
             makeSong("s-root", ".", "alac", "audio/mp4"),
         }) {
      snap->Songs.push_back(song);
      snap->ByID.insert(song);
    }

    // The hand-built snapshot is published so the handler sees exactly these songs.
    auto lib = library::Library::Open(music.path, data.path);
    ASSERT_TRUE(lib) << lib.error();
    library = std::move(*lib);
    library->publish(snap);
    auto store = auth::Store::Open(data.path);
    ASSERT_TRUE(store) << store.error();
    accounts = std::move(*store);
    handler = std::make_unique<Handler>(*library, *accounts, data.path, "test",
                                        Context::background(), "");
    // Wraps the real runner to count conversions. The counter is a shared_ptr copied into the
    // lambda, and tests assert on it.
    handler->lossless.run = [runs = runs](const Context& ctx, const process::Command& cmd) {
      ++*runs;
      return process::Run(ctx, cmd);
    };
  }

  // Requests /api/v1/stream and passes the answer through finish, which reads any streamed body
  // and checks it against Content-Length.
  Answer get(std::string query, std::vector<std::pair<std::string, std::string>> headers = {},
             std::string method = "GET", Context ctx = Context::background()) {
    http::Request req;
    req.method = std::move(method);
    req.path = "/api/v1/stream";
    req.rawQuery = std::move(query);
    req.target = req.path + "?" + req.rawQuery;
    req.ctx = std::move(ctx);
    for (auto& [k, v] : headers) req.headers.add(k, v);
    return finish(handler->stream(req));
  }

  std::string songPath() const { return music.path + "/Album/song.m4a"; }
  std::string cacheDir() const { return data.path + "/lossless-cache"; }

  TempDir music, data, outside;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<auth::Store> accounts;
  std::unique_ptr<Handler> handler;
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
};

TEST_F(StreamTest, ServesTheStoredFileWithRangesAndValidators) {
  const std::string path = music.path + "/Album/other.mp3";
  const std::string bytes = readAll(path);
  const std::string tag = "\"s-mp3-" + std::to_string(mtimeOf(path)) + "\"";

  auto full = get("id=s-mp3");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(full.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(full.header("ETag"), tag);
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(full.header("Last-Modified"), http::formatHttpDate(Time::fromUnixNanos(mtimeOf(path))));
  EXPECT_EQ(full.body, bytes);

  // "bytes=0-0" is an inclusive range of one byte: 206, with the total size after the slash.
  auto first = get("id=s-mp3", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.header("Content-Range"), "bytes 0-0/" + std::to_string(bytes.size()));
  EXPECT_EQ(first.body, bytes.substr(0, 1));

  // HEAD reports the full file's length but carries no body.
  auto head = get("id=s-mp3", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_TRUE(head.body.empty());

  auto unchanged = get("id=s-mp3", {{"If-None-Match", tag}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.header("Access-Control-Allow-Origin"), "*");

  // Sets both access and modification time to 1800000000 s plus 5 ns. The tag becomes
  // 1800000000000000005, so the old If-None-Match no longer matches and the answer is 200.
  timespec later[2] = {{1800000000, 5}, {1800000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  auto touched = get("id=s-mp3", {{"If-None-Match", tag}});
  EXPECT_EQ(touched.status, 200);
  EXPECT_EQ(touched.header("ETag"), "\"s-mp3-1800000000000000005\"");

  // Other formats, and FLAC asked for through the Subsonic download
  // endpoint, give the stored file.
  for (auto query : {"id=s-mp3&format=FLAC", "id=s-mp3&format=mp3"}) {
    auto stored = get(query);
    EXPECT_EQ(stored.status, 200) << query;
    EXPECT_EQ(stored.header("Content-Type"), "audio/mpeg") << query;
  }
  http::Request download;
  download.method = "GET";
  download.path = "/rest/download.view";
  download.pathValues = {{"endpoint", "download.view"}};
  // The generation is taken before an empty snapshot is published. FLAC through download.view
  // serves the stored ALAC with its plain tag, and runs stays 0.
  const auto generation = library->Snapshot();
  auto stored = handler->streamSong(download, {"s-alac", "flac", "download.view"}, generation);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.headers.get("Content-Type"), "audio/mp4");
  EXPECT_EQ(stored.headers.get("ETag"), "\"s-alac-" + std::to_string(mtimeOf(songPath())) + "\"");
  EXPECT_EQ(*runs, 0);

  // The song is looked up in the generation the caller holds, not in the
  // one published since.
  library->publish(std::make_shared<library::Snapshot>());
  // The endpoint now sees the empty catalog, but streamSong with the held generation still finds
  // the song.
  EXPECT_EQ(get("id=s-mp3").status, 404);
  EXPECT_EQ(handler->streamSong(download, {"s-mp3", "", "download.view"}, generation).status, 200);
}

// Each of these gets the same plain-text 404 with no CORS header, and no conversion runs, even for
// FLAC asked of the root or of the pipe.
TEST_F(StreamTest, WhatCannotBeServedIsNotFound) {
  ::unlink((music.path + "/Album/deleted.mp3").c_str());
  for (auto query :
       {"id=s-nothing", "id=", "", "id=a-album", "id=s-gone", "id=s-dir", "id=s-pipe", "id=s-link",
        "id=s-dotdot", "id=s-abs", "id=s-root", "id=s-root&format=flac", "id=s-pipe&format=flac"}) {
    // A named pipe must not block the request.
    auto answer = std::async(std::launch::async, [&] { return get(query); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << query;
    auto a = answer.get();
    EXPECT_EQ(a.status, 404) << query;
    EXPECT_EQ(a.body, "404 page not found\n") << query;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << query;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "") << query;
  }
  EXPECT_EQ(*runs, 0);
}

// The 415 comes before any conversion is attempted.
TEST_F(StreamTest, FlacOnlyForAlac) {
  auto a = get("id=s-mp3&format=flac");
  EXPECT_EQ(a.status, 415);
  EXPECT_EQ(a.body, "Lossless conversion is available for ALAC\n");
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*runs, 0);
}

// The first FLAC request converts once and leaves one cache file equal to the body. The range,
// conditional and HEAD requests that follow are served from that file, so runs stays 1. Unlike the
// stored file, the converted answer carries no Access-Control-Allow-Origin.
TEST_F(StreamTest, ConvertsAlacOnceAndServesTheCachedFlac) {
  const std::int64_t sourceTime = mtimeOf(songPath());
  const std::string tag = "\"s-alac-" + std::to_string(sourceTime) + "-flac-v1\"";

  auto first = get("id=s-alac&format=flac");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "audio/flac");
  EXPECT_EQ(first.header("ETag"), tag);
  EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(first.header("Last-Modified"), http::formatHttpDate(Time::fromUnixNanos(sourceTime)));
  EXPECT_TRUE(first.body.starts_with("fLaC"));
  EXPECT_EQ(*runs, 1);

  auto files = std::vector<fsys::path>(fsys::directory_iterator(cacheDir()), {});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(first.body, readAll(files[0].string()));

  // The inclusive range 4-9 is six bytes, hence substr(4, 6).
  auto seek = get("id=s-alac&format=flac", {{"Range", "bytes=4-9"}});
  EXPECT_EQ(seek.status, 206);
  EXPECT_EQ(seek.header("Content-Range"), "bytes 4-9/" + std::to_string(first.body.size()));
  EXPECT_EQ(seek.body, first.body.substr(4, 6));

  auto unchanged = get("id=s-alac&format=flac", {{"If-None-Match", tag}});
  EXPECT_EQ(unchanged.status, 304);
  auto head = get("id=s-alac&format=flac", {}, "HEAD");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(first.body.size()));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(*runs, 1);

  // The stored form keeps its own tag.
  auto stored = get("id=s-alac");
  EXPECT_EQ(stored.header("ETag"), "\"s-alac-" + std::to_string(sourceTime) + "\"");
  EXPECT_EQ(stored.body, readAll(songPath()));
}

// The runner writes partial output to the command's last argument and then fails. The answer must
// be 503, and the partial file must not stay in the cache.
TEST_F(StreamTest, FailedConversionIsUnavailable) {
  handler->lossless.run = [](const Context&, const process::Command& cmd) -> zz::Status {
    std::ofstream(cmd.args.back()) << "partial";
    return fail(ErrorKind::io, "ffmpeg: exit status 1");
  };
  auto a = get("id=s-alac&format=flac");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "Cannot prepare lossless stream\n");
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(fsys::is_empty(cacheDir()));
}

// The runner signals that it started, then waits on the request context for up to 30 s and reports
// cancellation. Cancelling the client must yield 503 well within 10 s and leave the cache empty.
TEST_F(StreamTest, ClientThatGoesAwayCancelsTheConversion) {
  std::promise<void> started;
  handler->lossless.run = [&](const Context& ctx, const process::Command& cmd) -> zz::Status {
    std::ofstream(cmd.args.back()) << "partial";
    started.set_value();
    if (!ctx.waitFor(std::chrono::seconds(30))) return {};
    return fail(ErrorKind::cancelled, "ffmpeg: killed: " + ctx.error());
  };
  auto client = Context::withCancel(Context::background());
  auto answer = std::async(std::launch::async,
                           [&] { return get("id=s-alac&format=flac", {}, "GET", client); });
  started.get_future().wait();
  client.cancel();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get().status, 503);
  EXPECT_TRUE(fsys::is_empty(cacheDir()));
}

}  // namespace
}  // namespace zz::service
