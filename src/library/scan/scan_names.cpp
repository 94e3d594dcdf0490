/*
 * Classifies entry names of the music tree by comparing them without regard to case against fixed
 * lower-case lists. In equalFold, each character of the pattern must match the next ASCII-lowered
 * byte of the name. For 's' and 'k' it may instead match the multi-byte sequence in kLongS or
 * kKelvin, and the name must be used up at the end. Audio files are judged by their extension and
 * service folders by their whole name.
 */
#include "library/scan/scan_names.h"

#include <algorithm>

namespace zz::library {
namespace {

constexpr std::string_view kAudioExtensions[] = {".aac",  ".aif",  ".aiff", ".ape", ".dff",
                                                 ".dsf",  ".flac", ".m4a",  ".mp3", ".ogg",
                                                 ".opus", ".wav",  ".wma",  ".wv"};

constexpr std::string_view kServiceFolders[] = {"@eadir",
                                                "#recycle",
                                                "#snapshot",
                                                "@recycle",
                                                "@recently-snapshot",
                                                "$recycle.bin",
                                                "system volume information",
                                                "lost+found"};

// The only characters outside ASCII whose case folding reaches an ASCII
// letter: LATIN SMALL LETTER LONG S and KELVIN SIGN.
constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

char asciiLower(char c) {
  // Only A to Z are shifted, and bytes of multi-byte sequences stay as they are, so they match
  // only through the two special cases.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::string_view extensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  // The dot is kept, so 'song.FLAC' yields '.FLAC', which matches the dotted extension list.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool equalFold(std::string_view name, std::string_view lower) {
  std::size_t i = 0;
  for (char want : lower) {
    if (i < name.size() && asciiLower(name[i]) == want) {
      ++i;
    } else if (want == 's' && name.substr(i).starts_with(kLongS)) {
      i += kLongS.size();
    } else if (want == 'k' && name.substr(i).starts_with(kKelvin)) {
      i += kKelvin.size();
    } else {
      return false;
    }
  }
  // A longer name, such as 'cover.jpg.bak' against 'cover.jpg', fails here.
  return i == name.size();
}

bool isAudioFile(std::string_view name) {
  auto ext = extensionOf(name);
  return std::ranges::any_of(kAudioExtensions,
                             [&](std::string_view audio) { return equalFold(ext, audio); });
}

bool serviceFolder(std::string_view name) {
  // Any leading dot excludes a folder, whatever follows it.
  if (name.starts_with('.')) return true;
  return std::ranges::any_of(kServiceFolders,
                             [&](std::string_view service) { return equalFold(name, service); });
}

}  // namespace zz::library
