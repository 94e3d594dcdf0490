#include "util/heap_trimmer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace zz {
namespace {

using namespace std::chrono_literals;

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Through a volatile pointer, so that the compiler can't drop the blocks.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Frees 15 of every 16 blocks of about 60 MiB made by another thread, so
// that they come from an arena of their own, as a connection's do; the
// blocks kept alive pin the freed pages. Returns the kept blocks.
std::vector<void*> pinFreedPages() {
  constexpr std::size_t kBlock = 4000, kBlocks = 16384, kKeepEvery = 16;
  std::vector<void*> kept;
  std::thread([&] {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      void* p = allocate(kBlock);
      std::memset(p, 1, kBlock);
      blocks.push_back(p);
    }
    for (std::size_t i = 0; i < kBlocks; ++i) {
      if (i % kKeepEvery == 0)
        kept.push_back(blocks[i]);
      else
        release(blocks[i]);
    }
  }).join();
  return kept;
}

// Waits up to 10 s for the resident size to fall 32 MiB below `pinned`;
// returns the last size seen.
long waitForTrim(long pinned) {
  long trimmed = pinned;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (pinned - trimmed < 32 << 20 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    trimmed = residentBytes();
  }
  return trimmed;
}

TEST(HeapTrimmer, ReturnsFreePagesPinnedBehindLiveBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer has an allocator of its own";
#endif
  std::vector<void*> kept = pinFreedPages();
  long pinned = residentBytes();

  Context ctx = Context::withCancel(Context::background());
  long trimmed = pinned;
  {
    HeapTrimmer trimmer(ctx, 10ms);
    trimmed = waitForTrim(pinned);
    ctx.cancel();
  }
  for (void* p : kept) release(p);
  EXPECT_GE(pinned - trimmed, 32 << 20) << "resident " << pinned << " then " << trimmed;
}

TEST(HeapTrimmer, LeavesPagesWhileBusy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer has an allocator of its own";
#endif
  std::vector<void*> kept = pinFreedPages();
  long pinned = residentBytes();

  Context ctx = Context::withCancel(Context::background());
  std::atomic<int> asked = 0;
  std::atomic<bool> quiet = false;
  long busy = pinned, trimmed = pinned;
  {
    HeapTrimmer trimmer(ctx, 10ms, [&] {
      ++asked;
      return quiet.load();
    });
    while (asked < 10) std::this_thread::sleep_for(5ms);
    busy = residentBytes();
    quiet = true;
    trimmed = waitForTrim(pinned);
    ctx.cancel();
  }
  for (void* p : kept) release(p);
  EXPECT_LT(pinned - busy, 8 << 20) << "resident " << pinned << " while busy " << busy;
  EXPECT_GE(pinned - trimmed, 32 << 20) << "resident " << pinned << " then " << trimmed;
}

TEST(HeapTrimmer, StopsWithItsContext) {
  Context ctx = Context::withCancel(Context::background());
  auto start = std::chrono::steady_clock::now();
  {
    HeapTrimmer trimmer(ctx, 1h);
    ctx.cancel();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace zz
