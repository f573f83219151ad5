// TODO(host helper): the real host assembly.
#include <unistd.h>

#include "host/run.h"
#include "pc/machine.h"
#include "services/frame/frame.h"

namespace host {
namespace {
// Runs the program on a virtual PC whose clock never waits and whose display drops its events. The
// arguments form the command tail, bytes for handle 1 go to standard output, and the program's
// exit code is returned.
struct NullClock : pc::Clock {
  void advance_to(uint64_t) override {}
};
struct NullDisplay : pc::DisplaySink {
  void display_event(const pc::DisplayEvent&) override {}
};
struct StdoutHandles : pc::Handles {
  uint16_t device_info(uint16_t) override { return 0; }
  pc::WriteResult write_byte(uint16_t handle, uint8_t b, uint64_t) override {
    if (handle == 1 && ::write(1, &b, 1) == 1) return {};
    // Any other handle, or a write that fails or is interrupted, loses the byte without a retry.
    return {pc::WriteResult::Outcome::lost};
  }
};
struct NoKeyboard : pc::Keyboard {
  void flush() override {}
  uint8_t wait_key() override { return 13; }
};
}  // namespace

int run(int argc, char** argv) { return run(argc, argv, nullptr); }

int run(int argc, char** argv, const std::function<void(pc::Machine&)>& prepare) {
  pc::Config config;
  for (int i = 1; i < argc; ++i) {
    // Blanks go only between arguments; with none, the tail stays empty.
    if (i > 1) config.command_tail += ' ';
    config.command_tail += argv[i];
  }
  NullClock clock;
  NullDisplay display;
  StdoutHandles handles;
  NoKeyboard keyboard;
  pc::Machine m(config, pc::HostPorts{clock, display, handles, keyboard});
  // Runs before the program starts; an empty function is skipped.
  if (prepare) prepare(m);
  return m.run(&start_program).exit_code;
}
}  // namespace host
