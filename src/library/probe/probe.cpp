/*
 * Runs ffprobe or ffmpeg on an already open audio file and returns what the tool wrote to standard
 * output. Both calls go through runTool, which limits the run to kMediaToolTimeout within the
 * caller's context. It also passes the descriptor as the tool's standard input and collects the
 * output in a buffer capped at a limit set per tool. Probe hands the collected JSON text to
 * decodeProbe, and ExtractCover returns the image bytes as they came.
 */
#include "library/probe/probe.h"

#include <optional>

#include "lib/process/limited_buffer.h"
#include "lib/process/run.h"
#include "library/probe/probe_json.h"

namespace zz::library {
namespace {

Result<std::string> runTool(const Context& ctx, std::string program, std::vector<std::string> args,
                            int fd, std::size_t limit,
                            std::optional<std::uint64_t> dataLimit = std::nullopt) {
  Context bounded = Context::withTimeout(ctx, kMediaToolTimeout);
  process::Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  cmd.stdinFd = fd;
  // Only ExtractCover passes a data limit; Probe runs the tool with none.
  cmd.dataLimit = dataLimit;
  process::LimitedBuffer out(limit);
  // A failed run returns its error and none of the collected output.
  if (auto st = process::Run(bounded, cmd, out); !st) return fail(st.error());
  return out.take();
}

}  // namespace

Result<Metadata> Probe(const Context& ctx, int fd) {
  auto out = runTool(ctx, "ffprobe",
                     {"-v", "error", "-protocol_whitelist", "file,pipe", "-format_whitelist",
                      "flac,mp3,mov,aac,wav,aiff,ogg,ape,wv,dsf,dsdiff,asf", "-show_format",
                      "-show_streams", "-of", "json", "/proc/self/fd/0"},
                     fd, kProbeOutputLimit);
  if (!out) return fail(out.error());
  return decodeProbe(*out);
}

Result<std::string> ExtractCover(const Context& ctx, int fd) {
  return runTool(ctx, "ffmpeg",
                 {"-v",
                  "error",
                  "-protocol_whitelist",
                  "file,pipe",
                  "-format_whitelist",
                  "flac,mp3,mov,aac,wav,aiff,ogg,ape,wv,dsf,dsdiff,asf",
                  "-i",
                  "/proc/self/fd/0",
                  "-map",
                  "0:v:0",
                  "-frames:v",
                  "1",
                  "-vf",
                  "scale=512:512:force_original_aspect_ratio=decrease",
                  "-threads",
                  "1",
                  "-f",
                  "image2pipe",
                  "-vcodec",
                  "mjpeg",
                  "pipe:1"},
                 fd, kCoverOutputLimit, kCoverDataLimit);
}

}  // namespace zz::library
