/*
 * Tests contexts that end by cancellation or deadline, and the slot pool that waits on them.
 * Cancelling a context ends its descendants but not its ancestors. A deadline passes down to child
 * contexts. A cancel callback runs only while its registration is held. Slots::acquire gives up
 * when its context ends, and a slot freed by dropping its lease can be taken again.
 */
#include "util/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/slots.h"

namespace zz {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellationReachesChildrenButNotParents) {
  auto root = Context::withCancel(Context::background());
  auto child = Context::withCancel(root);
  // The hour-long timeout has no effect here: the grandchild ends through its parent's cancel, so
  // its error reads "canceled", not "deadline exceeded".
  auto grandchild = Context::withTimeout(child, 1h);
  std::atomic<int> called{0};
  auto reg = grandchild.onCancel([&] { ++called; });
  child.cancel();
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_EQ(grandchild.error(), "context canceled");
  EXPECT_EQ(called, 1);
}

TEST(Context, DeadlineEndsAWaitAndIsInherited) {
  auto ctx = Context::withTimeout(Context::background(), 50ms);
  auto child = Context::withCancel(ctx);
  EXPECT_TRUE(child.deadline());
  // The child has no timeout of its own, yet waitFor returns true well before 10 s because the
  // parent's 50 ms deadline ends it.
  EXPECT_TRUE(child.waitFor(10s));
  EXPECT_EQ(child.error(), "context deadline exceeded");
}

TEST(Context, DroppedRegistrationIsNotCalled) {
  auto ctx = Context::withCancel(Context::background());
  int called = 0;
  {
    auto reg = ctx.onCancel([&] { ++called; });
  }
  ctx.cancel();
  EXPECT_EQ(called, 0);
  // Registering on a context that is already cancelled calls the callback at once; `late` is kept
  // so that the registration is not dropped.
  auto late = ctx.onCancel([&] { ++called; });
  EXPECT_EQ(called, 1);  // already cancelled: runs at once
}

TEST(Slots, WaitEndsWithTheContextAndFreedSlotsAreReused) {
  Slots slots(1);
  auto first = slots.acquire(Context::background());
  ASSERT_TRUE(first);
  EXPECT_FALSE(slots.tryAcquire());

  auto ctx = Context::withCancel(Context::background());
  // This thread cancels from outside after 20 ms, while the acquire below is still blocked waiting
  // for the one slot.
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  EXPECT_FALSE(slots.acquire(ctx));  // cancelled while waiting
  canceller.join();
  EXPECT_FALSE(slots.acquire(Context::withTimeout(Context::background(), 10ms)));

  // Assigning an empty Lease releases the slot `first` held, so the next acquire succeeds without
  // waiting.
  first = Slots::Lease();
  EXPECT_TRUE(slots.acquire(Context::background()));
}

}  // namespace
}  // namespace zz
