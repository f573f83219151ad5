// A 16-bit mono WAV file, written as fast as it is rendered. The path is opened as a shell
// redirect would open it: a FIFO waits for its reader, but signals are heard meanwhile. The
// header is ours to write: a file gets its sizes written back at the end; a pipe or FIFO keeps
// the streamed form, "to the end of the data". A library for it would cost the run more to load
// than the whole rendering.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host/time/os_time.h"
#include "host/sink/shown_name.h"
#include "host/sink/sound_sink.h"

namespace host::sound {
namespace {

constexpr size_t kHeaderBytes = 44;
// Sizes unknown (a stream), or too large for the header's fields.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

struct Wav {
  OsTime* time = nullptr;
  std::string path;
  int fd = -1;
  int error = 0;  // errno of the write that failed
  bool seekable = false;  // a file, whose sizes can be written back
  uint32_t rate = 0;
  uint64_t data_bytes = 0;
  bool failed = false;
};

bool write_all(OsTime& time, int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A reader may keep a stream waiting as long as it likes. Nothing a signal's hooks do
        // reaches a file (a stop silences devices only), so a signal is acted on here.
        time.wait_acting(fd, POLLOUT, kNoDeadline);
        continue;
      }
      return false;
    }
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

void put_le(unsigned char* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void fill_header(unsigned char* h, uint32_t rate, uint64_t data_bytes, bool known) {
  const bool fits = known && data_bytes <= kUnknownSize - (kHeaderBytes - 8);
  std::memset(h, 0, kHeaderBytes);
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, fits ? static_cast<uint32_t>(data_bytes + kHeaderBytes - 8) : kUnknownSize, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);  // PCM
  put_le(h + 22, 1, 2);  // mono
  put_le(h + 24, rate, 4);
  put_le(h + 28, rate * 2, 4);
  put_le(h + 32, 2, 2);
  put_le(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, fits ? static_cast<uint32_t>(data_bytes) : kUnknownSize, 4);
}

bool wav_write(void* p, const int16_t* samples, size_t n) {
  auto* w = static_cast<Wav*>(p);
  if (w->failed) return false;
  w->data_bytes += 2 * n;
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    if (!write_all(*w->time, w->fd, samples, 2 * n)) {
      w->failed = true;
      w->error = errno;
    }
    return !w->failed;
  }
  unsigned char buf[8192];
  while (n > 0 && !w->failed) {
    size_t k = n < sizeof buf / 2 ? n : sizeof buf / 2;
    for (size_t i = 0; i < k; ++i) put_le(buf + 2 * i, static_cast<uint16_t>(samples[i]), 2);
    if (!write_all(*w->time, w->fd, buf, 2 * k)) {
      w->failed = true;
      w->error = errno;
    }
    samples += k;
    n -= k;
  }
  return !w->failed;
}

int64_t wav_pending(void* p) { return static_cast<Wav*>(p)->failed ? -1 : 0; }
void wav_drop(void*) {}

std::string wav_error(void* p) {
  const auto* w = static_cast<Wav*>(p);
  if (!w->failed) return {};
  return "cannot write " + shown_name(w->path) + ": " + std::strerror(w->error);
}

bool wav_close(void* p) {
  auto* w = static_cast<Wav*>(p);
  bool ok = !w->failed;
  if (ok && w->seekable) {
    unsigned char h[kHeaderBytes];
    fill_header(h, w->rate, w->data_bytes, true);
    for (;;) {
      const ssize_t done = pwrite(w->fd, h, sizeof h, 0);
      if (done < 0 && errno == EINTR) continue;
      ok = done == static_cast<ssize_t>(sizeof h);
      break;
    }
  }
  if (::close(w->fd) != 0) ok = false;
  delete w;
  return ok;
}

// A FIFO that nobody reads yet: its open blocks, where no signal the program waits for gets in.
// A thread of its own does the open; the program waits for its answer in the signal-aware wait,
// and a signal that ends the program ends the thread with it.
int open_when_read(const std::string& path, OsTime& time) {
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return -1;
  std::thread opener([&path, in = answer[1]] {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    const int result = fd >= 0 ? fd : -errno;
    ssize_t ignored = ::write(in, &result, sizeof result);  // a pipe takes a few bytes at once
    (void)ignored;
  });
  // Before the run: no hook has a sound to reach yet, so a signal is acted on here.
  while ((time.wait_acting(answer[0], POLLIN, kNoDeadline) & (POLLIN | POLLHUP)) == 0) {
  }
  opener.join();
  int result = -EIO;
  ssize_t got;
  do got = ::read(answer[0], &result, sizeof result);
  while (got < 0 && errno == EINTR);
  ::close(answer[0]);
  ::close(answer[1]);
  if (result < 0) {
    errno = -result;
    return -1;
  }
  return result;
}

}  // namespace

bool open_wav_sink(const std::string& path, uint32_t rate, SoundSink& sink, std::string& why,
                   OsTime& time) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ENXIO) fd = open_when_read(path, time);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  auto* w = new Wav;
  w->time = &time;
  w->path = path;
  w->fd = fd;
  w->rate = rate;
  struct stat st{};
  w->seekable = fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) &&
                lseek(fd, 0, SEEK_CUR) >= 0;
  // A stream must not hold the program up unseen: its writes wait in the signal-aware sleep.
  const int flags = w->seekable ? 0 : fcntl(fd, F_GETFL);
  unsigned char h[kHeaderBytes];
  fill_header(h, rate, 0, false);
  if (flags < 0 || (!w->seekable && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ||
      !write_all(time, fd, h, sizeof h)) {
    why = std::strerror(errno);
    ::close(fd);
    delete w;
    return false;
  }
  sink = {.name = "wav", .state = w, .rate_samples = rate, .real_time = false,
          .write = wav_write, .pending = wav_pending, .drop = wav_drop, .close = wav_close,
          .error = wav_error};
  return true;
}

}  // namespace host::sound
