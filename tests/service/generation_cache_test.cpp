/*
 * Checks that GenerationCache builds one object per snapshot generation while many threads ask at
 * once, hands every caller the same shared pointer, and builds again for a new snapshot even when
 * its contents are equal. It also checks that a failed build is not kept: the throw reaches each
 * waiting caller, and a later call builds anew. SlowIndex counts its constructions in `made` and
 * throws while `failing` is set. Both are globals, so each test resets them first.
 */
#include "service/generation_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zz::service {
namespace {

std::atomic<int> made{0};
std::atomic<bool> failing{false};

// Slow to make, as a search index of a large catalog is.
struct SlowIndex {
  explicit SlowIndex(const library::Snapshot&) {
    ++made;
    // The sleep keeps the first build running while the other askers arrive, so the count of one
    // shows they waited instead of each building.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (failing) throw std::runtime_error("out of memory");
  }
};

library::SnapshotPtr generation() {
  return std::make_shared<const library::Snapshot>();
}

// `n` threads ask at once; returns what each got (nullptr where it threw).
std::vector<std::shared_ptr<const SlowIndex>> askAtOnce(GenerationCache<SlowIndex>& cache,
                                                        const library::SnapshotPtr& s, int n) {
  std::vector<std::shared_ptr<const SlowIndex>> got(static_cast<std::size_t>(n));
  // Each thread spins until all are started, so their calls to get land as close together as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      try {
        // Only runtime_error is caught; a thread whose build threw leaves nullptr in its slot.
        got[static_cast<std::size_t>(i)] = cache.get(s);
      } catch (const std::runtime_error&) {
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  return got;
}

TEST(GenerationCache, MadeOncePerGenerationWhileManyAsk) {
  made = 0;
  failing = false;
  GenerationCache<SlowIndex> cache;
  auto first = generation();
  auto got = askAtOnce(cache, first, 16);
  EXPECT_EQ(made, 1);
  for (const auto& index : got) EXPECT_EQ(index, got[0]);
  EXPECT_EQ(cache.get(first), got[0]);

  auto second = generation();
  auto next = askAtOnce(cache, second, 16);
  EXPECT_EQ(made, 2);
  EXPECT_NE(next[0], got[0]);
  for (const auto& index : next) EXPECT_EQ(index, next[0]);
}

TEST(GenerationCache, FailureReachesEveryWaiterAndIsTriedAgain) {
  made = 0;
  failing = true;
  GenerationCache<SlowIndex> cache;
  auto s = generation();
  for (const auto& index : askAtOnce(cache, s, 8)) EXPECT_EQ(index, nullptr);
  failing = false;
  // The same snapshot builds again once `failing` is cleared, and the next call returns that
  // stored result.
  auto index = cache.get(s);
  EXPECT_NE(index, nullptr);
  EXPECT_EQ(cache.get(s), index);
}

}  // namespace
}  // namespace zz::service
