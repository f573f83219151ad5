#include "host/speaker/pc_speaker_device.h"
#include "host/speaker/pc_speaker_tone.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/handles/small_file.h"
#include "host/sink/shown_name.h"
#include "host/time/os_time.h"
#include "host/speaker/pc_speaker_last_resort.h"

namespace host::sound {
namespace {

constexpr const char* kWithoutSound = "; sending without sound";
constexpr const char* kRestWithoutSound = "; sending the rest without sound";

// Standard input, output and error must never end up on the speaker: a descriptor the system
// hands out below 3 (one of them closed at start) is moved above them.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

int open_for_writing(const std::string& path, int extra_flags = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return above_standard(fd);
}

bool has_bit(const unsigned long* bits, unsigned bit) {
  constexpr unsigned kPerLong = 8 * sizeof(unsigned long);
  return (bits[bit / kPerLong] >> (bit % kPerLong)) & 1UL;
}

// An input device that takes tones: event type EV_SND, and SND_TONE among its sounds.
bool takes_tones(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  constexpr size_t kPerLong = 8 * sizeof(unsigned long);
  unsigned long types[EV_CNT / kPerLong + 1] = {};
  unsigned long sounds[SND_CNT / kPerLong + 1] = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !has_bit(types, EV_SND)) return false;
  return ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && has_bit(sounds, SND_TONE);
}

// sysfs tells any user what an input node can do, so a node this user may not open can still be
// named as the PC speaker.
bool sysfs_says_tone(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  std::string node = resolved;
  std::free(resolved);
  node = node.substr(node.rfind('/') + 1);
  std::string text;
  if (read_small_file("/sys/class/input/" + node + "/device/capabilities/snd", 4096, text) !=
      SmallFile::whole)
    return false;
  // Words of hex digits, the lowest bits last.
  const size_t last_end = text.find_last_not_of(" \t\n");
  if (last_end == std::string::npos) return false;
  const size_t begin = text.find_last_of(" \t\n", last_end) + 1;  // npos + 1: from the start
  const std::string last = text.substr(begin, last_end + 1 - begin);
  char* end = nullptr;
  const unsigned long bits = std::strtoul(last.c_str(), &end, 16);
  return *end == '\0' && ((bits >> SND_TONE) & 1UL);
}

bool denied(int err) { return err == EACCES || err == EPERM; }

std::string permission_line(const std::string& path) {
  return "no permission on " + shown_name(path) +
         ": let a udev rule give the PC speaker to your group (see the README), or join the "
         "input group" +
         kWithoutSound;
}

// /dev/input/eventN, in the order of N.
std::vector<std::string> event_nodes(const std::string& dir) {
  std::vector<std::pair<unsigned long, std::string>> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const char* name = e->d_name;
      if (std::strncmp(name, "event", 5) != 0 || name[5] < '0' || name[5] > '9') continue;
      char* end = nullptr;
      const unsigned long n = std::strtoul(name + 5, &end, 10);
      if (*end == '\0') found.emplace_back(n, dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(f.second);
  return paths;
}

bool take(PcSpeakerDevice& device, int fd, PcSpeakerDevice::Kind kind, const std::string& path) {
  device = PcSpeakerDevice{};
  device.fd = fd;
  device.kind = kind;
  device.path = path;
  return true;
}

}  // namespace

InputNodeProbe probe_input_node(const std::string& path) {
  InputNodeProbe r;
  const int fd = open_for_writing(path);
  if (fd < 0) {
    r.error = errno;
    if (denied(r.error)) r.tone = sysfs_says_tone(path);
    return r;
  }
  r.tone = takes_tones(fd);
  if (r.tone) r.fd = fd;
  else ::close(fd);
  return r;
}

bool find_pc_speaker(PcSpeakerDevice& device, std::string& why, const InputPlaces& places,
                     const InputProbe& probe) {
  // The driver's own name for its node, where udev made it.
  const InputNodeProbe own = probe(places.by_path);
  if (own.fd >= 0) return take(device, own.fd, PcSpeakerDevice::Kind::input, places.by_path);
  if (denied(own.error)) {
    why = permission_line(places.by_path);
    return false;
  }
  std::string denied_speaker;
  for (const std::string& path : event_nodes(places.dir)) {
    const InputNodeProbe p = probe(path);
    if (p.fd >= 0) return take(device, p.fd, PcSpeakerDevice::Kind::input, path);
    if (p.tone && denied(p.error) && denied_speaker.empty()) denied_speaker = path;
  }
  why = denied_speaker.empty() ? "no PC speaker found: is the pcspkr module loaded?"
                               : permission_line(denied_speaker);
  return false;
}

bool open_pc_speaker(const std::string& path, PcSpeakerDevice& device, std::string& why) {
  struct stat st{};
  const bool exists = stat(path.c_str(), &st) == 0;
  const bool under_dev = path.rfind("/dev/", 0) == 0;
  int fd = open_for_writing(path, exists || under_dev ? 0 : O_CREAT);
  if (fd < 0) {
    const int err = errno;
    if (exists && S_ISCHR(st.st_mode) && denied(err)) why = permission_line(path);
    else if (err == ENXIO && exists && S_ISFIFO(st.st_mode))
      why = "nobody is reading " + shown_name(path) + kWithoutSound;
    else why = "cannot open " + shown_name(path) + ": " + std::strerror(err) + kWithoutSound;
    return false;
  }
  // The type is asked of what was opened, not of the name, which may have changed since.
  if (fstat(fd, &st) != 0) {
    why = "cannot open " + shown_name(path) + ": " + std::strerror(errno) + kWithoutSound;
    ::close(fd);
    return false;
  }
  if (S_ISCHR(st.st_mode)) {
    if (takes_tones(fd)) return take(device, fd, PcSpeakerDevice::Kind::input, path);
    why = shown_name(path) + " is not a PC speaker (it takes no tones)" + kWithoutSound;
  } else if (S_ISFIFO(st.st_mode)) {
    return take(device, fd, PcSpeakerDevice::Kind::fifo, path);
  } else if (S_ISREG(st.st_mode)) {
    if (ftruncate(fd, 0) == 0) return take(device, fd, PcSpeakerDevice::Kind::file, path);
    why = "cannot write " + shown_name(path) + ": " + std::strerror(errno) + kWithoutSound;
  } else {
    // A disk, for one, must never receive these records.
    why = shown_name(path) + " is not a PC speaker, a FIFO or a file" + kWithoutSound;
  }
  ::close(fd);
  return false;
}

std::string write_failure(const PcSpeakerDevice& device, int err) {
  if (device.kind == PcSpeakerDevice::Kind::input && err == ENODEV)
    return "the PC speaker went away (" + shown_name(device.path) + ": " + std::strerror(err) + ")" +
           kRestWithoutSound;
  if (device.kind == PcSpeakerDevice::Kind::fifo && err == EPIPE)
    return "nobody reads " + shown_name(device.path) + " any more" + kRestWithoutSound;
  return "cannot write to " + shown_name(device.path) + ": " + std::strerror(err) + kRestWithoutSound;
}

ToneSent send_tone(PcSpeakerDevice& device, int32_t hz, bool may_wait, std::string& why,
                   OsTime& time) {
  if (!device.is_open()) return ToneSent::failed;
  const input_event event = tone_event(hz, time.now_ns());
  const char* p = reinterpret_cast<const char*>(&event);
  size_t left = sizeof event;
  while (left > 0) {
    const ssize_t done = ::write(device.fd, p, left);
    if (done >= 0) {
      p += done;
      left -= static_cast<size_t>(done);
      device.bytes_written += static_cast<uint64_t>(done);
      continue;
    }
    if (errno == EINTR) continue;
    // A record is smaller than a pipe's atomic write, so a full FIFO took none of it.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && may_wait) {
      if (time.wait(device.fd, POLLOUT, kNoDeadline) == kInterrupted) return ToneSent::interrupted;
      continue;
    }
    const int err = errno;
    why = write_failure(device, err);
    if (device.kind == PcSpeakerDevice::Kind::file) {
      // What was recorded stays whole records.
      const off_t whole = static_cast<off_t>(device.bytes_written / sizeof event * sizeof event);
      if (ftruncate(device.fd, whole) != 0) {
        // The file already says less than was sent; the line above tells the user.
      }
    }
    close_pc_speaker(device);
    return ToneSent::failed;
  }
  return ToneSent::sent;
}

void close_pc_speaker(PcSpeakerDevice& device) {
  if (device.fd >= 0) {
    disarm_tone_off_on_fault(device.fd);
    ::close(device.fd);
  }
  device.fd = -1;
}

}  // namespace host::sound
