#pragma once
// Audio files for tests, made by the real ffmpeg from its lavfi sources and
// cached under the build directory by a digest of the ffmpeg arguments, so
// that repeated runs reuse them. Header-only, so that any test program that
// links zz_process and zz_crypto can include it as "library/fixtures.h".
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/crypto/sha256.h"
#include "lib/fs/unique_fd.h"
#include "lib/process/run.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::fixtures {

using Tags = std::vector<std::pair<std::string, std::string>>;

struct Audio {
  std::string extension = "flac";  // picks the container
  // Encoder arguments, e.g. {"-c:a", "flac", "-sample_fmt", "s16"}.
  std::vector<std::string> codec = {"-c:a", "flac"};
  Tags tags;        // container tags (-metadata)
  Tags streamTags;  // tags of the audio stream (-metadata:s:a:0)
  int seconds = 3;
  int sampleRate = 44100;
  int channels = 1;
  // Attaches a red JPEG picture of this size, e.g. "64x48"; empty: none.
  std::string cover;
};

// Presets of the formats the library reads; adjust fields as needed.
inline Audio flac(int bits = 16) {
  Audio a;
  a.codec =
      bits == 24
          ? std::vector<std::string>{"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample",
                                     "24"}
          : std::vector<std::string>{"-c:a", "flac", "-sample_fmt", "s16"};
  return a;
}
inline Audio mp3(int kbps = 320) {
  Audio a;
  a.extension = "mp3";
  a.codec = {"-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k", "-id3v2_version", "3"};
  return a;
}
inline Audio vorbis() {
  Audio a;
  a.extension = "ogg";
  a.codec = {"-c:a", "libvorbis"};
  return a;
}
inline Audio opus() {
  Audio a;
  a.extension = "opus";
  a.codec = {"-c:a", "libopus"};
  a.sampleRate = 48000;
  return a;
}
inline Audio alac(int bits = 16) {
  Audio a;
  a.extension = "m4a";
  a.codec =
      bits == 24
          ? std::vector<std::string>{"-c:a", "alac", "-sample_fmt", "s32p", "-bits_per_raw_sample",
                                     "24"}
          : std::vector<std::string>{"-c:a", "alac", "-sample_fmt", "s16p"};
  return a;
}
inline Audio aac() {
  Audio a;
  a.extension = "m4a";
  a.codec = {"-c:a", "aac", "-b:a", "96k"};
  return a;
}

// Where cached files live; created on first use.
inline std::filesystem::path cacheDir() {
  auto dir = std::filesystem::path(ZZ_BINARY_DIR) / "test-fixtures";
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs `ffmpeg -v error -nostdin -y <args> <output>` once for this argument
// list and extension and returns the path of the cached result.
inline Result<std::string> generate(const std::vector<std::string>& args,
                                    std::string_view extension) {
  std::string key(extension);
  for (const auto& a : args) key += '\0' + a;
  auto dir = cacheDir();
  auto final = dir / (crypto::sha256Hex(key).substr(0, 32) + "." + std::string(extension));
  if (std::filesystem::exists(final)) return final.string();

  // Test programs run in parallel: each writes its own file and renames it.
  static std::atomic<int> counter{0};
  auto temp = dir / ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "." +
                     std::string(extension));
  process::Command cmd;
  cmd.program = "ffmpeg";
  cmd.args = {"-v", "error", "-nostdin", "-y"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.args.push_back(temp.string());
  auto ctx = Context::withTimeout(Context::background(), std::chrono::seconds(120));
  if (auto st = process::Run(ctx, cmd); !st) {
    std::filesystem::remove(temp);
    return fail("fixture: ", std::move(st.error()));
  }
  std::error_code ec;
  std::filesystem::rename(temp, final, ec);
  if (ec) return fail(ErrorKind::io, "fixture: " + ec.message());
  return final.string();
}

// The ffmpeg arguments that make `spec`.
inline std::vector<std::string> audioArgs(const Audio& spec) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=" + std::to_string(spec.sampleRate) +
          ":duration=" + std::to_string(spec.seconds)};
  if (!spec.cover.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=red:s=" + spec.cover + ":d=1"});
  }
  args.insert(args.end(), {"-map", "0:a", "-ac", std::to_string(spec.channels)});
  if (!spec.cover.empty()) {
    args.insert(args.end(), {"-map", "1:v", "-frames:v", "1", "-c:v", "mjpeg", "-disposition:v",
                             "attached_pic"});
  }
  args.insert(args.end(), spec.codec.begin(), spec.codec.end());
  for (const auto& [k, v] : spec.tags) args.insert(args.end(), {"-metadata", k + "=" + v});
  for (const auto& [k, v] : spec.streamTags)
    args.insert(args.end(), {"-metadata:s:a:0", k + "=" + v});
  return args;
}

inline Result<std::string> audio(const Audio& spec) {
  return generate(audioArgs(spec), spec.extension);
}

// A file holding only one picture frame (a MOV container), no audio.
inline Result<std::string> pictureOnly() {
  return generate({"-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1", "-frames:v", "1", "-c:v",
                   "mjpeg", "-f", "mov"},
                  "mov");
}

// Opens a file for reading; an invalid descriptor on failure.
inline UniqueFd open(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace zz::fixtures
