#include "library/catalog/tag_repair.h"

#include <gtest/gtest.h>

#include "library/catalog/id.h"

namespace zz::library {
namespace {

struct RepairCase {
  const char* input;
  const char* want;
};

class RepairCyrillicTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairCyrillicTest, Repairs) {
  const auto& c = GetParam();
  EXPECT_EQ(repairCyrillic(c.input), c.want);
}

TEST_P(RepairCyrillicTest, SecondRepairChangesNothing) {
  const auto& c = GetParam();
  auto once = repairCyrillic(c.input);
  EXPECT_EQ(repairCyrillic(once), once);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairCyrillicTest,
    ::testing::Values(RepairCase{"Ïðèâåò", "Привет"},
                      // Words with an ASCII letter stay; the qualifying word is repaired.
                      RepairCase{"Êèíî - Live", "Кино - Live"},
                      RepairCase{"DDT Ýòî âñ¸", "DDT Это всё"},
                      // U+00B9 becomes № outside words, but only once the text qualifies.
                      RepairCase{"Ïåñíÿ ¹ 1", "Песня № 1"}, RepairCase{"Track ¹ 1", "Track ¹ 1"},
                      RepairCase{"¨ëêà", "Ёлка"}, RepairCase{"Üß", "ЬЯ"},
                      // × and ÷ are 0xD7 and 0xF7: Ч and ч in Windows-1251.
                      RepairCase{"×¸ðò ÷àñ", "Чёрт час"},
                      // A lone high letter is repaired when another word qualifies...
                      RepairCase{"Ïåñíÿ î ëþáâè", "Песня о любви"},
                      // ...but a text of lone high letters and Latin words is left alone.
                      RepairCase{"Voilà à Paris", "Voilà à Paris"}, RepairCase{"Café", "Café"},
                      // Digits and punctuation separate words.
                      RepairCase{"Ïðèâåò2ìèð", "Привет2мир"},
                      RepairCase{"Ïðèâåò, ìèð!", "Привет, мир!"},
                      // Other Windows-1251 punctuation stays as its Latin-1 character.
                      RepairCase{"«Ïðèâåò»", "«Привет»"},
                      // Characters above U+00FF anywhere keep the whole text as it is.
                      RepairCase{"Ïðèâåò – x", "Ïðèâåò – x"}, RepairCase{"Привет", "Привет"},
                      RepairCase{"Ïðèâåò 日本", "Ïðèâåò 日本"}, RepairCase{"", ""},
                      RepairCase{"Plain ASCII title", "Plain ASCII title"}));

TEST(RepairCyrillic, InvalidUtf8IsLeftAlone) {
  // Raw Windows-1251 bytes, a truncated sequence, an overlong encoding of
  // "A" and an encoded surrogate: none may be decoded into letters.
  for (std::string_view s :
       {std::string_view("\xCF\xF0\xE8\xE2\xE5\xF2"), std::string_view("\xC3\x8F\xC3\xB0\xC3"),
        std::string_view("\xC3\x8F\xC3\xB0 \xC1\x81"),
        std::string_view("\xC3\x8F\xC3\xB0 \xED\xA0\x80")}) {
    EXPECT_EQ(repairCyrillic(s), s);
  }
}

TEST(RepairCyrillic, NulBytesDoNotEndTheText) {
  std::string in("\xC3\x8F\xC3\xB0\0\xC3\x8F\xC3\xB0", 9);
  EXPECT_EQ(repairCyrillic(in), std::string("Пр\0Пр", 9));
}

Song songAt(std::string path, std::string album) {
  Song s;
  s.ID = ID("s", path);
  s.Path = std::move(path);
  s.Album = std::move(album);
  s.AlbumID = ID("a", std::string(folderOf(s.Path)) + "/" + s.Album);
  return s;
}

TEST(RepairText, AlbumIdFollowsTheRepairedAlbumName) {
  Song s = songAt("Rock/Kino/01.mp3", "Ãðóïïà êðîâè");
  s.Title = "Ïðèâåò";
  s.Artist = "Êèíî";
  s.Genre = "Ðîê";
  const auto id = s.ID;

  repairText(s);
  EXPECT_EQ(s.Title, "Привет");
  EXPECT_EQ(s.Artist, "Кино");
  EXPECT_EQ(s.Genre, "Рок");
  EXPECT_EQ(s.Album, "Группа крови");
  EXPECT_EQ(s.AlbumID, ID("a", "Rock/Kino/Группа крови"));
  EXPECT_EQ(s.ID, id);
  EXPECT_EQ(s.Path, "Rock/Kino/01.mp3");
}

TEST(RepairText, SongAtTheTopUsesTheMusicDirectoryAsFolder) {
  Song s = songAt("01.mp3", "Àëüáîì");
  repairText(s);
  EXPECT_EQ(s.AlbumID, ID("a", "./Альбом"));
}

TEST(RepairText, AlbumIdKeptWhenOnlyOtherFieldsChange) {
  Song s = songAt("Rock/01.mp3", "Live");
  // A stored id that doesn't match a fresh computation must survive as is.
  s.AlbumID = "a-stored";
  s.Title = "Ïðèâåò";
  repairText(s);
  EXPECT_EQ(s.Title, "Привет");
  EXPECT_EQ(s.Album, "Live");
  EXPECT_EQ(s.AlbumID, "a-stored");
}

}  // namespace
}  // namespace zz::library
