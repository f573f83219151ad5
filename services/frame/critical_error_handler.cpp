// Vector 24h: a device failed inside a DOS call. The failure becomes the run-time error that
// ends the program, reported at the sender's call whose output failed.
#include "pc/guest.h"
#include "services/frame/frame.h"

namespace {

namespace code {
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownMedia = 0x07;
constexpr uint8_t kOutOfPaper = 0x09;
constexpr uint8_t kWriteFault = 0x0A;
}  // namespace code

namespace error {
constexpr uint16_t kDeviceTimeout = 24;
constexpr uint16_t kDeviceFault = 25;
constexpr uint16_t kOutOfPaper = 27;
constexpr uint16_t kDeviceIoError = 57;
constexpr uint16_t kDeviceUnavailable = 68;
constexpr uint16_t kPermissionDenied = 70;
constexpr uint16_t kDiskNotReady = 71;
constexpr uint16_t kDiskMediaError = 72;
}  // namespace error

constexpr uint8_t kAnswerIgnore = 0;
constexpr uint16_t kSharingViolation = 0x20;
constexpr uint16_t kLockViolation = 0x21;

bool sharing_or_lock_violation() {
  pc::Regs v;
  v.ax.set_hi(0x30);
  pc::int86(0x21, v);
  if (v.al() < 3) return false;  // no extended error before DOS 3
  pc::Regs e;
  e.ax.set_hi(0x59);
  e.bx.x = 0;
  pc::int86(0x21, e);
  return e.ax.x == kSharingViolation || e.ax.x == kLockViolation;
}

void reset_disks() {
  frame_state.resetting_disks = true;
  pc::Regs r;
  r.ax.set_hi(0x0D);
  pc::int86(0x21, r);
  frame_state.resetting_disks = false;
}

// AH bit 7 clear: the failure was on a disk. Set: a character device, unless the header that
// BP:SI points at is a block device's (bit 15 of its attribute word clear), whose FAT failed.
bool disk_failure(const pc::Regs& regs) {
  if (!(regs.ah() & 0x80)) return true;
  uint8_t attribute_high = pc::peekb(regs.bp, static_cast<uint16_t>(regs.si + 5));
  return !(attribute_high & 0x80);
}

uint16_t error_for(const pc::Regs& regs) {
  if (sharing_or_lock_violation()) return error::kPermissionDenied;
  uint8_t c = static_cast<uint8_t>(regs.di & 0xFF);
  switch (c) {
    case code::kWriteProtected:
      reset_disks();
      return error::kPermissionDenied;
    case code::kUnknownUnit: return error::kDeviceUnavailable;
    case code::kOutOfPaper: return error::kOutOfPaper;
    case code::kWriteFault: return error::kDeviceFault;
    default: break;
  }
  bool disk = disk_failure(regs);
  if (disk && c == code::kNotReady) return error::kDiskNotReady;
  if (disk && c == code::kUnknownMedia) return error::kDiskMediaError;
  if (!disk && c == code::kNotReady) return error::kDeviceTimeout;
  return error::kDeviceIoError;
}

}  // namespace

void critical_error_handler(pc::Regs& regs) {
  if (frame_state.resetting_disks) {
    regs.ax.set_lo(kAnswerIgnore);
    return;
  }
  // The report's own output failed: the rest of the report is dropped and the way out goes on.
  if (frame_state.reporting) {
    frame_state.report_given_up = true;
    regs.ax.set_lo(kAnswerIgnore);
    return;
  }
  uint16_t number = error_for(regs);
  // The DOS call is left for good, without the IRET that would have let interrupts in again.
  pc::sti();
  raise_error(number);
}
