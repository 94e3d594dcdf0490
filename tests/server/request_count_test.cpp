#include "server/request_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zz::http {
namespace {

TEST(RequestCount, CountsWhatTheHandlerIsHandedBetweenCalls) {
  RequestCount count;
  std::atomic<int> inner = 0;  // the handler runs on several threads below
  Handler handler = count.counting([&inner](Request&) {
    ++inner;
    return Response{};
  });
  EXPECT_TRUE(count.atMostSinceLastCall(0));

  Request req;
  for (int i = 0; i < 3; ++i) handler(req);
  EXPECT_EQ(inner.load(), 3);
  EXPECT_FALSE(count.atMostSinceLastCall(2));
  // Counted from the previous call on.
  EXPECT_TRUE(count.atMostSinceLastCall(0));
  handler(req);
  EXPECT_TRUE(count.atMostSinceLastCall(1));

  // Connection threads count at once; none is lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&handler] {
      Request r;
      for (int i = 0; i < 1000; ++i) handler(r);
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(count.atMostSinceLastCall(3999));
  handler(req);
  EXPECT_TRUE(count.atMostSinceLastCall(1));
}

}  // namespace
}  // namespace zz::http
