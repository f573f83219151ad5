// DOS: character output, keyboard flush and wait, disk reset, extended error, and the raising
// of critical errors.
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {

// Where DOS keeps the header of the device that failed, for the handler to read at BP:SI.
constexpr FarPtr kFailedDeviceHeader{0x0070, 0x0180};
constexpr uint16_t kBlockDeviceAttribute = 0x0000;
constexpr uint16_t kCharacterDeviceBit = 0x8000;

// INT 24h AH: bit 0 a write, bits 1-2 the area (3: file data), bits 3-5 the answers allowed
// (DOS 3 on: fail, retry, ignore), bit 7 not a disk.
constexpr uint8_t kWriting = 0x01;
constexpr uint8_t kDataArea = 0x06;
constexpr uint8_t kAnswersAllowed = 0x38;
constexpr uint8_t kNotDisk = 0x80;

enum Answer : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

}  // namespace

void Dos::direct_console_io(Regs& r) {
  if (r.dl() == 0xFF) {
    // Input: the keyboard offers only a waiting read, so no key is ever found ready here.
    r.ax.set_lo(0);
    return;
  }
  output_byte(1, r.dl());
  r.ax.set_lo(r.dl());
}

void Dos::flush_and_read(Regs& r) {
  m_.host.keyboard.flush();
  switch (r.al()) {
    case 0x01: {
      uint8_t key = m_.host.keyboard.wait_key();
      output_byte(1, key);
      r.ax.set_lo(key);
      break;
    }
    case 0x06:
      direct_console_io(r);
      break;
    case 0x07:
    case 0x08:
      r.ax.set_lo(m_.host.keyboard.wait_key());
      break;
    default:
      break;  // only the flush
  }
}

// DOS writes out its buffers. It keeps none: every byte went to the host when it was written.
void Dos::disk_reset(Regs&) {}

void Dos::get_extended_error(Regs& r) {
  if (config_.major < 3) {
    r.ax.x = dos_error::kInvalidFunction;
    r.carry = true;
    return;
  }
  r.ax.x = extended_error;
}

bool Dos::critical_error(const WriteResult& failure) {
  extended_error = failure.extended_error ? failure.extended_error
                                          : static_cast<uint16_t>(0x13 + failure.dos_error);

  uint16_t attribute = failure.disk ? kBlockDeviceAttribute : failure.device_attribute;
  uint32_t h = kFailedDeviceHeader.linear();
  m_.memory.write16(h + 0, 0xFFFF);  // the last of the chain
  m_.memory.write16(h + 2, 0xFFFF);
  m_.memory.write16(h + 4, attribute);
  m_.memory.write16(h + 6, 0);
  m_.memory.write16(h + 8, 0);
  // A character device's header ends in its name, a block device's in its count of units.
  const char* name = (attribute & kCharacterDeviceBit) ? "STDOUT  " : "\x01       ";
  for (uint32_t i = 0; i < 8; ++i) m_.memory.write8(h + 10 + i, static_cast<uint8_t>(name[i]));

  Regs r;
  uint8_t ah = kWriting;
  if (failure.disk) ah |= kDataArea;
  else ah |= kNotDisk;
  if (config_.major >= 3) ah |= kAnswersAllowed;
  r.ax.set_hi(ah);
  // The only handle written here is standard output; a file's drive is in its device word.
  r.ax.set_lo(failure.disk ? static_cast<uint8_t>(m_.host.handles.device_info(1) & 0x3F) : 0);
  r.di = failure.dos_error;
  r.bp = kFailedDeviceHeader.segment;
  r.si = kFailedDeviceHeader.offset;
  m_.software_interrupt(0x24, r);

  // A handler that does not come back has left the call for good; this is one that did.
  switch (r.al()) {
    case kRetry: return true;
    case kAbort: throw ProcessExit{0, false};
    case kIgnore:
    case kFail:
    default: return false;
  }
}

}  // namespace pc
