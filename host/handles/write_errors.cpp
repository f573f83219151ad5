// What each error of a write(2) on standard output means to the program, in the terms of a DOS
// device: some failures only lose the byte (DOS reports fewer bytes written and output goes on),
// others are critical errors that DOS hands to the program's vector 24h handler. The table is
// docs/write-errors.md; keep the two in step.
#include "host/handles/write_errors.h"

#include <cerrno>
#include <cstdint>

namespace host {

namespace {

using Kind = WriteErrorAction::Kind;

// DOS critical error codes (DI low byte of INT 24h).
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kGeneralFailure = 0x0C;

// DOS 3's extended error for a file that someone else holds.
constexpr uint16_t kSharingViolation = 0x20;

struct Row {
  int err;
  Kind kind;
  uint8_t dos_error = 0;
  uint16_t extended_error = 0;
};

constexpr Row kTable[] = {
    // The call was cut short or the output is full for now: nothing failed.
    {EINTR, Kind::retry},
    {EAGAIN, Kind::wait_writable},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, Kind::wait_writable},
#endif
    // No room, as on a full disk: the byte is lost.
    {ENOSPC, Kind::lose_byte},
    {EDQUOT, Kind::lose_byte},
    {EFBIG, Kind::lose_byte},
    // Not open for writing: DOS fails such a write with an error code, no critical error.
    {EBADF, Kind::lose_byte},
    // A read-only file system is a write-protected disk.
    {EROFS, Kind::critical, kWriteProtected},
    // Refused by the file's owner or a lock: DOS 3 says sharing violation.
    {EACCES, Kind::critical, kGeneralFailure, kSharingViolation},
    {EPERM, Kind::critical, kGeneralFailure, kSharingViolation},
    // The device is gone.
    {ENXIO, Kind::critical, kUnknownUnit},
    {ENODEV, Kind::critical, kUnknownUnit},
    {ETIMEDOUT, Kind::critical, kNotReady},
    // Nobody reads any more: the device takes no more data.
    {EPIPE, Kind::critical, kWriteFault},
    {ECONNRESET, Kind::critical, kWriteFault},
    {ENOTCONN, Kind::critical, kWriteFault},
    {EIO, Kind::critical, kGeneralFailure},
};

}  // namespace

WriteErrorAction classify_write_error(int err, bool is_character_device) {
  Row row{err, Kind::critical, kGeneralFailure};  // anything else
  for (const Row& r : kTable) {
    if (r.err == err) {
      row = r;
      break;
    }
  }
  WriteErrorAction a;
  a.kind = row.kind;
  if (row.kind == Kind::lose_byte) a.result.outcome = pc::WriteResult::Outcome::lost;
  if (row.kind != Kind::critical) return a;
  a.result.outcome = pc::WriteResult::Outcome::critical;
  a.result.dos_error = row.dos_error;
  a.result.extended_error = row.extended_error;
  a.result.disk = !is_character_device;
  a.result.device_attribute = is_character_device ? 0x8000 : 0x0000;
  return a;
}

}  // namespace host
