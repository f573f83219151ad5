#pragma once
// DOS handles 0 and 1 on the process's standard input and output. Each byte for standard output
// is one write(2), made when the program writes it, as a DOS write is: the program learns the
// outcome of that byte, there and then.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/settings/text_setting.h"
#include "pc/host_ports.h"

namespace host {

// The DOS device information word for what fd is: a terminal is the console (80D3h);
// /dev/null is the null device and any other character device a plain one (bit 7 set, not
// the console); files, pipes and sockets are files (bit 7 clear).
uint16_t device_info_for_fd(int fd);

// Descriptors 0 to 2 that the process was started without. Each is taken at once by a handle
// that can neither read nor write (O_PATH), so that no file or socket opened later, ours or a
// library's, takes the number and receives what the program meant for standard output. The
// program is then given -1 for it, and sees it closed as before.
struct StandardHandles {
  bool closed[3] = {false, false, false};
  int fd(int n) const { return closed[n] ? -1 : n; }
};
StandardHandles reserve_standard_handles();

// Writes one byte to fd now, as DOS would: retried when interrupted, waited for when the
// descriptor would block. Returns the outcome of a byte that did not go out.
std::optional<pc::WriteResult> write_byte_now(int fd, uint8_t byte);
// The same for the bytes that stand for one byte of the program; nothing to write is success.
std::optional<pc::WriteResult> write_text_now(int fd, std::string_view text);

class PosixHandles : public pc::Handles {
 public:
  // output_fd, input_fd: where handles 1 and 0 go (-1: closed; tests give other descriptors).
  explicit PosixHandles(int output_fd = 1, int input_fd = 0)
      : output_fd_(output_fd), input_fd_(input_fd) {}
  uint16_t device_info(uint16_t handle) override;
  // Not held for the moment its sound is heard: a byte that waited would tell the program of its
  // failure only with a later byte, after more of the message had gone out.
  pc::WriteResult write_byte(uint16_t handle, uint8_t byte, uint64_t time_clocks) override;
  // Standard output in the locale's text (ZINGTAP_TEXT=locale): each byte written as its entry.
  void write_as(const ByteTexts* texts) { texts_ = texts; }

 private:
  int output_fd_;
  int input_fd_;
  std::optional<uint16_t> info_[2];
  const ByteTexts* texts_ = nullptr;  // what each byte becomes, if not itself
};

}  // namespace host
