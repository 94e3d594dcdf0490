#pragma once
// Turning the JSON document that ffprobe prints (-show_format -show_streams
// -of json) into a Metadata record; kept apart from running the tool so the
// rules can be checked on plain text.
#include <string_view>

#include "library/catalog/model.h"
#include "util/result.h"

namespace zz::library {

// Fails on malformed JSON, on a member read here that has another JSON type
// than ffprobe gives it, and with "no audio stream" when no stream is audio.
Result<Metadata> decodeProbe(std::string_view output);

}  // namespace zz::library
