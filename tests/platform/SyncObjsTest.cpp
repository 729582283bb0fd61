/*
 * Checks an event's two reset modes and a critical section's re-entry, using zero timeouts to poll
 * without blocking and joining helper threads before their results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/SyncObjs.h"

namespace nx {
namespace {

TEST(TEvent, ManualResetStaysSignalled) {
  TEvent e(true, false);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  e.ResetEvent();
  EXPECT_EQ(e.WaitFor(1), wrTimeout);
  TEvent initially(true, true);
  EXPECT_EQ(initially.WaitFor(0), wrSignaled);
}

TEST(TEvent, AutoResetReleasesOneWait) {
  TEvent e(false, true);
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
}

TEST(TEvent, WakesWaitersOnOtherThreads) {
  TEvent e(true, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (e.WaitFor(INFINITE) == wrSignaled) ++woke;
    });
  // Some threads may not be waiting yet. The manual-reset event stays signalled, so late ones pass
  // too; with auto-reset only one would wake and join would hang.
  e.SetEvent();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woke.load(), 4);
}

TEST(TCriticalSection, ReentrantForItsOwner) {
  TCriticalSection cs;
  cs.Enter();
  cs.Acquire();  // a second entry by the same thread must not block
  std::atomic<bool> otherGot{true};
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot.load());
  // Two entries need two exits before another thread can get in.
  cs.Release();
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot.load());
}

}  // namespace
}  // namespace nx
