// Catalog start-up and storing costs for a generated collection.
//
//   catalog_bench [--songs N] [--albums N] [--big-folder N] [--repeat R] [--dir DIR]
//     generates the catalog, stores it R times (serialise, then write the
//     row) and opens the library R times (read the row, decode, build,
//     derive the indexes),
//     printing each phase's median. DIR (default: a new temporary folder,
//     removed afterwards) receives data/catalog.db and an empty music/.
//     --big-folder puts N of the songs into one flat folder of singles.
//   catalog_bench --load-only --dir DIR
//     only the opening part, over the catalog a previous run left in DIR.
//   catalog_bench --open DIR
//     opens the library stored under DIR once and prints the process's
//     resident memory before and after, for a figure free of the benchmark's
//     own catalog.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "lib/sqlite/blob.h"
#include "library/catalog/build.h"
#include "library/catalog/catalog_json.h"
#include "library/catalog/catalog_read.h"
#include "library/index/indexes.h"
#include "library/library.h"
#include "library/storage.h"

namespace {

namespace stdfs = std::filesystem;
using namespace zz;
using Clock = std::chrono::steady_clock;

// Processor time of this thread so far, in seconds: less at the mercy of
// other programs on a busy machine than the wall clock.
double cpuNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall-clock and processor times of repeated runs of one phase.
struct Series {
  std::vector<double> wall, cpu, faults;
  void add(double w, double c, double f = 0) {
    wall.push_back(w);
    cpu.push_back(c);
    faults.push_back(f);
  }
  void add(const Series& a, const Series& b) {
    add(a.wall.back() + b.wall.back(), a.cpu.back() + b.cpu.back(),
        a.faults.back() + b.faults.back());
  }
  void add(const Series& a, const Series& b, const Series& c) {
    add(a.wall.back() + b.wall.back() + c.wall.back(), a.cpu.back() + b.cpu.back() + c.cpu.back(),
        a.faults.back() + b.faults.back() + c.faults.back());
  }
};

// Times one run of `fn` into `into`.
// Page faults of this process so far: on a virtual machine the first touch
// of fresh memory is a large part of the cost.
double pageFaults() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_minflt + ru.ru_majflt);
}

template <class Fn>
void timed(Series& into, Fn&& fn) {
  auto start = Clock::now();
  double cpu = cpuNow();
  double faults = pageFaults();
  fn();
  into.add(std::chrono::duration<double>(Clock::now() - start).count(), cpuNow() - cpu,
           pageFaults() - faults);
}

// VmRSS or VmHWM of this process, in MiB.
double memoryMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
  return -1;
}

void report(const char* what, const Series& s) {
  std::printf(
      "%-20s wall median %6.3f s (min %6.3f, max %6.3f)  cpu median %6.3f s  faults %6.0f  "
      "n=%zu\n",
      what, median(s.wall), *std::min_element(s.wall.begin(), s.wall.end()),
      *std::max_element(s.wall.begin(), s.wall.end()), median(s.cpu), median(s.faults),
      s.wall.size());
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "catalog_bench: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<library::Library> openLibrary(const std::string& dir) {
  auto lib = library::Library::Open(dir + "/music", dir + "/data");
  if (!lib) die("open: " + lib.error().text);
  return std::move(*lib);
}

int openOnce(const std::string& dir) {
  double before = memoryMiB("VmRSS");
  Series open;
  std::unique_ptr<library::Library> lib;
  timed(open, [&] { lib = openLibrary(dir); });
  auto snap = lib->Snapshot();
  std::printf("open %.3f s (cpu %.3f s), songs %zu, albums %zu\n", open.wall[0], open.cpu[0],
              snap->Songs.size(), snap->Albums.size());
  std::printf("rss before %.1f MiB, after %.1f MiB, peak %.1f MiB\n", before, memoryMiB("VmRSS"),
              memoryMiB("VmHWM"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::CatalogShape shape;
  int repeat = 5;
  std::string dir;
  bool loadOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--songs") {
      shape.songs = std::stoi(next());
    } else if (a == "--albums") {
      shape.albums = std::stoi(next());
    } else if (a == "--big-folder") {
      shape.bigFolder = std::stoi(next());
    } else if (a == "--repeat") {
      repeat = std::max(1, std::stoi(next()));
    } else if (a == "--dir") {
      dir = next();
    } else if (a == "--load-only") {
      loadOnly = true;
    } else if (a == "--open") {
      return openOnce(next());
    } else {
      die("unknown argument " + a);
    }
  }
  bool temporary = dir.empty();
  if (loadOnly && temporary) die("--load-only needs --dir");
  if (temporary) {
    std::string pattern = (stdfs::temp_directory_path() / "catalog-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
    dir = pattern;
  }
  stdfs::create_directories(dir + "/music");
  Series serialise, write, store;
  if (!loadOnly) {
    stdfs::remove_all(dir + "/data");

    auto start = Clock::now();
    auto generated = std::make_shared<library::Snapshot>(bench::generateCatalog(shape));
    library::build(*generated);
    std::printf("catalog: %zu songs, %zu albums, %zu folders, %zu playlists (made in %.2f s)\n",
                generated->Songs.size(), generated->Albums.size(), generated->Folders.size(),
                generated->Playlists->size(),
                std::chrono::duration<double>(Clock::now() - start).count());

    // Storing, as a pass does it: serialise, then write the row.
    std::size_t bytes = 0;
    {
      auto lib = openLibrary(dir);
      for (int r = 0; r < repeat; ++r) {
        std::string body;
        timed(serialise, [&] { body = library::catalogJSON(*generated); });
        timed(write, [&] {
          if (auto st = lib->storeBody(body, Context::background()); !st)
            die("store: " + st.error().text);
        });
        store.add(serialise, write);
        bytes = body.size();
      }
    }
    std::printf("document: %.1f MiB\n", bytes / 1048576.0);
    generated.reset();
  }

  // Loading, in the steps Library::Open takes (the row read in pieces and
  // decoded as it comes, the build, the indexes), then Open itself. Reading the
  // pieces alone shows what the decoding adds.
  Series read, decode, rebuild, index, load, open;
  for (int r = 0; r < repeat; ++r) {
    auto db = library::openCatalog(dir + "/data");
    if (!db) die("open catalog: " + db.error().text);
    auto pieces = [&](auto&& consume) {
      auto blob = sqlite::Blob::open(*db, "catalog", "body", 1);
      if (!blob) die("no stored row: " + blob.error().text);
      std::string piece(1 << 20, '\0');
      for (std::size_t offset = 0; offset < blob->size();) {
        std::size_t n = std::min(blob->size() - offset, piece.size());
        if (auto st = blob->read(offset, piece.data(), n); !st) die(st.error().text);
        consume(std::string_view(piece.data(), n));
        offset += n;
      }
    };
    timed(read, [&] { pieces([](std::string_view) {}); });

    auto snap = std::make_shared<library::Snapshot>();
    timed(decode, [&] {
      library::CatalogDecoder decoder(*snap);
      pieces([&](std::string_view piece) {
        if (auto st = decoder.write(piece); !st) die("decode: " + st.error().text);
      });
      if (auto st = decoder.finish(); !st) die("decode: " + st.error().text);
    });
    timed(rebuild, [&] { library::build(*snap); });
    timed(index, [&] { library::deriveIndexes(*snap); });
    load.add(decode, rebuild, index);
    snap.reset();

    timed(open, [&] { openLibrary(dir); });
  }

  if (!loadOnly) {
    report("store: serialise", serialise);
    report("store: write row", write);
    report("store: total", store);
  }
  report("load: read row only", read);
  report("load: read + decode", decode);
  report("load: build", rebuild);
  report("load: indexes", index);
  report("load: total", load);
  report("Library::Open", open);
  if (temporary) stdfs::remove_all(dir);
  return 0;
}
