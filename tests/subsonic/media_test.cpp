// Audio and pictures go out without the envelope, with the parameters of
// the merged form.
#include <fstream>

#include "catalog.h"
#include "frame_fixture.h"

namespace zz::subsonic::testing {
namespace {

class MediaTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    std::ofstream(dir.at("music/a.mp3")) << std::string(1234, 'x');
    auto s = catalog({"."}, {{"a.mp3", "A", "Artist", "Album"}});
    lib->publish(s);
  }
};

TEST_F(MediaTest, StreamAndDownloadServeTheStoredFile) {
  for (std::string_view endpoint : {"stream", "stream.view", "download", "download.view"}) {
    auto r = get(endpoint, credentials() + "&id=s-a.mp3&f=json");
    EXPECT_EQ(r.status, 200) << endpoint;
    EXPECT_EQ(r.headers.get("Content-Type"), "audio/mpeg") << endpoint;
    EXPECT_EQ(r.contentLength.value_or(r.body.size()), 1234u) << endpoint;
  }
  // The identifier may come in a form body.
  EXPECT_EQ(post("stream", "", credentials() + "&id=s-a.mp3").status, 200);
  // An MP3 can't be converted to FLAC.
  EXPECT_EQ(get("stream", credentials() + "&id=s-a.mp3&format=flac").status, 415);
}

TEST_F(MediaTest, FailuresOfMediaAreNotEnveloped) {
  auto missing = get("stream", credentials() + "&id=s-none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("getCoverArt", credentials() + "&id=s-none&size=100").status, 404);
  // Credentials are still checked first.
  EXPECT_EQ(get("stream", "id=s-a.mp3&f=json").body, failed(10, "Не хватает параметра u"));
}

}  // namespace
}  // namespace zz::subsonic::testing
