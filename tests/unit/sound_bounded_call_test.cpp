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

}  // namespace
