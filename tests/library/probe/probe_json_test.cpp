/*
 * Checks decodeProbe, which turns ffprobe-style JSON text into a Metadata result or an error,
 * along with the helpers number, genre and Genres. The doc helper wraps stream objects and a
 * format object into a top-level document, and each test feeds such text to decodeProbe and
 * compares the decoded fields or the error text. Table-driven cases pair an input fragment with
 * the values it must produce, so each rule is pinned down by example: the first audio stream wins,
 * container tags win over stream tags, member names match in any case, and member types are
 * strict.
 */
#include "library/probe/probe_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "library/catalog/genre.h"
#include "library/probe/number.h"

namespace zz::library {
namespace {

// A document shaped like ffprobe's, with the given streams and format.
std::string doc(const std::string& streams, const std::string& format = R"({"duration":"0"})") {
  // The pieces are joined as given, so streams may be empty, giving "streams":[], or hold several
  // comma-separated objects; a format argument replaces the default, whose duration is "0".
  return R"({"streams":[)" + streams + R"(],"format":)" + format + "}";
}

// bits_per_sample is 0 here, so a BitDepth of 24 can only come from bits_per_raw_sample; the
// stream duration 215.98 is used because the default format duration is "0", and it truncates to
// 215.
const std::string kAudio =
    R"({"codec_type":"audio","codec_name":"flac","channels":2,"sample_rate":"44100",)"
    R"("bits_per_sample":0,"bits_per_raw_sample":"24","duration":"215.98",)"
    R"("disposition":{"attached_pic":0}})";

TEST(DecodeProbeTest, ReadsTheFirstAudioStream) {
  // The second audio stream differs in every field and carries a title, so any value taken from it
  // would show up below; only the first audio stream is read.
  auto md = decodeProbe(
      doc(kAudio + R"(,{"codec_type":"audio","codec_name":"mp3","channels":6,"sample_rate":"8000",)"
                   R"("bit_rate":"320000","duration":"999","tags":{"title":"second"}})"));
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Codec, "flac");
  EXPECT_EQ(md->Channels, 2);
  EXPECT_EQ(md->SampleRate, 44100);
  EXPECT_EQ(md->BitDepth, 24);
  // kAudio has no bit_rate, so 0 here shows that the 320000 of the second stream is not borrowed.
  EXPECT_EQ(md->BitRate, 0);
  EXPECT_EQ(md->Duration, 215);
  EXPECT_EQ(md->Title, "");
  EXPECT_FALSE(md->Cover);
}

TEST(DecodeProbeTest, TechnicalFields) {
  struct Case {
    const char* stream;  // members added to an audio stream
    const char* format;
    // These are the values expected after decoding; 0 means the input was rejected or absent, not
    // that decoding failed.
    std::int64_t bitDepth, bitRate, sampleRate, duration;
  } cases[] = {
      {R"("bits_per_sample":16,"bits_per_raw_sample":"0")", "{}", 16, 0, 0, 0},
      {R"("bits_per_sample":16,"bits_per_raw_sample":"24")", "{}", 24, 0, 0, 0},
      {R"("bits_per_sample":16,"bits_per_raw_sample":"x")", "{}", 16, 0, 0, 0},
      {R"("bit_rate":"320000")", "{}", 0, 320, 0, 0},
      {R"("bit_rate":"999")", "{}", 0, 0, 0, 0},
      {R"("bit_rate":"320000.5")", "{}", 0, 0, 0, 0},
      {R"("sample_rate":"48000")", "{}", 0, 0, 48000, 0},
      {R"("sample_rate":"48 kHz")", "{}", 0, 0, 0, 0},
      {R"("duration":"215.98")", R"({"duration":"216.4"})", 0, 0, 0, 216},
      {R"("duration":"215.98")", R"({"duration":"0.000000"})", 0, 0, 0, 215},
      {R"("duration":"215.98")", "{}", 0, 0, 0, 215},
      {R"("duration":"N/A")", R"({"duration":"N/A"})", 0, 0, 0, 0},
      {R"("duration":"nan")", R"({"duration":"inf"})", 0, 0, 0, 0},
      {R"("duration":"1e30")", "{}", 0, 0, 0, 0},
  };
  // A parseable nonzero bits_per_raw_sample beats bits_per_sample, which otherwise stands.
  // bit_rate in bits per second becomes kbit/s, so 320000 gives 320 and 999 gives 0, while a
  // fraction is rejected. sample_rate must be plain digits. A nonzero format duration beats the
  // stream's: 216.4 gives 216, otherwise 215.98 gives 215. N/A, nan, inf and 1e30 give 0.
  for (const auto& c : cases) {
    // Every case becomes an audio stream, so its fields are read; a format of "{}" means no
    // container duration at all.
    std::string stream = std::string(R"({"codec_type":"audio",)") + c.stream + "}";
    auto md = decodeProbe(doc(stream, c.format));
    ASSERT_TRUE(md) << c.stream << ": " << md.error();
    EXPECT_EQ(md->BitDepth, c.bitDepth) << c.stream;
    EXPECT_EQ(md->BitRate, c.bitRate) << c.stream;
    EXPECT_EQ(md->SampleRate, c.sampleRate) << c.stream;
    EXPECT_EQ(md->Duration, c.duration) << c.stream << " " << c.format;
  }
}

TEST(DecodeProbeTest, ContainerTagsWinOverTagsOfTheAudioStream) {
  auto md = decodeProbe(
      doc(R"({"codec_type":"audio","tags":{"title":"stream","ARTIST":"stream artist"}})",
          R"({"tags":{"TITLE":"container","Album":"container album"}})"));
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Title, "container");
  // ARTIST exists only in the stream's tags, so stream tags still fill what the container lacks;
  // tag names match in any case, as TITLE and Album show.
  EXPECT_EQ(md->Artist, "stream artist");
  EXPECT_EQ(md->Album, "container album");
}

TEST(DecodeProbeTest, TagRules) {
  using Tags = std::string;
  struct Case {
    Tags tags;
    // Year comes from the leading digits of date, falling back to year when date is empty.
    // OriginalYear tries originaldate, originalyear, original_release_date, then "original release
    // date", passing over values that don't qualify: "0000", "999" and "3000" are skipped while
    // 2999 is kept. Track and disc take leading digits, so " 7" and "A" give 0.
    std::int64_t year, originalYear, track, disc;
  } cases[] = {
      {R"("date":"2001-05-03")", 2001, 0, 0, 0},
      {R"("date":"","year":"1999")", 1999, 0, 0, 0},
      {R"("date":"2001","year":"1999")", 2001, 0, 0, 0},
      {R"("originaldate":"0000","originalyear":"1975")", 0, 1975, 0, 0},
      {R"("originaldate":"1969-01-01","originalyear":"1975")", 0, 1969, 0, 0},
      {R"("original_release_date":"1980","original release date":"1981")", 0, 1980, 0, 0},
      {R"("original release date":"2999")", 0, 2999, 0, 0},
      {R"("originaldate":"999","originalyear":"3000","original_release_date":"x")", 0, 0, 0, 0},
      {R"("track":"7/12","disc":"1/2")", 0, 0, 7, 1},
      {R"("track":" 7","disc":"A")", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The tags go into the format object, where they win over any in the stream.
    auto md = decodeProbe(doc(R"({"codec_type":"audio"})", R"({"tags":{)" + c.tags + "}}"));
    ASSERT_TRUE(md) << c.tags << ": " << md.error();
    EXPECT_EQ(md->Year, c.year) << c.tags;
    EXPECT_EQ(md->OriginalYear, c.originalYear) << c.tags;
    EXPECT_EQ(md->Track, c.track) << c.tags;
    EXPECT_EQ(md->Disc, c.disc) << c.tags;
  }

  auto md =
      decodeProbe(doc(R"({"codec_type":"audio"})", R"({"tags":{"genre":"a;b;c;d;e;f;g;h;i;j"}})"));
  ASSERT_TRUE(md);
  // Ten genres come back as the first eight, joined with "; ".
  EXPECT_EQ(md->Genre, "a; b; c; d; e; f; g; h");
}

// Member names match in any case at every depth, disposition included, while the value "audio" is
// compared as written (see NoAudioStream).
TEST(DecodeProbeTest, MemberNamesMatchWithoutRegardToCase) {
  auto md = decodeProbe(R"({"STREAMS":[{"Codec_Type":"audio","CODEC_NAME":"opus",)"
                        R"("Disposition":{"ATTACHED_PIC":1}}],"Format":{"Duration":"3.5"}})");
  ASSERT_TRUE(md) << md.error();
  EXPECT_EQ(md->Codec, "opus");
  EXPECT_EQ(md->Duration, 3);
  // ATTACHED_PIC of 1 on the audio stream itself is enough for Cover; a Duration of 3.5 truncates
  // to 3.
  EXPECT_TRUE(md->Cover);
}

TEST(DecodeProbeTest, AttachedPictureAnywhereSetsCover) {
  const std::string picture =
      R"({"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}})";
  auto after = decodeProbe(doc(kAudio + "," + picture));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Cover);
  // Codec stays flac: the mjpeg picture stream only sets Cover, whichever side of the audio stream
  // it lies on.
  EXPECT_EQ(after->Codec, "flac");
  auto before = decodeProbe(doc(picture + "," + kAudio));
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->Cover);
  EXPECT_EQ(before->Codec, "flac");
}

TEST(DecodeProbeTest, NoAudioStream) {
  // None of these has a stream whose codec_type is exactly "audio": a picture stream, the value
  // "Audio", and an empty array.
  for (const char* streams : {R"({"codec_type":"video","disposition":{"attached_pic":1}})",
                              R"({"codec_type":"Audio"})", ""}) {
    auto md = decodeProbe(doc(streams));
    ASSERT_FALSE(md) << streams;
    EXPECT_EQ(md.error().text, "no audio stream");
  }
  // A document without any streams member gives the same error rather than a type error.
  auto md = decodeProbe(R"({"format":{"duration":"10"}})");
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text, "no audio stream");
}

TEST(DecodeProbeTest, MembersOfTheWrongTypeFail) {
  // Each text is JSON with a member of the wrong type, or is not an object at all. Channels,
  // bits_per_sample and attached_pic must be numbers, while sample_rate, bits_per_raw_sample,
  // bit_rate, duration and tag values must be strings.
  const std::string texts[] = {
      doc(R"({"codec_type":"audio","channels":"2"})"),
      doc(R"({"codec_type":"audio","sample_rate":44100})"),
      doc(R"({"codec_type":"audio","bits_per_raw_sample":24})"),
      doc(R"({"codec_type":"audio","bits_per_sample":"16"})"),
      doc(R"({"codec_type":"audio","bit_rate":320000})"),
      doc(R"({"codec_type":"audio","duration":3.5})"),
      doc(R"({"codec_type":"audio","codec_name":1})"),
      doc(R"({"codec_type":1})"),
      doc(R"({"codec_type":"audio","tags":{"title":5}})"),
      doc(R"({"codec_type":"audio","tags":[]})"),
      doc(R"({"codec_type":"audio","disposition":{"attached_pic":"1"}})"),
      doc(R"({"codec_type":"audio","disposition":1})"),
      // a later stream that is never used still has to be well formed
      doc(kAudio + R"(,{"codec_type":"audio","channels":"6"})"),
      doc(kAudio, R"({"duration":216.4})"),
      doc(kAudio, R"({"tags":{"title":null,"artist":1}})"),
      doc(kAudio, "[]"),
      R"({"streams":{}})",
      R"({"streams":[1]})",
      R"([])",
      "not json",
      "",
  };
  for (const std::string& text : texts) {
    auto md = decodeProbe(text);
    EXPECT_FALSE(md) << text;
    // error() is read only on failure; the check shows that each text fails as malformed rather
    // than as lacking audio.
    if (!md) {
      EXPECT_NE(md.error().text, "no audio stream") << text;
    }
  }
}

TEST(NumberTest, LeadingDigits) {
  // number reads leading ASCII digits. No digits, a leading space or a sign gives 0, and leading
  // zeros are dropped, so 007 gives 7. Anything past the int64 maximum, 9223372036854775807, stays
  // at that maximum instead of wrapping.
  struct Case {
    const char* in;
    std::int64_t want;
  } cases[] = {
      {"7/12", 7},
      {"2001-05-03", 2001},
      {"A1", 0},
      {"", 0},
      {" 5", 0},
      {"-5", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
      {"123456789012345678901234567890/2", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.in), c.want) << c.in;
}

TEST(GenreTest, NormalisesAndSplits) {
  // genre trims whitespace, including no-break and ideographic spaces, and drops empty parts. It
  // treats ';' and NUL as separators, keeps at most eight parts and joins them with "; ". Genres
  // splits that normalised form back into its parts.
  struct Case {
    std::string in;
    std::string normalised;
    std::vector<std::string> split;  // Genres of the normalised text
  } cases[] = {
      {"Rock;Pop; ;Jazz", "Rock; Pop; Jazz", {"Rock", "Pop", "Jazz"}},
      {std::string("Rock\0Pop", 8), "Rock; Pop", {"Rock", "Pop"}},
      {"  Drum & Bass  ", "Drum & Bass", {"Drum & Bass"}},
      {" ; ;", "", {}},
      {"", "", {}},
      {"1;2;3;4;5;6;7;8;9;10", "1; 2; 3; 4; 5; 6; 7; 8", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"\u00a0Джаз\u3000;Блюз", "Джаз; Блюз", {"Джаз", "Блюз"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(genre(c.in), c.normalised) << c.in;
    EXPECT_EQ(Genres(c.normalised), c.split) << c.normalised;
  }
  // Genres has no upper limit and doesn't split at NUL.
  EXPECT_EQ(Genres("1;2;3;4;5;6;7;8;9;10").size(), 10u);
  // The embedded NUL stays inside the single genre here, unlike genre(), which splits at it.
  EXPECT_EQ(Genres(std::string("a\0b", 3)), std::vector<std::string>{std::string("a\0b", 3)});
}

}  // namespace
}  // namespace zz::library
