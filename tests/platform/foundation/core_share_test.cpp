#include "platform/foundation/core_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using foundation::CoreShare;

namespace {

struct Restore {
  int cores = CoreShare::cores();
  ~Restore() { CoreShare::setCores(cores); }
};

}  // namespace

// A piece of work's own core is always granted; further ones only while one is free; a helper
// sees when more are in use than there are.
TEST(CoreShareTest, BorrowsOnlyFreeCoresAndClaimsAlways) {
  Restore restore;
  CoreShare::setCores(2);
  ASSERT_EQ(CoreShare::inUse(), 0);
  CoreShare::Loan own = CoreShare::claim();
  CoreShare::Loan helper = CoreShare::borrow();
  EXPECT_TRUE(own);
  EXPECT_TRUE(helper);
  EXPECT_FALSE(CoreShare::borrow());
  EXPECT_FALSE(CoreShare::overdrawn());
  {
    CoreShare::Loan second = CoreShare::claim();  // a second document starts
    EXPECT_TRUE(second);
    EXPECT_EQ(CoreShare::inUse(), 3);
    EXPECT_TRUE(CoreShare::overdrawn());
    helper.giveBack();  // the first one's helper leaves
    EXPECT_FALSE(CoreShare::overdrawn());
    EXPECT_FALSE(CoreShare::borrow());
  }
  CoreShare::Loan moved = std::move(own);
  EXPECT_FALSE(own);
  EXPECT_EQ(CoreShare::inUse(), 1);
  EXPECT_TRUE(CoreShare::borrow());  // given back at once, as it is not kept
  moved = CoreShare::Loan();
  EXPECT_EQ(CoreShare::inUse(), 0);
  CoreShare::setCores(0);
  EXPECT_EQ(CoreShare::cores(), 1);
}

// Threads borrowing at once never hold more cores than there are.
TEST(CoreShareTest, ThreadsAtOnceNeverHoldMoreThanTheCores) {
  Restore restore;
  CoreShare::setCores(3);
  std::atomic<int> held{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CoreShare::Loan loan = CoreShare::borrow();
        if (!loan) continue;
        const int now = ++held;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --held;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(CoreShare::inUse(), 0);
}
