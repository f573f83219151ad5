// A 16-bit mono WAV file, written as fast as it is rendered. The path is opened as a shell
// redirect would open it; a pipe or FIFO gets a streamed header, since its sizes cannot be
// written back at the end.
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/signals.h"
#include "host/sound/library.h"
#include "host/sound/sound_sink.h"

namespace host::sound {
namespace {

// The functions of libsndfile that the back-end uses, bound when a file is written.
struct SndfileLib {
  Library lib;
  decltype(&sf_open_fd) open_fd = nullptr;
  decltype(&sf_write_short) write_short = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_strerror) strerror = nullptr;

  bool load(std::string& why) {
    return lib.open("libsndfile.so.1", why) && lib.bind(open_fd, "sf_open_fd", why) &&
           lib.bind(write_short, "sf_write_short", why) && lib.bind(close, "sf_close", why) &&
           lib.bind(strerror, "sf_strerror", why);
  }
};

struct Wav {
  int fd = -1;
  SndfileLib sf;
  SNDFILE* file = nullptr;  // null: streaming to a pipe
  bool failed = false;
};

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        host::signals::wait(fd, POLLOUT, nullptr);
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

// Sizes are unknown on a stream: the largest value says "to the end of the data".
bool write_stream_header(int fd, uint32_t rate) {
  unsigned char h[44] = {};
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, 0xFFFFFFFFu, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);  // PCM
  put_le(h + 22, 1, 2);  // mono
  put_le(h + 24, rate, 4);
  put_le(h + 28, rate * 2, 4);
  put_le(h + 32, 2, 2);
  put_le(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, 0xFFFFFFFFu, 4);
  return write_all(fd, h, sizeof h);
}

bool wav_write(void* p, const int16_t* samples, size_t n) {
  auto* w = static_cast<Wav*>(p);
  if (w->failed) return false;
  if (w->file) {
    if (w->sf.write_short(w->file, samples, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
      w->failed = true;
  } else {
    unsigned char buf[8192];
    while (n > 0 && !w->failed) {
      size_t k = n < sizeof buf / 2 ? n : sizeof buf / 2;
      for (size_t i = 0; i < k; ++i) put_le(buf + 2 * i, static_cast<uint16_t>(samples[i]), 2);
      if (!write_all(w->fd, buf, 2 * k)) w->failed = true;
      samples += k;
      n -= k;
    }
  }
  return !w->failed;
}

int64_t wav_pending(void* p) { return static_cast<Wav*>(p)->failed ? -1 : 0; }
void wav_drop(void*) {}

bool wav_close(void* p) {
  auto* w = static_cast<Wav*>(p);
  bool ok = !w->failed;
  if (w->file) {
    if (w->sf.close(w->file) != 0) ok = false;  // closes the descriptor too
  } else if (::close(w->fd) != 0) {
    ok = false;
  }
  delete w;
  return ok;
}

}  // namespace

bool open_wav_sink(const std::string& path, uint32_t rate, SoundSink& sink, std::string& why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  auto* w = new Wav;
  w->fd = fd;
  struct stat st{};
  bool seekable = fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) &&
                  lseek(fd, 0, SEEK_CUR) >= 0;
  if (seekable) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (w->sf.load(why)) {
      w->file = w->sf.open_fd(fd, SFM_WRITE, &info, SF_TRUE);
      if (!w->file) why = w->sf.strerror(nullptr);
    }
    if (!w->file) {
      ::close(fd);
      delete w;
      return false;
    }
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        !write_stream_header(fd, rate)) {
      why = std::strerror(errno);
      ::close(fd);
      delete w;
      return false;
    }
  }
  sink = SoundSink{};
  sink.name = "wav";
  sink.state = w;
  sink.rate_samples = rate;
  sink.real_time = false;
  sink.write = wav_write;
  sink.pending = wav_pending;
  sink.drop = wav_drop;
  sink.close = wav_close;
  return true;
}

}  // namespace host::sound
