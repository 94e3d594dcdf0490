#pragma once
// Which names of the music tree the scanner takes: audio files by extension,
// service folders it never enters, cover image files.
#include <string_view>

namespace zz::library {

// The text from the last "." of a file name, the dot included; empty when
// the name has no dot.
std::string_view extensionOf(std::string_view name);

// True when `name` equals `lower`, an ASCII lower-case text, without regard
// to case (Unicode simple folding).
bool equalFold(std::string_view name, std::string_view lower);

// True for a file name whose extension is one of the audio extensions.
bool isAudioFile(std::string_view name);

// True for a folder name the walk never enters: hidden folders and the
// service folders of file servers and operating systems.
bool serviceFolder(std::string_view name);

// Cover image names in order of preference.
inline constexpr std::string_view kCoverNames[] = {
    "cover.jpg", "folder.jpg", "front.jpg", "cover.png", "folder.png", "front.png", "cover.jpeg"};

}  // namespace zz::library
