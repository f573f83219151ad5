#pragma once
// The narrow interfaces through which anything leaves or enters the virtual PC. The PC itself has
// no I/O: it never prints, plays or sleeps. Each event carries the virtual time at which it
// happened, in timer input clocks (1193180 per second).
#include <cstdint>

namespace pc {

constexpr uint64_t kClocksPerSecond = 1193180;

// What the display hardware and BIOS did. Rows and columns count from 0, as the BIOS does.
struct DisplayEvent {
  enum class Kind {
    cell,             // a character cell was stored in display memory
    cursor_position,  // INT 10h function 02h
    cursor_shape,     // INT 10h function 01h
    scroll_up,        // INT 10h function 06h
    mode_set,         // INT 10h function 00h: the screen is cleared
    page_select,      // INT 10h function 05h
  };
  Kind kind = Kind::cell;
  uint64_t time_clocks = 0;
  uint8_t page = 0;
  uint8_t row = 0, col = 0;        // cell, cursor_position; scroll_up: top-left corner
  uint8_t bottom = 0, right = 0;   // scroll_up: bottom-right corner
  uint8_t lines = 0;               // scroll_up: rows moved, 0 = clear the window
  uint8_t character = 0;           // cell: code page 437 code
  uint8_t attribute = 0;           // cell, scroll_up: attribute
  uint16_t shape = 0;              // cursor_shape: start line high byte, end line low byte
  uint8_t mode = 0, columns = 0, rows = 0;  // mode_set
};

class DisplaySink {
 public:
  virtual ~DisplaySink() = default;
  virtual void display_event(const DisplayEvent& event) = 0;
};

// DOS device information word bits (INT 21h function 44h, AL = 00h).
namespace device_info {
constexpr uint16_t kConsoleInput = 0x0001;
constexpr uint16_t kConsoleOutput = 0x0002;
constexpr uint16_t kNullDevice = 0x0004;
constexpr uint16_t kCharacterDevice = 0x0080;
}  // namespace device_info

// The outcome of writing one byte to a handle that is not the console.
struct WriteResult {
  enum class Outcome {
    written,   // the byte is out
    lost,      // not written (no space); DOS reports fewer bytes written and goes on
    critical,  // DOS raises a critical error (INT 24h) with the fields below
  };
  Outcome outcome = Outcome::written;
  uint8_t dos_error = 0;       // critical: the DOS critical error code (DI low byte), 0 to 0Ch
  bool disk = false;           // critical: a disk failure (AH bit 7 clear) rather than a device
  uint16_t device_attribute = 0x8000;  // critical on a device: its header's attribute word
  uint16_t extended_error = 0;  // critical: what function 59h reports; 0 = 13h + dos_error
};

// The process's files by DOS handle: 0 standard input, 1 standard output.
class Handles {
 public:
  virtual ~Handles() = default;
  virtual uint16_t device_info(uint16_t handle) = 0;
  virtual WriteResult write_byte(uint16_t handle, uint8_t byte, uint64_t time_clocks) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Drop keys typed ahead.
  virtual void flush() = 0;
  // Wait for one key and return its code. The host makes everything written so far visible first.
  virtual uint8_t wait_key() = 0;
};

// What the PC speaker's cone does from a moment on, until the next change: a steady level, or
// channel 2's square wave. Levels are +1 (driven high), -1 (driven low) and 0 (data bit clear: the
// cone at rest). Rest is taken as the midpoint so that switching the speaker on under an inaudible
// carrier does not click.
struct SpeakerSegment {
  uint64_t start_clocks = 0;      // in force from here until the next segment starts
  int8_t start_level = 0;         // -1, 0 or +1
  uint32_t first_half_clocks = 0; // 0: start_level holds for the whole segment
  // After the first half-cycle the output alternates: high halves of high_clocks, low halves of
  // low_clocks, beginning with the opposite of start_level.
  uint32_t high_clocks = 0;
  uint32_t low_clocks = 0;

  bool constant() const { return first_half_clocks == 0; }
  friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

// One change of what the speaker does, at the timer clock it happens. The PC reports one each time
// the cone's output changes, and none otherwise; what the cone does follows from the fields.
struct SpeakerChange {
  uint64_t time_clocks = 0;
  bool gate = false;      // port 61h bit 0: channel 2 counts
  bool data = false;      // port 61h bit 1: the cone follows channel 2
  uint8_t mode = 3;       // channel 2's mode (3: square wave)
  uint32_t divisor = 0;   // channel 2's count, 1 to 65536; 0 while it waits for one
  SpeakerSegment output;  // what the cone does from time_clocks on

  friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void speaker_changed(const SpeakerChange& change) = 0;
};

// The passing of virtual time. The PC calls it whenever its time moves on; a real-time host holds
// the guest here while virtual time is as far ahead of the real clock as it allows.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void advance_to(uint64_t time_clocks) = 0;
};

}  // namespace pc
