/*
 * Exercises Probe and ExtractCover end to end. It runs the real ffprobe and ffmpeg on files
 * generated by fixtures, and also runs the ffprobe found in tests/tools, whose behaviour is chosen
 * by environment variables. probeFile opens a path and hands only the descriptor to Probe.
 * ProbeFormatTest checks one table row per codec and container. The StandInProbeTest fixture
 * prefixes PATH in SetUp and restores it in TearDown. Errors are checked by exact text and
 * ErrorKind, so changes to messages or kinds must be reflected here.
 */
#include "library/probe/probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/process/run.h"
#include "library/fixtures.h"

namespace zz::library {
namespace {

using namespace std::chrono_literals;
using fixtures::Audio;

// The tag values are raw so that derived fields can be checked: "Rock;Pop" becomes "Rock; Pop",
// the date gives Year 2001, "7/12" gives Track 7 and "2/2" gives Disc 2.
const fixtures::Tags kTags = {{"title", "Song Title"}, {"artist", "Some Artist"},
                              {"album", "An Album"},   {"genre", "Rock;Pop"},
                              {"date", "2001-05-03"},  {"track", "7/12"},
                              {"disc", "2/2"},         {"originalyear", "1975"}};

// An open failure comes back as a notFound error, so callers only need to assert on the Result;
// Probe itself receives the descriptor, not the path.
Result<Metadata> probeFile(const std::string& path, const Context& ctx = Context::background()) {
  auto fd = fixtures::open(path);
  if (!fd) return fail(ErrorKind::notFound, "open " + path);
  return Probe(ctx, fd.get());
}

// Each row holds one codec and container together with the Metadata values the probe must report
// for its generated file.
struct FormatCase {
  const char* name;
  Audio spec;
  int channels;
  const char* codec;
  std::int64_t bitDepth;
  std::int64_t sampleRate;
  std::int64_t bitRate;  // -1: whatever the encoder reached
  // MP4 keeps only the tags it has atoms for.
  std::int64_t originalYear = 1975;
};

// Lets googletest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ProbeFormatTest, ReadsFactsAndTags) {
  const FormatCase& c = GetParam();
  // The row's spec is copied so that channels and tags can be set without touching the shared
  // table.
  Audio spec = c.spec;
  spec.channels = c.channels;
  // Ogg formats keep these tags in the stream, the others in the container.
  spec.tags = kTags;
  auto path = fixtures::audio(spec);
  ASSERT_TRUE(path) << path.error();
  auto md = probeFile(*path);
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Codec, c.codec);
  EXPECT_EQ(md->Channels, c.channels);
  EXPECT_EQ(md->SampleRate, c.sampleRate);
  EXPECT_EQ(md->BitDepth, c.bitDepth);
  // A negative bitRate skips this check for encoders whose rate is not fixed.
  if (c.bitRate >= 0) {
    EXPECT_EQ(md->BitRate, c.bitRate);
  }
  EXPECT_EQ(md->Duration, 3);
  EXPECT_EQ(md->Title, "Song Title");
  EXPECT_EQ(md->Artist, "Some Artist");
  EXPECT_EQ(md->Album, "An Album");
  EXPECT_EQ(md->Genre, "Rock; Pop");
  EXPECT_EQ(md->Year, 2001);
  EXPECT_EQ(md->OriginalYear, c.originalYear);
  EXPECT_EQ(md->Track, 7);
  EXPECT_EQ(md->Disc, 2);
  EXPECT_FALSE(md->Cover);
}

// Takes the spec by value and returns the changed copy, so a factory result can be adjusted inline
// in the table.
Audio withRate(Audio a, int rate) {
  a.sampleRate = rate;
  return a;
}

// Test names come from the name member, so Formats/ProbeFormatTest.Mp3 identifies a row. The ALAC
// and AAC rows pass originalYear 0 because their MP4 container drops the originalyear tag. Mp3
// must report 320 from its 320 kbit/s encode.
INSTANTIATE_TEST_SUITE_P(
    Formats, ProbeFormatTest,
    ::testing::Values(FormatCase{"Flac16", fixtures::flac(16), 1, "flac", 16, 44100, 0},
                      FormatCase{"Flac24", withRate(fixtures::flac(24), 96000), 2, "flac", 24,
                                 96000, 0},
                      FormatCase{"Mp3", fixtures::mp3(320), 2, "mp3", 0, 44100, 320},
                      FormatCase{"Vorbis", fixtures::vorbis(), 1, "vorbis", 0, 44100, -1},
                      FormatCase{"Opus", fixtures::opus(), 2, "opus", 0, 48000, -1},
                      FormatCase{"Alac16", fixtures::alac(16), 1, "alac", 16, 44100, -1, 0},
                      FormatCase{"Alac24", fixtures::alac(24), 2, "alac", 24, 44100, -1, 0},
                      FormatCase{"Aac", fixtures::aac(), 2, "aac", 0, 44100, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeTest, TagsOfTheAudioStreamAreRead) {
  // Vorbis comments are stream tags in ffprobe's output.
  Audio spec = fixtures::vorbis();
  // Only stream tags are set here, so both the title and the YEAR fallback for Year must come from
  // the stream's tags, with no date tag present.
  spec.streamTags = {{"TITLE", "In The Stream"}, {"YEAR", "1999"}};
  auto path = fixtures::audio(spec);
  ASSERT_TRUE(path) << path.error();
  auto md = probeFile(*path);
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Title, "In The Stream");
  EXPECT_EQ(md->Year, 1999);
}

TEST(ProbeTest, ReadsFromTheStartWhateverTheOffsetOfTheFile) {
  auto path = fixtures::audio({});
  ASSERT_TRUE(path) << path.error();
  auto fd = fixtures::open(*path);
  // Moves the descriptor's offset to the end first; the probe must still see the whole file, so
  // Probe cannot rely on the current position.
  ASSERT_GT(::lseek(fd.get(), 0, SEEK_END), 0);
  auto md = Probe(Context::background(), fd.get());
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Codec, "flac");
}

TEST(ProbeTest, AttachedPictureSetsCoverAndIsExtractedScaledDown) {
  for (const char* ext : {"flac", "mp3"}) {
    SCOPED_TRACE(ext);
    Audio spec = std::string(ext) == "mp3" ? fixtures::mp3() : fixtures::flac();
    // Halving both sides of 1024x768 gives 512x384, the 4:3 shape the check below expects within a
    // 512 box.
    spec.cover = "1024x768";
    auto path = fixtures::audio(spec);
    ASSERT_TRUE(path) << path.error();
    auto md = probeFile(*path);
    ASSERT_TRUE(md) << md.error();
    EXPECT_TRUE(md->Cover);
    EXPECT_EQ(md->Codec, ext);

    auto fd = fixtures::open(*path);
    auto jpeg = ExtractCover(Context::background(), fd.get());
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GT(jpeg->size(), 3u);
    // FF D8 FF is the start marker of a JPEG file.
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");

    // The picture keeps its 4:3 shape within 512 by 512.
    auto ctx = Context::withTimeout(Context::background(), 20s);
    // mkstemp replaces the XXXXXX in place, so name holds the real path for ffprobe and unlink.
    char name[] = "/tmp/zz-cover-XXXXXX";
    UniqueFd tmp(::mkstemp(name));
    ASSERT_EQ(::write(tmp.get(), jpeg->data(), jpeg->size()), static_cast<ssize_t>(jpeg->size()));
    process::Command cmd;
    cmd.program = "ffprobe";
    // Asks for width and height only, printed as comma-separated values without a section prefix.
    cmd.args = {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", name};
    process::LimitedBuffer out(1024);
    auto st = process::Run(ctx, cmd, out);
    ::unlink(name);
    // The file is unlinked before this assertion, so a failed run still leaves nothing in /tmp.
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(out.view(), "512,384\n");
  }
}

TEST(ProbeTest, ExtractCoverFailsWithoutAPicture) {
  auto path = fixtures::audio({});
  ASSERT_TRUE(path) << path.error();
  auto fd = fixtures::open(*path);
  auto jpeg = ExtractCover(Context::background(), fd.get());
  ASSERT_FALSE(jpeg);
  // Without a picture stream ffmpeg exits unsuccessfully, and that status appears in the error.
  EXPECT_NE(jpeg.error().text.find("ffmpeg: exit status"), std::string::npos) << jpeg.error();
}

TEST(ProbeTest, PictureOnlyFileHasNoAudioStream) {
  auto path = fixtures::pictureOnly();
  ASSERT_TRUE(path) << path.error();
  auto md = probeFile(*path);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text, "no audio stream");
  // A file that ffprobe reads but that holds no audio is invalid input rather than an I/O failure.
  EXPECT_EQ(md.error().kind, ErrorKind::invalid);
}

TEST(ProbeTest, ContainersOutsideTheWhitelistAreRefused) {
  for (const char* ext : {"mka", "au"}) {
    Audio spec;
    spec.extension = ext;
    // Both containers hold plain PCM, so a refusal reported as an ffprobe exit status comes from
    // the container being outside the accepted set, not from the audio.
    spec.codec = {"-c:a", "pcm_s16be"};
    auto path = fixtures::audio(spec);
    ASSERT_TRUE(path) << path.error();
    auto md = probeFile(*path);
    ASSERT_FALSE(md) << ext;
    EXPECT_NE(md.error().text.find("ffprobe: exit status"), std::string::npos) << md.error();
  }
}

// Puts the stand-in ffprobe of tests/tools first on PATH with a mode.
class StandInProbeTest : public ::testing::Test {
 protected:
  // Saves PATH, prefixes tests/tools so that Probe finds that ffprobe first, and opens a default
  // generated file whose contents don't matter to these cases.
  void SetUp() override {
    savedPath_ = ::getenv("PATH");
    ::setenv("PATH", (std::string(ZZ_SOURCE_DIR) + "/tests/tools:" + savedPath_).c_str(), 1);
    auto path = fixtures::audio({});
    ASSERT_TRUE(path) << path.error();
    file_ = fixtures::open(*path);
  }
  // Restores PATH and clears both variables, so later tests run the real ffprobe with its normal
  // behaviour.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("ZZ_STANDIN_MODE");
    ::unsetenv("ZZ_STANDIN_BYTES");
  }
  // The mode is set just before each probe, so one test can run several modes in turn.
  Result<Metadata> probe(const char* mode, const Context& ctx = Context::background()) {
    ::setenv("ZZ_STANDIN_MODE", mode, 1);
    return Probe(ctx, file_.get());
  }

  std::string savedPath_;
  UniqueFd file_;
};

TEST_F(StandInProbeTest, UnsuccessfulToolIsTheError) {
  struct Case {
    const char* mode;
    const char* error;
    ErrorKind kind;
  } cases[] = {
      {"exit", "ffprobe: exit status 3", ErrorKind::io},
      {"signal", "ffprobe: signal 11 (SEGV)", ErrorKind::io},
      {"flood", "media output too large", ErrorKind::invalid},
  };
  // An exit status or a signal is reported as io with the tool's name, while oversized output is
  // reported as invalid.
  for (const auto& c : cases) {
    auto md = probe(c.mode);
    ASSERT_FALSE(md) << c.mode;
    EXPECT_EQ(md.error().text, c.error);
    EXPECT_EQ(md.error().kind, c.kind) << c.mode;
  }
}

TEST_F(StandInProbeTest, OutputLimitIsTwoMebibytesExactly) {
  ::setenv("ZZ_STANDIN_BYTES", std::to_string(kProbeOutputLimit).c_str(), 1);
  // Output of exactly kProbeOutputLimit bytes, two mebibytes or 2097152 bytes, is read in full and
  // then fails JSON decoding; one byte more is refused as too large.
  auto atLimit = probe("bytes");
  ASSERT_FALSE(atLimit);  // accepted, then not JSON
  EXPECT_NE(atLimit.error().text, "media output too large");
  EXPECT_NE(atLimit.error().text.find("json"), std::string::npos) << atLimit.error();

  ::setenv("ZZ_STANDIN_BYTES", std::to_string(kProbeOutputLimit + 1).c_str(), 1);
  auto over = probe("bytes");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "media output too large");
}

TEST_F(StandInProbeTest, HangingToolIsKilledWhenTheCallersContextEnds) {
  auto start = std::chrono::steady_clock::now();
  // Both runs must end within 3 s although the tool never exits, so the process is killed when the
  // context ends. The 300 ms deadline and the cancel after 100 ms give different texts but the
  // same cancelled kind.
  auto md = probe("hang", Context::withTimeout(Context::background(), 300ms));
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text, "ffprobe: killed: context deadline exceeded");
  EXPECT_EQ(md.error().kind, ErrorKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  start = std::chrono::steady_clock::now();
  md = probe("hang", ctx);
  // Joining before the checks keeps the thread's reference to ctx valid and makes sure the cancel
  // has happened.
  canceller.join();
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text, "ffprobe: killed: context canceled");
  EXPECT_EQ(md.error().kind, ErrorKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(StandInProbeTest, MissingToolIsAnError) {
  ::setenv("PATH", "/nonexistent", 1);
  // With no ffprobe on PATH the error is notFound and quotes the program name; the mode does not
  // matter.
  auto md = probe("exit");
  ASSERT_FALSE(md);
  EXPECT_NE(md.error().text.find("\"ffprobe\": executable file not found"), std::string::npos)
      << md.error();
  EXPECT_EQ(md.error().kind, ErrorKind::notFound);
}

}  // namespace
}  // namespace zz::library
