// The web client's icons and manifest as the real binary serves them: content
// types, the manifest's fields and the images it names, and PNG and icon files
// of the sizes their names and directories promise.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "integration/server_process.h"
#include "util/hex.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;

std::uint32_t be32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int colourType = -1;
  std::string palette, transparency;  // PLTE and tRNS, when present
};

// The chunks of a PNG up to IEND; nullopt when the signature, the first chunk
// or the chunk framing is wrong.
std::optional<Png> parsePng(std::string_view s) {
  if (!s.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
  Png png;
  std::size_t pos = 8;
  bool first = true;
  while (pos + 12 <= s.size()) {
    auto len = be32(s, pos);
    auto type = s.substr(pos + 4, 4);
    if (len > s.size() - pos - 12) return std::nullopt;
    auto data = s.substr(pos + 8, len);
    if (first != (type == "IHDR")) return std::nullopt;
    if (type == "IHDR") {
      if (len != 13) return std::nullopt;
      png.width = be32(data, 0);
      png.height = be32(data, 4);
      png.colourType = static_cast<unsigned char>(data[9]);
    } else if (type == "PLTE") {
      png.palette = data;
    } else if (type == "tRNS") {
      png.transparency = data;
    } else if (type == "IEND") {
      return png;
    }
    first = false;
    pos += 12 + len;
  }
  return std::nullopt;
}

class Icons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dirs = std::make_unique<TempDir>();
    fsys::create_directories(dirs->path + "/music");
    server = std::make_unique<ServerProcess>(dirs->path + "/data", dirs->path + "/music");
    ASSERT_TRUE(server->waitReady()) << server->log();
  }
  static void TearDownTestSuite() {
    server.reset();
    dirs.reset();
  }

  // The body of a GET that must succeed with this content type.
  static std::string fetch(const std::string& path, const std::string& type) {
    auto r = server->request("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), type) << path;
    return r.body;
  }

  // A PNG of `size` by `size` pixels, served as image/png.
  static std::optional<Png> fetchPng(const std::string& path, std::uint32_t size) {
    auto png = parsePng(fetch(path, "image/png"));
    EXPECT_TRUE(png) << path << " is no complete PNG";
    if (!png) return png;
    EXPECT_EQ(png->width, size) << path;
    EXPECT_EQ(png->height, size) << path;
    return png;
  }

  static inline std::unique_ptr<TempDir> dirs;
  static inline std::unique_ptr<ServerProcess> server;
};

TEST_F(Icons, ManifestNamesTheAppAndIconsThatExist) {
  auto text = fetch("/icons/site.webmanifest", "application/manifest+json");
  boost::system::error_code ec;
  auto doc = boost::json::parse(text, ec);
  ASSERT_FALSE(ec) << text;
  ASSERT_TRUE(doc.is_object());
  auto& m = doc.as_object();
  for (auto [key, want] : {std::pair{"name", "zerezOdize"},
                           {"short_name", "zerezOdize"},
                           {"start_url", "/"},
                           {"display", "standalone"},
                           {"background_color", "#101D22"},
                           {"theme_color", "#101D22"}}) {
    auto* v = m.if_contains(key);
    ASSERT_TRUE(v && v->is_string()) << key;
    EXPECT_EQ(v->as_string(), want) << key;
  }

  auto* icons = m.if_contains("icons");
  ASSERT_TRUE(icons && icons->is_array());
  std::set<std::string> sizes;
  for (auto& v : icons->as_array()) {
    ASSERT_TRUE(v.is_object());
    auto& icon = v.as_object();
    auto text = [&](const char* key) {
      auto* f = icon.if_contains(key);
      return f && f->is_string() ? std::string(f->as_string()) : std::string("(missing)");
    };
    EXPECT_EQ(text("type"), "image/png");
    EXPECT_EQ(text("purpose"), "any");
    auto declared = text("sizes");
    sizes.insert(declared);
    // The image behind each entry is a PNG of the declared size.
    auto x = declared.find('x');
    ASSERT_NE(x, std::string::npos) << declared;
    auto side = static_cast<std::uint32_t>(std::stoul(declared.substr(0, x)));
    EXPECT_EQ(declared, std::to_string(side) + "x" + std::to_string(side));
    fetchPng(text("src"), side);
  }
  EXPECT_EQ(icons->as_array().size(), 2u);
  EXPECT_EQ(sizes, (std::set<std::string>{"192x192", "512x512"}));
}

TEST_F(Icons, AppIconsHaveTheSizesOfTheirNames) {
  for (std::uint32_t size : {16u, 32u, 48u, 180u, 192u, 512u})
    fetchPng("/icons/icon-" + std::to_string(size) + ".png", size);
}

// Each mark is drawn in the colour of its name on a transparent background:
// indexed images whose visible palette entries all carry that colour.
TEST_F(Icons, MarksAreTransparentAndDrawnInTheirAccent) {
  for (std::string accent : {"9aebcd", "17644e", "e9c797", "87522e", "82efeb", "255b7a", "edbe6c",
                             "765119", "bedcf1", "365d7b", "ff9a96", "a72e32"}) {
    SCOPED_TRACE(accent);
    auto png = fetchPng("/icons/mark-" + accent + ".png", 128);
    if (!png) continue;
    ASSERT_EQ(png->colourType, 3) << "not an indexed image";
    ASSERT_EQ(png->palette.size() % 3, 0u);
    bool transparent = false;
    std::set<std::string> colours;  // of the entries that show
    for (std::size_t i = 0; i < png->palette.size() / 3; ++i) {
      int alpha =
          i < png->transparency.size() ? static_cast<unsigned char>(png->transparency[i]) : 255;
      if (alpha == 0) {
        transparent = true;
        continue;
      }
      colours.insert(toHex(std::string_view(png->palette).substr(i * 3, 3)));
    }
    EXPECT_TRUE(transparent);
    EXPECT_EQ(colours, std::set<std::string>{accent});
  }
}

// The icon file at both of its paths: one directory entry per size, each a
// PNG of the size the entry states (0 standing for 256).
TEST_F(Icons, IconFileHoldsEverySize) {
  auto ico = fetch("/favicon.ico", "image/vnd.microsoft.icon");
  EXPECT_EQ(fetch("/icons/favicon.ico", "image/vnd.microsoft.icon"), ico);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "not an icon";
  auto count = le(ico, 4, 2);
  ASSERT_GE(ico.size(), 6 + 16 * std::size_t(count));
  std::set<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    std::uint32_t width = le(ico, entry, 1), height = le(ico, entry + 1, 1);
    std::uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    SCOPED_TRACE("entry " + std::to_string(i));
    ASSERT_LE(std::size_t(offset) + length, ico.size());
    std::uint32_t side = width == 0 ? 256 : width;
    EXPECT_EQ(height, width);
    auto png = parsePng(std::string_view(ico).substr(offset, length));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, side);
    EXPECT_EQ(png->height, side);
    sizes.insert(side);
  }
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(sizes, (std::set<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(Icons, FaviconIsTheOutlinedMark) {
  auto svg = fetch("/icons/favicon.svg", "image/svg+xml");
  EXPECT_TRUE(svg.starts_with("<svg ")) << svg.substr(0, 40);
  EXPECT_NE(svg.find(R"(viewBox="0 0 128 128")"), std::string::npos);
  EXPECT_NE(svg.find(R"(stroke="#56736d")"), std::string::npos);
  EXPECT_NE(svg.find(R"(fill="none")"), std::string::npos);
}

}  // namespace
}  // namespace zz::testing
