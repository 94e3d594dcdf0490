#pragma once
// Repair of tag text that was written in Windows-1251 and read back as
// Latin-1, which turns every Cyrillic letter into an accented Latin one.
#include <string>
#include <string_view>

#include "library/catalog/model.h"

namespace zz::library {

// The repaired text, or s itself when it doesn't look like mis-read Cyrillic.
// Only text made entirely of characters up to U+00FF is considered, only when
// some word has two or more letters from U+00C0..U+00FF (or U+00A8, U+00B8)
// and no ASCII letter; words with an ASCII letter are never changed.
// Repaired text contains Cyrillic letters, so a second repair changes nothing.
std::string repairCyrillic(std::string_view s);

// True when repairText might change `song`; false for nearly every song, and
// cheap to ask.
bool wantsRepair(const Song& song);

// Repairs Title, Artist, Genre and Album; when Album changes, AlbumID is
// recomputed from the song's folder and the new album name.
void repairText(Song& song);

}  // namespace zz::library
