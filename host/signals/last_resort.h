#pragma once
// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), the process's own or
// sent to it, cannot wait for the normal flow: whatever must not outlive the process (a tone a
// device holds by itself, the terminal's settings) is put right in the handler, by actions that
// make only async-signal-safe calls. The handler then hands the signal back to whoever had it
// before (the default, or a sanitizer's handler), so that the process ends as it would have.
#include <atomic>
#include <cstddef>
#include <string_view>

namespace host::signals {

using LastAction = void (*)(const void* context);

// The action is run on the first fault, at most once, while the object lives. Made and
// destroyed in the normal flow only.
class LastResort {
 public:
  LastResort(LastAction action, const void* context);
  ~LastResort();
  LastResort(const LastResort&) = delete;
  LastResort& operator=(const LastResort&) = delete;

 private:
  int slot_;
};

// Writes to fd, on a fault, the bytes set last: what a way out would write there (a line ended,
// the cursor shown). One write, without waiting: a terminal that takes nothing gets nothing.
class LastWrite {
 public:
  static constexpr size_t kCapacity = 64;
  explicit LastWrite(int fd);
  // Longer than kCapacity: only the start.
  void set(std::string_view bytes);
  // What a fault would write now.
  std::string_view bytes() const {
    const Bytes& b = bytes_[current_.load(std::memory_order_acquire)];
    return {b.data, b.size};
  }

 private:
  static void write_out(const void* self);

  struct Bytes {
    char data[kCapacity];
    size_t size = 0;
  };
  int fd_;
  // One is read by the handler while the other is filled.
  Bytes bytes_[2];
  std::atomic<int> current_{0};
  LastResort resort_;
};

bool is_fault(int sig);

}  // namespace host::signals
