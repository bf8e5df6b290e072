/*
 * Tests the thread primitives. TEvent wakes one waiter per fire and resets when a wait returns it.
 * TGateEvent stays set until Reset. TCriticalSection with TLockGuard is recursive and is left as
 * guards end. A started TSimpleThread signals its end through a descriptor.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>

#include "foundation/threads.h"

namespace talvine {
namespace {

TEST(EventTest, ZeroTimeoutReturnsAtOnceWhenNothingIsSignalled) {
  TEvent a, b;
  TEvent* events[] = {&a, &b};
  // Wait returns the index of a signalled event, or -1 once the timeout passes; 0 only looks.
  EXPECT_EQ(TEvent::Wait(events, 2, 0), -1);
}

TEST(EventTest, WaitReturnsTheSignalledIndexAndResets) {
  TEvent a, b;
  TEvent* events[] = {&a, &b};
  b.Fire();
  b.Fire();  // a second fire before the wait does not count twice
  EXPECT_EQ(TEvent::Wait(events, 2, 1000), 1);
  // The two fires collapsed into one, and the first wait reset b.
  EXPECT_EQ(TEvent::Wait(events, 2, 0), -1);
}

TEST(EventTest, WakesAWaiterOnAnotherThread) {
  TEvent e;
  std::thread t([&] { e.Fire(); });
  EXPECT_EQ(e.Wait(-1), 0);
  t.join();
}

TEST(EventTest, OneFireReleasesOneOfTwoWaiters) {
  TEvent e;
  std::atomic<int> woke{0};
  auto waiter = [&] {
    if (e.Wait(300) == 0) ++woke;
  };
  std::thread t1(waiter), t2(waiter);
  e.Fire();
  t1.join();
  t2.join();
  // Only one wait returns 0, even if Fire comes before either thread waits; the other runs out its
  // timeout.
  EXPECT_EQ(woke.load(), 1);
}

TEST(GateEventTest, StaysSignalledUntilReset) {
  TGateEvent gate(false);
  EXPECT_FALSE(gate.Wait(0));
  gate.Set();
  EXPECT_TRUE(gate.Wait(0));
  EXPECT_TRUE(gate.Wait(0));
  gate.Reset();
  EXPECT_FALSE(gate.IsSet());
}

TEST(LockTest, IsRecursiveAndLeftWhenAnExceptionPasses) {
  TCriticalSection section;
  try {
    TLockGuard outer(section);
    TLockGuard inner(section);  // the owner may enter again
    EXPECT_TRUE(section.locked);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // Both guards let go while the exception unwinds, so the thread below can take the section.
  EXPECT_FALSE(section.locked);
  std::atomic<bool> taken{false};
  std::thread t([&] {
    TLockGuard g(section);
    taken = true;
  });
  t.join();
  EXPECT_TRUE(taken.load());
}

TEST(LockTest, ReleasedGuardDoesNothingAtScopeEnd) {
  TCriticalSection section;
  {
    TLockGuard g(section);
    g.Release();
    std::thread t([&] { TLockGuard other(section); });
    t.join();
  }
  // After Release, the guard's end leaves the section as it is.
  EXPECT_FALSE(section.locked);
}

struct Counter : TSimpleThread {
  std::atomic<int>* runs;
  explicit Counter(std::atomic<int>* r) : runs(r) {}
  int Run() override {
    ++*runs;
    return 0;
  }
};

TEST(ThreadTest, RunsOnceAndSignalsItsEnd) {
  std::atomic<int> runs{0};
  auto* thread = new Counter(&runs);
  thread->Start();
  pollfd p{thread->EndHandle(), POLLIN, 0};
  // poll reports the end handle readable once Run has returned.
  ASSERT_EQ(poll(&p, 1, 60000), 1);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(thread->HasEnded());
  delete thread;  // after the end: closes its handle once
}

TEST(ThreadTest, NeverStartedThreadDestroysCleanly) {
  std::atomic<int> runs{0};
  Counter thread(&runs);
  EXPECT_EQ(thread.EndHandle(), -1);
  EXPECT_FALSE(thread.IsRunning());
}

}  // namespace
}  // namespace talvine
