#include "util/heap_trimmer.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(HeapTrimmer, ReturnsFreePagesPinnedBehindLiveBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
  constexpr std::size_t kBlock = 4000, kBlocks = 16384, kKeepEvery = 16;
  std::vector<void*> kept;
  // Another thread, so that the blocks come from an arena of their own, as
  // a connection's do; one block in 16 stays alive and pins the pages.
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
  long pinned = residentBytes();

  Context ctx = Context::withCancel(Context::background());
  long trimmed = pinned;
  {
    HeapTrimmer trimmer(ctx, 10ms);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (pinned - trimmed < 32 << 20 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      trimmed = residentBytes();
    }
    ctx.cancel();
  }
  for (void* p : kept) release(p);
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
