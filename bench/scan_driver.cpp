// Runs scan passes of the library over a music folder, the way the server
// does, and prints one JSON line per pass: wall-clock and processor time of
// the pass and its counters.
//
//   scan_driver MUSIC DATA [--passes N] [--fake-probe | --probe-once-per-file]
//
// The library is opened once (loading any catalog already stored in DATA);
// the passes then run one after another. --fake-probe answers every probe
// at once with fixed tags instead of running ffprobe, to store a catalog of
// a large tree quickly. --probe-once-per-file runs ffprobe once per distinct
// file (device and inode) and gives its answer to every hard link of it, so
// a tree of links gets the catalog a real scan would store, in minutes.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "library/library.h"
#include "library/probe/probe.h"

namespace {

using namespace zz;
using Clock = std::chrono::steady_clock;

double processCpu() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Result<library::Metadata> fakeProbe(const Context&, int) {
  library::Metadata md;
  md.Codec = "flac";
  md.Title = "Песня";
  md.Artist = "Исполнитель";
  md.Album = "Альбом";
  md.Duration = 180;
  md.SampleRate = 44100;
  md.BitDepth = 16;
  md.BitRate = 900;
  return md;
}

// The real probe, remembered per file: the scanner's two workers share it.
class ProbeOncePerFile {
 public:
  Result<library::Metadata> operator()(const Context& ctx, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return library::Probe(ctx, fd);
    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    {
      std::lock_guard lock(mu_);
      if (auto it = seen_.find(key); it != seen_.end()) return it->second;
    }
    auto md = library::Probe(ctx, fd);
    if (md) {
      std::lock_guard lock(mu_);
      seen_.emplace(key, *md);
    }
    return md;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<dev_t, ino_t>, library::Metadata> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: scan_driver MUSIC DATA [--passes N] [--fake-probe | "
                 "--probe-once-per-file]\n");
    return 2;
  }
  int passes = 1;
  bool fake = false;
  bool oncePerFile = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--passes" && i + 1 < argc) {
      passes = std::stoi(argv[++i]);
    } else if (a == "--fake-probe") {
      fake = true;
    } else if (a == "--probe-once-per-file") {
      oncePerFile = true;
    } else {
      std::fprintf(stderr, "scan_driver: unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  auto start = Clock::now();
  auto lib = library::Library::Open(argv[1], argv[2]);
  if (!lib) {
    std::fprintf(stderr, "scan_driver: %s\n", lib.error().text.c_str());
    return 1;
  }
  std::printf("{\"open\": %.4f, \"songs\": %zu}\n",
              std::chrono::duration<double>(Clock::now() - start).count(),
              (*lib)->Snapshot()->Songs.size());
  if (fake) (*lib)->probe = fakeProbe;
  if (oncePerFile)
    (*lib)->probe = [memo = std::make_shared<ProbeOncePerFile>()](const Context& ctx, int fd) {
      return (*memo)(ctx, fd);
    };

  for (int p = 0; p < passes; ++p) {
    auto t0 = Clock::now();
    double cpu0 = processCpu();
    if (!(*lib)->StartScan(Context::background())) {
      std::fprintf(stderr, "scan_driver: the pass did not start\n");
      return 1;
    }
    // The pass reports its end only through the status; polling each
    // millisecond adds at most that to a pass and little processor time.
    library::Status st;
    while ((st = (*lib)->Status()).Scanning)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf(
        "{\"pass\": %d, \"wall\": %.4f, \"cpu\": %.4f, \"visited\": %lld, \"updated\": %lld, "
        "\"errors\": %lld, \"songs\": %zu, \"failed\": %s}\n",
        p + 1, wall, processCpu() - cpu0, static_cast<long long>(st.Visited),
        static_cast<long long>(st.Updated), static_cast<long long>(st.Errors),
        (*lib)->Snapshot()->Songs.size(), st.LastError.empty() ? "false" : "true");
    std::fflush(stdout);
  }
  (*lib)->Close();
  return 0;
}
