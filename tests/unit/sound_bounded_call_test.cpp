// A library call that may never come back is waited for only so long, and what it was given
// stays valid for it when it does come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "host/alsa/bounded_call.h"

namespace {

using host::sound::call_within;
using host::sound::system_time;
using Clock = std::chrono::steady_clock;

TEST(BoundedCall, ACallThatReturnsGivesItsResult) {
  int result = 0;
  EXPECT_TRUE(call_within(system_time(), 1000000000, [] { return -32; }, result));
  EXPECT_EQ(result, -32);
}

TEST(BoundedCall, ACallThatDoesNotReturnIsLeftAfterTheLimit) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  int result = 7;
  const auto t0 = Clock::now();
  // Blocked in a read, as a library blocks waiting on a server that is stopped.
  EXPECT_FALSE(call_within(system_time(), 100000000, [fd = gate[0], finished] {
    char c;
    const ssize_t n = read(fd, &c, 1);
    finished->store(true);
    return static_cast<int>(n);
  }, result));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(900));
  EXPECT_EQ(result, 7);  // untouched
  EXPECT_FALSE(finished->load());
  // Once the wait is over it may still come back; nothing it shares with the caller is gone.
  ASSERT_EQ(write(gate[1], "x", 1), 1);
  for (int i = 0; i < 200 && !finished->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(finished->load());
  close(gate[0]);
  close(gate[1]);
}

// A signal ends the wait for the call's answer: while a device is opened it is acted on at once
// (nothing can reach the device yet); in any other call it is left for the caller's loop, and the
// wait goes on for the answer.
TEST(BoundedCall, ASignalMeanwhileIsActedOnOnlyWhereNoHookCanReachTheDevice) {
  struct SignalledTime : host::sound::OsTime {
    int waits = 0, checks = 0;
    uint64_t now_ns() override { return system_time().now_ns(); }
    int wait(int fd, short events, uint64_t deadline) override {
      if (++waits == 1) return host::sound::kInterrupted;
      return system_time().wait(fd, events, deadline);
    }
    int wait_unacted(pollfd*, nfds_t, uint64_t) override { return 0; }
    void check() override { ++checks; }
  };
  for (const auto meanwhile : {host::sound::Meanwhile::act, host::sound::Meanwhile::leave}) {
    const bool act = meanwhile == host::sound::Meanwhile::act;
    SCOPED_TRACE(act ? "acted on" : "left");
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    SignalledTime time;
    int result = 0;
    std::thread opener([fd = gate[1]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(write(fd, "x", 1), 1);
    });
    EXPECT_TRUE(call_within(time, 5000000000, [fd = gate[0]] {
      char c;
      return static_cast<int>(read(fd, &c, 1));
    }, result, meanwhile));
    opener.join();
    EXPECT_EQ(result, 1) << "the answer is waited for after the signal";
    EXPECT_GE(time.waits, 2);
    EXPECT_EQ(time.checks, act ? 1 : 0);
    close(gate[0]);
    close(gate[1]);
  }
}

}  // namespace
