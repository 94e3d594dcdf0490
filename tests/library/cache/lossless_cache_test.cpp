// The ALAC-to-FLAC cache: naming, the encoder's arguments, trimming, and
// conversions with the real ffmpeg (stand-ins only where it must fail).
#include "library/cache/lossless_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "library/cache/cache_eviction.h"
#include "library/cache/conversion_key.h"
#include "library/cache/lossless_encoder.h"
#include "library/catalog/id.h"
#include "library/fixtures.h"
#include "library/probe/probe.h"
#include "support/temp_dir.h"

namespace zz::library {
namespace {

namespace fsys = std::filesystem;
// Sizes in the eviction and pruning tests are whole multiples of this, 1024 × 1024 bytes, so
// budgets such as 512 * kMiB read in the same unit.
constexpr std::uint64_t kMiB = 1048576;

// Every temporary directory here is built with the same fixed argument to test::TempDir; callers
// only use its path member.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir("zz-lossless") {}
};

// Returns bare names, not full paths, of every entry directly in dir, subdirectories and symlinks
// included. They are sorted so tests can compare against a fixed vector whatever order the
// directory yields, and it throws if dir cannot be opened.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes in temporary files of conversions; 0 also when there is no directory.
std::uintmax_t partBytes(const std::string& dir) {
  // The error_code overloads keep a missing directory, or an entry that vanishes mid-scan, from
  // throwing while the cancellation thread polls.
  std::error_code ec;
  std::uintmax_t total = 0;
  for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with(".part")) continue;
    auto size = fsys::file_size(it->path(), ec);
    if (!ec) total += size;
    // A failed file_size would otherwise leave ec set and end the loop before later entries are
    // counted.
    ec.clear();
  }
  return total;
}

// Modification time in nanoseconds.
std::int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // on failure the zeroed stat yields 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Seconds times 10^9 plus the nanosecond part: a file set to 1000 s gives 1000000000000.
  // convertedFileName takes the time in this unit.
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

void setMtime(const std::string& path, std::int64_t seconds) {
  // Index 0 is the access time and 1 the modification time, both set to whole seconds; flag 0
  // follows symlinks. A failing ASSERT here returns only from this helper, not from the calling
  // test.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A sparse file of `size` bytes, last used at `seconds`.
void makeFile(const std::string& path, std::uint64_t size, std::int64_t seconds) {
  { std::ofstream(path, std::ios::binary); }
  // resize_file needs the file to exist, hence the empty create above; growing an empty file this
  // way writes no data.
  fsys::resize_file(path, size);
  // Set after resizing, because changing the size also updates the modification time.
  setMtime(path, seconds);
}

// A copy of a fixture, so tests may touch or change it.
std::string copyFixture(const fixtures::Audio& spec, const std::string& dir,
                        const std::string& name) {
  auto src = fixtures::audio(spec);
  EXPECT_TRUE(src.has_value()) << src.error();
  std::string dst = dir + "/" + name;
  // Overwriting lets repeated copies to one name in the same directory succeed, as the probe loop
  // does with other.<extension>.
  fsys::copy_file(*src, dst, fsys::copy_options::overwrite_existing);
  return dst;
}

// The real tool, counting its runs.
struct CountingRunner {
  // The counter lives behind a shared_ptr, so the function returned by fn() shares it by copy and
  // keeps counting after the runner value goes out of scope; tests read *runner.runs.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  LosslessCache::RunFn fn() const {
    // Each call counts first, then hands the same context and command to process::Run, so the real
    // tool does the work.
    return [runs = runs](const Context& ctx, const process::Command& cmd) {
      ++*runs;
      return process::Run(ctx, cmd);
    };
  }
};

// Puts a directory with a stand-in "ffmpeg" script first on PATH.
class StandInFfmpeg {
 public:
  // The script goes into a private temporary directory that is prepended to PATH, so a lookup of
  // ffmpeg by name on PATH finds it before any other.
  explicit StandInFfmpeg(const std::string& script) {
    std::string file = dir_.path + "/ffmpeg";
    std::ofstream(file) << "#!/bin/sh\n" << script;
    // Owner read, write and execute; without execute the script could not be run.
    fsys::permissions(file, fsys::perms::owner_all);
    const char* old = std::getenv("PATH");
    // An unset PATH is saved as an empty string, so it comes back as an empty PATH rather than
    // unset.
    saved_ = old ? old : "";
    ::setenv("PATH", (dir_.path + ":" + saved_).c_str(), 1);
  }
  // The destructor body runs before members are destroyed, so PATH is restored while dir_ still
  // exists.
  ~StandInFfmpeg() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string saved_;
};

// The last argument of the encoder is its output file.
constexpr const char* kWriteOutputThenFail =
    "for last; do :; done\nprintf partial > \"$last\"\nexit 1\n";
// A for loop with no list walks the positional arguments and leaves the final one in last. The
// exec then replaces the shell with a 600-second sleep, so the process ends only when killed,
// while partial output already sits in the temporary file.
constexpr const char* kWriteOutputThenHang =
    "for last; do :; done\nprintf partial > \"$last\"\nexec sleep 600\n";

// The key is v1, the song ID, the modification time in nanoseconds and the size in bytes, joined
// by colons; negative times and zero sizes are printed as they are. The file name is ID("flac",
// key) plus .flac, with 32 lowercase hex digits after the flac- prefix.
TEST(ConversionKey, NamesTheSourceState) {
  EXPECT_EQ(conversionKey("s-0123", 1700000000123456789, 4096),
            "v1:s-0123:1700000000123456789:4096");
  EXPECT_EQ(conversionKey("s-0123", -5, 0), "v1:s-0123:-5:0");

  const std::string name = convertedFileName("s-0123", 1700000000123456789, 4096);
  EXPECT_EQ(name, ID("flac", "v1:s-0123:1700000000123456789:4096") + ".flac");
  EXPECT_TRUE(std::regex_match(name, std::regex("flac-[0-9a-f]{32}\\.flac"))) << name;
  // A one-nanosecond change of time or a one-byte change of size gives another name, so any change
  // to the source's stat misses the old file.
  EXPECT_NE(name, convertedFileName("s-0123", 1700000000123456790, 4096));
  EXPECT_NE(name, convertedFileName("s-0123", 1700000000123456789, 4097));
}

// What the arguments must hold, asked of the encoder rather than copied from
// it: the tool reads only the descriptor through the MOV demuxer, keeps the
// bit depth, stops one byte past the size cap and writes the named output.
TEST(LosslessEncoder, ArgumentsKeepTheBitDepthAndTheBounds) {
  // 24 bits map to sample format s32 with 24 raw bits recorded; 16 bits map to s16 and 16.
  struct Case {
    std::int64_t bits;
    const char* sampleFormat;
    const char* rawBits;
  } cases[] = {{24, "s32", "24"}, {16, "s16", "16"}};
  for (const auto& c : cases) {
    const auto args = flacEncoderArgs(c.bits, "/cache/encoding-1.part");
    // Value after the first occurrence of flag, or (missing) when the flag is absent or is the
    // last argument, so a missing flag fails the comparison instead of reading past the end.
    auto after = [&args](std::string_view flag) -> std::string {
      auto it = std::ranges::find(args, flag);
      return it == args.end() || it + 1 == args.end() ? "(missing)" : *(it + 1);
    };
    // Exactly one input, the descriptor checked next.
    EXPECT_EQ(std::ranges::count(args, "-i"), 1) << c.bits;
    EXPECT_EQ(after("-i"), "/proc/self/fd/0") << c.bits;
    EXPECT_EQ(after("-protocol_whitelist"), "file,pipe") << c.bits;
    EXPECT_EQ(after("-format_whitelist"), "mov") << c.bits;
    EXPECT_EQ(after("-map"), "0:a:0") << c.bits;
    EXPECT_EQ(after("-map_metadata"), "-1") << c.bits;
    EXPECT_EQ(after("-c:a"), "flac") << c.bits;
    EXPECT_EQ(after("-sample_fmt"), c.sampleFormat) << c.bits;
    EXPECT_EQ(after("-bits_per_raw_sample"), c.rawBits) << c.bits;
    // 536870913 is 512 × kMiB + 1.
    EXPECT_EQ(after("-fs"), "536870913") << c.bits;
    EXPECT_EQ(after("-f"), "flac") << c.bits;
    EXPECT_EQ(args.front(), "-nostdin") << c.bits;
    EXPECT_EQ(args.back(), "/cache/encoding-1.part") << c.bits;
  }
}

// Only the lower-case codec name alac passes; ALAC, aac and flac fail. Bit depths 16 and 24 pass
// while 0, 20 and 32 fail, and channel counts 1, 2 and 8 pass while 0 and 9 fail.
TEST(LosslessEncoder, AcceptsOnlyAlacOfSupportedShape) {
  struct Case {
    std::string codec;
    std::int64_t bits, channels;
    bool ok;
  } cases[] = {
      {"alac", 16, 2, true},  {"alac", 24, 1, true},  {"alac", 24, 8, true},
      {"alac", 20, 2, false}, {"alac", 32, 2, false}, {"alac", 0, 2, false},
      {"alac", 16, 9, false}, {"alac", 16, 0, false}, {"aac", 16, 2, false},
      {"flac", 16, 2, false}, {"ALAC", 16, 2, false},
  };
  for (const auto& c : cases) {
    Metadata m;
    m.Codec = c.codec;
    m.BitDepth = c.bits;
    m.Channels = c.channels;
    EXPECT_EQ(convertibleLossless(m), c.ok) << c.codec << " " << c.bits << " " << c.channels;
  }
}

TEST(CacheEviction, OldestGoFirstUntilWithinBudget) {
  // Sizes add to 600 MiB; the third field is the last-use time that orders eviction.
  std::vector<CacheEntry> entries = {
      {"recent.flac", 200 * kMiB, 300}, {"oldest.flac", 200 * kMiB, 100},
      {"middle.flac", 150 * kMiB, 200}, {"tie-b.flac", 25 * kMiB, 150},
      {"tie-a.flac", 25 * kMiB, 150},
  };  // 600 MiB
  // Over 512 MiB by 88 MiB: dropping oldest.flac (time 100, 200 MiB) leaves 400 MiB, which fits.
  auto gone = evictions(entries, 512 * kMiB);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].name, "oldest.flac");

  // For 300 MiB: removing oldest leaves 400, the two 25 MiB files at time 150 leave 375 then 350,
  // and middle.flac leaves 200. Equal times go in name order, tie-a before tie-b though listed
  // after it.
  gone = evictions(entries, 300 * kMiB);
  std::vector<std::string> names;
  for (const auto& e : gone) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"oldest.flac", "tie-a.flac", "tie-b.flac", "middle.flac"}));

  // A total equal to the budget fits; a zero budget evicts everything, and an empty list yields
  // nothing.
  EXPECT_TRUE(evictions(entries, 600 * kMiB).empty());
  EXPECT_EQ(evictions(entries, 0).size(), entries.size());
  EXPECT_TRUE(evictions({}, 0).empty());
}

TEST(LosslessCachePrune, TrimsConvertedFilesAndClearsLeftovers) {
  TempDir dir;
  LosslessCache cache(dir.path);
  makeFile(dir.path + "/flac-old.flac", 200 * kMiB, 1000);
  makeFile(dir.path + "/flac-mid.flac", 200 * kMiB, 2000);
  makeFile(dir.path + "/flac-new.flac", 200 * kMiB, 3000);
  makeFile(dir.path + "/encoding-abc.part", 10, 5000);
  makeFile(dir.path + "/notes.txt", 700 * kMiB, 1);  // not a converted file
  fsys::create_directory(dir.path + "/flac-dir.flac");
  fsys::create_symlink(dir.path + "/notes.txt", dir.path + "/flac-link.flac");

  // 600 MiB of converted files against 512: only flac-old, with the earliest time, goes, and
  // encoding-abc.part goes though it is the newest.
  ASSERT_TRUE(cache.prune(512 * kMiB));
  EXPECT_EQ(namesIn(dir.path),
            (std::vector<std::string>{"flac-dir.flac", "flac-link.flac", "flac-mid.flac",
                                      "flac-new.flac", "notes.txt"}));

  // A zero budget removes every remaining converted file but keeps the directory, the symlink and
  // notes.txt.
  ASSERT_TRUE(cache.prune(0));
  EXPECT_EQ(namesIn(dir.path),
            (std::vector<std::string>{"flac-dir.flac", "flac-link.flac", "notes.txt"}));

  // Pruning a directory that does not exist returns false.
  LosslessCache missing(dir.path + "/absent");
  EXPECT_FALSE(missing.prune(0));
}

// Each test gets separate temporary directories: music for source copies and data for the cache,
// whose lossless-cache subdirectory does not exist beforehand.
class LosslessCacheTest : public ::testing::Test {
 protected:
  TempDir music, data;
  std::string cacheDir() const { return data.path + "/lossless-cache"; }
  std::vector<std::string> cacheFiles() const { return namesIn(cacheDir()); }
};

TEST_F(LosslessCacheTest, ConvertsOnceThenServesHits) {
  // Each bit depth uses its own data directory, shadowing the fixture's, so the second pass cannot
  // hit the first pass's file.
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    TempDir data;
    LosslessCache cache(data.path + "/lossless-cache");
    CountingRunner runner;
    cache.run = runner.fn();
    auto path = copyFixture(fixtures::alac(bits), music.path, "song.m4a");
    auto source = fixtures::open(path);
    struct stat st {};
    ASSERT_EQ(::fstat(source.get(), &st), 0);
    ::lseek(source.get(), 1234, SEEK_SET);  // any position will do

    auto flac = cache.Open(Context::background(), source.get(), "s-song");
    ASSERT_TRUE(flac) << flac.error();
    EXPECT_EQ(*runner.runs, 1);
    // The expected name uses the source's nanosecond mtime and byte size, tying the stored file to
    // the key tested above.
    const std::string name = convertedFileName("s-song", mtimeOf(path), st.st_size);
    EXPECT_EQ(namesIn(cache.directory()), std::vector<std::string>{name});
    // The directory must be created with mode 0700, owner only.
    EXPECT_EQ(fsys::status(cache.directory()).permissions() & fsys::perms::all,
              fsys::perms::owner_all);

    // The returned descriptor must probe as FLAC with the source's bit depth, one channel and a
    // duration of 3.
    auto meta = Probe(Context::background(), flac->get());
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->Codec, "flac");
    EXPECT_EQ(meta->BitDepth, bits);
    EXPECT_EQ(meta->Channels, 1);
    EXPECT_EQ(meta->Duration, 3);

    // A hit runs no tool and marks the file as just used.
    const std::string converted = cache.directory() + "/" + name;
    // Back-dating to 1000 s makes the touch visible: after the hit the time must be later than
    // 1000 s, with runs still 1.
    setMtime(converted, 1000);
    auto again = cache.Open(Context::background(), source.get(), "s-song");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*runner.runs, 1);
    EXPECT_GT(mtimeOf(converted), std::int64_t{1000} * 1000000000);
    EXPECT_EQ(namesIn(cache.directory()), std::vector<std::string>{name});
  }
}

TEST_F(LosslessCacheTest, ChangedSourceGetsANewFileAndTheOldOneStays) {
  LosslessCache cache(cacheDir());
  CountingRunner runner;
  cache.run = runner.fn();
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  auto source = fixtures::open(path);
  ASSERT_TRUE(cache.Open(Context::background(), source.get(), "s-song"));
  auto first = cacheFiles();

  setMtime(path, 1700000000);
  ASSERT_TRUE(cache.Open(Context::background(), source.get(), "s-song"));
  EXPECT_EQ(*runner.runs, 2);
  auto second = cacheFiles();
  ASSERT_EQ(second.size(), 2u);
  // The first file is still present after the second conversion.
  EXPECT_NE(std::find(second.begin(), second.end(), first[0]), second.end());
  // Another song with the same file state is another conversion.
  ASSERT_TRUE(cache.Open(Context::background(), source.get(), "s-other"));
  // Only the song ID differs from the first Open, yet a third file appears.
  EXPECT_EQ(cacheFiles().size(), 3u);
}

TEST_F(LosslessCacheTest, RefusesWhatItCannotConvert) {
  // Both fakes claim ALAC but break the shape rules checked by convertibleLossless: 20 bits and 9
  // channels.
  struct Case {
    const char* what;
    std::string codec;
    std::int64_t bits, channels;
  } faked[] = {{"20-bit ALAC", "alac", 20, 2}, {"9-channel ALAC", "alac", 16, 9}};
  auto alac = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  for (const auto& c : faked) {
    LosslessCache cache(cacheDir());
    CountingRunner runner;
    cache.run = runner.fn();
    // Replaces probing so the real 16-bit file is seen with the fake shape; the refusal must come
    // before any tool run or file creation.
    cache.probe = [&c](const Context&, int) -> Result<Metadata> {
      Metadata m;
      m.Codec = c.codec;
      m.BitDepth = c.bits;
      m.Channels = c.channels;
      return m;
    };
    auto source = fixtures::open(alac);
    auto r = cache.Open(Context::background(), source.get(), "s-song");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, kUnsupportedLossless) << c.what;
    EXPECT_EQ(*runner.runs, 0) << c.what;
    EXPECT_TRUE(cacheFiles().empty()) << c.what;
  }

  // Real files whose probe says they are no ALAC.
  for (const auto& spec : {fixtures::aac(), fixtures::mp3(), fixtures::flac(16)}) {
    // With the default probe, real AAC, MP3 and FLAC files are refused the same way.
    LosslessCache cache(cacheDir());
    CountingRunner runner;
    cache.run = runner.fn();
    auto source = fixtures::open(copyFixture(spec, music.path, "other." + spec.extension));
    auto r = cache.Open(Context::background(), source.get(), "s-other");
    ASSERT_FALSE(r) << spec.extension;
    EXPECT_EQ(r.error().text, kUnsupportedLossless) << spec.extension;
    EXPECT_EQ(*runner.runs, 0);
    EXPECT_TRUE(cacheFiles().empty());
  }

  // A probe error is returned with its own text, not turned into kUnsupportedLossless.
  LosslessCache cache(cacheDir());
  cache.probe = [](const Context&, int) -> Result<Metadata> {
    return fail(ErrorKind::io, "probe broke");
  };
  auto source = fixtures::open(alac);
  auto r = cache.Open(Context::background(), source.get(), "s-song");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "probe broke");
}

// Before the call: two 300 MiB converted files, times 1000 and 2000, and a leftover .part.
TEST_F(LosslessCacheTest, NewConversionClearsLeftoversAndTrims) {
  ASSERT_TRUE(fsys::create_directories(cacheDir()));
  makeFile(cacheDir() + "/encoding-interrupted.part", 100, 1000);
  makeFile(cacheDir() + "/flac-old.flac", 300 * kMiB, 1000);
  makeFile(cacheDir() + "/flac-used.flac", 300 * kMiB, 2000);

  LosslessCache cache(cacheDir());
  auto source = fixtures::open(copyFixture(fixtures::alac(16), music.path, "song.m4a"));
  auto flac = cache.Open(Context::background(), source.get(), "s-song");
  ASSERT_TRUE(flac) << flac.error();
  auto files = cacheFiles();
  ASSERT_EQ(files.size(), 2u);
  // 600 MiB before the conversion: the least recently used file went.
  EXPECT_EQ(files[1], "flac-used.flac");
  EXPECT_TRUE(files[0].starts_with("flac-") && files[0] != "flac-old.flac") << files[0];
}

// The run function does no encoding: it only sets the output file, the last argument, to a size
// and returns a chosen status.
TEST_F(LosslessCacheTest, BadOutputLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::uint64_t outputSize;
    zz::Status result;
    std::string error;
    ErrorKind kind;
  } cases[] = {
      {"over the cap",
       kLosslessMaxFile + 1,
       {},
       std::string(kLosslessTooLarge),
       ErrorKind::invalid},
      {"empty", 0, {}, std::string(kLosslessTooLarge), ErrorKind::invalid},
      {"tool failed", 100, fail(ErrorKind::io, "ffmpeg: exit status 1"),
       std::string(kLosslessEncodingFailed), ErrorKind::io},
      {"tool stopped", 100, fail(ErrorKind::cancelled, "ffmpeg: killed: context canceled"),
       std::string(kLosslessEncodingFailed), ErrorKind::cancelled},
  };
  // A size one past kLosslessMaxFile and a zero size both give kLosslessTooLarge with kind
  // invalid. A failing tool gives kLosslessEncodingFailed but keeps the tool's kind, io or
  // cancelled, and every case must leave the cache directory empty.
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  for (const auto& c : cases) {
    LosslessCache cache(cacheDir());
    cache.run = [&c](const Context&, const process::Command& cmd) {
      fsys::resize_file(cmd.args.back(), c.outputSize);
      return c.result;
    };
    auto source = fixtures::open(path);
    auto r = cache.Open(Context::background(), source.get(), "s-song");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_TRUE(cacheFiles().empty()) << c.what;
  }
}

// The run appends four bytes to the source after a real encode, changing its size and mtime, so
// Open finds the source no longer matches and keeps nothing.
TEST_F(LosslessCacheTest, SourceChangedDuringConversion) {
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  LosslessCache cache(cacheDir());
  cache.run = [&path](const Context& ctx, const process::Command& cmd) {
    auto st = process::Run(ctx, cmd);
    std::ofstream(path, std::ios::app) << "more";
    return st;
  };
  auto source = fixtures::open(path);
  auto r = cache.Open(Context::background(), source.get(), "s-song");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kSourceChanged);
  EXPECT_TRUE(cacheFiles().empty());
}

// The script writes partial into its output and exits 1, so a real process fails with a temporary
// file on disk.
TEST_F(LosslessCacheTest, FailingToolLeavesNoTemporaryFile) {
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  StandInFfmpeg standIn(kWriteOutputThenFail);
  LosslessCache cache(cacheDir());
  auto source = fixtures::open(path);
  auto r = cache.Open(Context::background(), source.get(), "s-song");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kLosslessEncodingFailed);
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(LosslessCacheTest, CancelledConversionStopsTheToolAndCleansUp) {
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  StandInFfmpeg standIn(kWriteOutputThenHang);
  LosslessCache cache(cacheDir());
  auto source = fixtures::open(path);
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    // Wait until the stand-in has written its partial output.
    for (int i = 0; i < 1000 && partBytes(cacheDir()) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Polls every 10 ms for up to 1000 rounds, about ten seconds, until the temporary file holds
    // bytes; it cancels after that even if none appeared.
    ctx.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto r = cache.Open(ctx, source.get(), "s-song");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kLosslessEncodingFailed);
  // The script would sleep 600 s, so finishing within 30 s shows the tool was stopped, not waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(cacheFiles().empty());
}

// The first run blocks inside the run function until release is set, holding the only slot, so
// every other Open must wait.
TEST_F(LosslessCacheTest, OneCallAtATimeAndWaitersGiveUpWithTheirContext) {
  auto path = copyFixture(fixtures::alac(16), music.path, "song.m4a");
  LosslessCache cache(cacheDir());
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<int> runs{0};
  cache.run = [&](const Context& ctx, const process::Command& cmd) {
    if (++runs == 1) {
      entered.set_value();
      releaseFuture.wait();
    }
    return process::Run(ctx, cmd);
  };

  auto holder = std::async(std::launch::async, [&] {
    auto source = fixtures::open(path);
    return cache.Open(Context::background(), source.get(), "s-song").has_value();
  });
  // Waiting here makes sure the holder is inside run before the other callers try Open.
  entered.get_future().wait();

  // The slot is taken: a caller whose context ends while waiting gets the
  // context's error and converts nothing.
  auto waiter = Context::withTimeout(Context::background(), std::chrono::milliseconds(100));
  // The 100 ms deadline expires while waiting for the slot; an already-cancelled context fails
  // too, and runs stays 1 since neither converts.
  auto source = fixtures::open(path);
  auto r = cache.Open(waiter, source.get(), "s-other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "context deadline exceeded");
  auto cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  r = cache.Open(cancelled, source.get(), "s-other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "context canceled");
  EXPECT_EQ(runs, 1);

  // A caller that waits long enough gets its turn, here as a hit.
  auto patient = std::async(std::launch::async, [&] {
    auto source = fixtures::open(path);
    return cache.Open(Context::background(), source.get(), "s-song").has_value();
  });
  // Still blocked after 100 ms, so it waits behind the holder. Once released, it finds the
  // holder's file for the same song and state, and runs ends at 1.
  EXPECT_EQ(patient.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(holder.get());
  EXPECT_TRUE(patient.get());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace zz::library
