/*
 * Holds the armed descriptor in one atomic; the fault callback and disarming each swap in -1, so
 * whichever comes first leaves the other nothing to use.
 */
#include "host/speaker/pc_speaker_last_resort.h"
#include "host/speaker/pc_speaker_tone.h"

#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "host/signals/last_resort.h"

namespace host::sound {
namespace {

std::atomic<int> g_fd{-1};
std::optional<signals::LastResort> g_resort;

void tone_off(const void*) {
  const int fd = g_fd.exchange(-1);
  if (fd < 0) return;
  // Only calls that are safe in a handler: the clock, one write.
  const input_event off = tone_event(0);
  const ssize_t written = write(fd, &off, sizeof off);
  (void)written;
}

}  // namespace

void arm_tone_off_on_fault(int fd) {
  g_fd = fd;
  // Comes after the store, so a fault finds the descriptor as soon as the callback is registered.
  if (!g_resort) g_resort.emplace(&tone_off, nullptr);
}

void disarm_tone_off_on_fault(int fd) {
  int expected = fd;
  // Clears only its own descriptor: if 5 was armed and then 7, disarming 5 leaves 7 armed and the
  // registration in place.
  g_fd.compare_exchange_strong(expected, -1);
  if (g_fd < 0) g_resort.reset();
}

}  // namespace host::sound
