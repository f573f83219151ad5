#include "host/handles/posix_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "host/signals/signals.h"
#include "host/handles/write_errors.h"

namespace host {
namespace {

constexpr uint16_t kConsole = 0x80D3;  // character device, console input and output, cooked
constexpr uint16_t kFileOnDriveC = 0x0002;
constexpr uint16_t kDeviceWord = 0x8000;  // set in every device word DOS gives (CON 80D3h, NUL 8084h)

bool is_character_device(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

uint16_t device_info_for_fd(int fd) {
  if (isatty(fd)) return kConsole;
  struct stat st{};
  // A closed descriptor is taken as a file, so that its failing writes are reported as such.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return kFileOnDriveC;
  uint16_t info = kDeviceWord | pc::device_info::kCharacterDevice;
  if (major(st.st_rdev) == 1 && minor(st.st_rdev) == 3) info |= pc::device_info::kNullDevice;
  return info;
}

StandardHandles reserve_standard_handles() {
  StandardHandles standard;
  for (int n = 0; n < 3; ++n) {
    if (fcntl(n, F_GETFD) != -1 || errno != EBADF) continue;
    standard.closed[n] = true;
    // The lowest free number is n itself, as long as the lower ones are taken.
    int fd = open("/dev/null", O_PATH | O_CLOEXEC);
    if (fd < 0) fd = open("/", O_PATH | O_CLOEXEC);
    if (fd >= 0 && fd != n) {
      dup3(fd, n, O_CLOEXEC);
      close(fd);
    }
  }
  return standard;
}

std::optional<pc::WriteResult> write_byte_now(int fd, uint8_t byte) {
  return write_text_now(fd, std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

std::optional<pc::WriteResult> write_text_now(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int err = n < 0 ? errno : ENOSPC;  // a write that takes nothing: no room
    WriteErrorAction action = classify_write_error(err, is_character_device(fd));
    switch (action.kind) {
      case WriteErrorAction::Kind::retry:
        continue;
      case WriteErrorAction::Kind::wait_writable:
        signals::wait(fd, POLLOUT, nullptr);
        continue;
      case WriteErrorAction::Kind::lose_byte: {
        pc::WriteResult lost;
        lost.outcome = pc::WriteResult::Outcome::lost;
        return lost;
      }
      case WriteErrorAction::Kind::critical:
        return action.result;
    }
  }
  return std::nullopt;
}

uint16_t PosixHandles::device_info(uint16_t handle) {
  if (handle > 1) return kFileOnDriveC;
  // What a descriptor is does not change while the program runs; DOS asks on every byte.
  std::optional<uint16_t>& info = info_[handle];
  if (!info) info = device_info_for_fd(handle == 1 ? output_fd_ : input_fd_);
  return *info;
}

pc::WriteResult PosixHandles::write_byte(uint16_t handle, uint8_t byte, uint64_t) {
  pc::WriteResult result;
  if (handle != 1) {
    result.outcome = pc::WriteResult::Outcome::lost;
    return result;
  }
  auto failure = texts_ ? write_text_now(output_fd_, (*texts_)[byte]) : write_byte_now(output_fd_, byte);
  if (failure) result = *failure;
  return result;
}

}  // namespace host
