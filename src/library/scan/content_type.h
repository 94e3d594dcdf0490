#pragma once
#include <string_view>

namespace zz::library {

// The media type of an audio file by its lower-case suffix ("flac", "mp3").
std::string_view contentTypeOf(std::string_view suffix);

}  // namespace zz::library
