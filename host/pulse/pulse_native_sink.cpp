// PulseAudio, and PipeWire through its PulseAudio server, by the server's native protocol spoken
// here over its local socket. The server's own client library loads a dozen other libraries
// (several megabytes resident) and makes a dozen system calls each time it is called; one
// playback stream needs a socket, a few commands, and a read now and then. Nothing runs between
// the keeper's calls: the server's messages wait in the socket until then.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/pulse/pulse_address.h"
#include "host/time/monotonic.h"
#include "host/keeper/stream_position.h"
#include "host/pulse/pulse_frames.h"
#include "host/pulse/pulse_native_sink.h"
#include "host/pulse/pulse_protocol.h"
#include "host/pulse/pulse_replies.h"
#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

namespace pa = pulse;

// A server that does not answer within this long is taken for dead.
constexpr uint64_t kWaitNs = 2 * kNsPerSecond;
// A local server answers within a millisecond. One slower than this is not let hold the message:
// a measure goes on by the clock until its answer comes, and the stream joins the message when
// the server has made it, at what is due by then.
constexpr uint64_t kPromptNs = 50000000;
// Opening waits this long for the stream, so that the first sound is heard from its start
// whenever the server is only a little slow.
constexpr uint64_t kJoinPromptNs = 150000000;
// Between measures, the stream's position is carried on by the monotonic clock; a sound card's
// own clock parts from it by well under a millisecond in this long.
constexpr uint64_t kMeasureEveryNs = 2 * kNsPerSecond;
// The socket is read at most this often between measures: the keeper asks several times a wake,
// and what the server says (a stream run dry, one killed) can wait that long.
constexpr uint64_t kReadEveryNs = 2000000;
// The protocol version spoken; the server speaks the lower of its own and this.
constexpr uint32_t kVersion = 32;
// The oldest the stream's commands below are written for (servers since 2011 speak it).
constexpr uint32_t kOldestVersion = 21;
constexpr size_t kCookieBytes = 256;
// Audio goes in frames of at most this much, the size the server's memory pool deals in.
constexpr size_t kAudioFrameBytes = 65472;
constexpr uint8_t kFormatS16Native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 3 : 4;
constexpr uint8_t kPositionMono = 0;
constexpr uint32_t kVolumeNormal = 0x10000;


// An answer to a command, by the command's tag.
struct Answer {
  uint32_t tag = 0;
  uint32_t error = 0;          // the server's error code, 0 for a reply
  std::vector<uint8_t> values;  // what follows command and tag
};

struct Native {
  OsTime* time = nullptr;
  int fd = -1;
  uint32_t rate = 0;
  uint32_t version = 0;
  uint32_t channel = 0;
  uint32_t next_tag = 0;
  bool failed = false;
  uint32_t error = 0;         // why, as the server's error code
  std::string detail;         // why, when the code alone would not say it
  std::string absent;         // why no server was reached, for when nothing else reaches one
  pa::FrameReader frames;     // what the server sent, cut into frames
  uint64_t opened_ns = 0;     // since then the stream can have played in real time
  uint64_t sent_samples = 0;  // written on the stream since then
  uint64_t read_ns = 0;       // when the socket was last read

  // A wait for one answer may take a signal whose hooks call in again (a stop drops the stream),
  // so answers are kept by tag for whichever call waits for them.
  std::vector<uint32_t> awaited;
  std::vector<Answer> answers;

  // AUTH, the client's name and the stream go out at once; the stream is there once all three
  // are answered. What is written meanwhile waits here, and what the clock says was due to be
  // heard before the stream joined is never sent.
  uint32_t introduction[3] = {0, 0, 0};
  size_t introduced = 0;      // answers taken, in that order
  uint64_t introduced_ns = 0;
  std::string sink_name;
  bool too_old = false;       // the server speaks a protocol older than the stream's request
  bool joined = false;
  std::vector<int16_t> early;

  // A measure on its way: only one at a time.
  struct Asked {
    bool open = false;
    uint32_t tag = 0;
    uint64_t sent_ns = 0;
    uint64_t sent_samples = 0;  // what the server can have queued by then
    uint64_t flushes = 0;
  } asked;
  // Commands whose answer nobody waits for (a flush, the stream's deletion): only an error counts.
  std::vector<uint32_t> unanswered;

  StreamPosition position;
  bool fresh = false;         // false: measure again before trusting the position
  bool ending = false;        // nothing more to write: measure on every call
  uint64_t flushes = 0;       // a measure that spans one is out of date
  int64_t sink_latency = 0;   // what the server held beyond the stream's queue, in samples
};

bool fail(Native* s, uint32_t error, std::string detail = {}) {
  if (!s->failed) {
    s->failed = true;
    s->error = error;
    s->detail = std::move(detail);
  }
  return false;
}

// A system call of ours failed: it is said with its errno, never as a bare "Internal error".
bool fail_system(Native* s, const char* call) {
  return fail(s, pa::kErrInternal, std::string(call) + ": " + std::strerror(errno));
}

// A server that says what cannot be is broken, however well it speaks otherwise.
bool impossible(Native* s, const char* what) {
  return fail(s, pa::kErrProtocol, std::string("the server sent an impossible ") + what);
}

enum class Signals { acted, left };

// Waits for the socket until the deadline; false once it is past. A signal ends the wait (the
// caller looks again) unless the caller is in the middle of a frame; either way it is acted on
// once the call is back.
bool wait_socket(Native* s, short events, uint64_t deadline, Signals signals) {
  if (s->time->now_ns() >= deadline) return fail(s, pa::kErrTimeout);
  if (signals == Signals::acted) {
    s->time->wait(s->fd, events, deadline);
    return !s->failed;
  }
  for (;;) {
    if (s->time->now_ns() >= deadline) return fail(s, pa::kErrTimeout);
    pollfd p{s->fd, events, 0};
    const int r = s->time->wait_unacted(&p, 1, deadline);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return fail_system(s, "ppoll");
  }
}

void on_command(Native* s, const uint8_t* data, size_t n) {
  pa::ServerCommand c;
  if (!pa::parse_command(data, n, c)) {
    impossible(s, "command");
    return;
  }
  uint32_t channel = 0;
  switch (c.command) {
    case pa::kReply:
    case pa::kError: {
      const auto left = std::find(s->unanswered.begin(), s->unanswered.end(), c.tag);
      if (left != s->unanswered.end()) {
        s->unanswered.erase(left);
        uint32_t code = 0;
        if (c.command == pa::kError) fail(s, pa::parse_error(c.values, c.size, code) ? code : pa::kErrProtocol);
        return;
      }
      if (std::find(s->awaited.begin(), s->awaited.end(), c.tag) == s->awaited.end()) return;
      for (const Answer& a : s->answers)
        if (a.tag == c.tag) return;
      Answer a{c.tag, 0, std::vector<uint8_t>(c.values, c.values + c.size)};
      if (c.command == pa::kError && !pa::parse_error(c.values, c.size, a.error))
        a.error = pa::kErrProtocol;
      s->answers.push_back(std::move(a));
      return;
    }
    case pa::kPlaybackStreamKilled:
    case pa::kUnderflow:
    case pa::kStarted:
    case pa::kPlaybackStreamSuspended:
    case pa::kPlaybackStreamMoved:
    case pa::kPlaybackBufferAttrChanged:
      if (!pa::parse_stream_message(c.values, c.size, channel)) {
        impossible(s, "stream message");
        return;
      }
      if (channel != s->channel) return;  // not about our stream
      if (c.command == pa::kPlaybackStreamKilled) fail(s, pa::kErrKilled);
      else s->fresh = false;  // the position no longer runs as it did
      return;
    default:
      return;  // requests for more: the keeper decides how much to write
  }
}

// Reads what has come in, without waiting, and acts on each whole frame.
bool receive(Native* s) {
  if (s->failed) return false;
  bool ended = false;
  for (;;) {
    uint8_t buf[4096];
    const ssize_t r = recv(s->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      s->frames.add(buf, static_cast<size_t>(r));
      continue;
    }
    if (r == 0) ended = true;
    else if (errno == EINTR) continue;
    else if (errno == ECONNRESET) ended = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_system(s, "recv");
    break;
  }
  pa::Frame f;
  for (pa::FrameStatus st; !s->failed && (st = s->frames.next(f)) != pa::FrameStatus::incomplete;) {
    if (st == pa::FrameStatus::broken) return impossible(s, "frame");
    // Anything but a command (audio, or memory blocks given back) has nothing for us.
    if (f.header.channel == pa::kCommandChannel) on_command(s, f.body, f.header.length);
  }
  if (ended) return fail(s, pa::kErrConnectionTerminated);
  return !s->failed;
}

// Sends all of the pieces, waiting (within the bound) while the socket is full.
bool send_all(Native* s, iovec* pieces, size_t count, const void* creds = nullptr) {
  const uint64_t deadline = s->time->now_ns() + kWaitNs;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  while (count > 0) {
    msghdr m{};
    m.msg_iov = pieces;
    m.msg_iovlen = count;
    if (creds) {
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_CREDENTIALS;
      c->cmsg_len = CMSG_LEN(sizeof(ucred));
      std::memcpy(CMSG_DATA(c), creds, sizeof(ucred));
    }
    const ssize_t r = sendmsg(s->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return fail(s, pa::kErrConnectionTerminated);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_system(s, "sendmsg");
      // The server may be waiting for us to read before it reads on.
      if (!wait_socket(s, POLLOUT | POLLIN, deadline, Signals::left) || !receive(s)) return false;
      continue;
    }
    creds = nullptr;  // they went with the first byte
    auto done = static_cast<size_t>(r);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

bool has_answer(const Native* s, uint32_t tag) {
  return std::any_of(s->answers.begin(), s->answers.end(),
                     [tag](const Answer& a) { return a.tag == tag; });
}

// Takes the answer to tag out of those come in; false while there is none.
bool take_answer(Native* s, uint32_t tag, Answer& out) {
  for (auto it = s->answers.begin(); it != s->answers.end(); ++it) {
    if (it->tag != tag) continue;
    out = std::move(*it);
    s->answers.erase(it);
    s->awaited.erase(std::find(s->awaited.begin(), s->awaited.end(), tag));
    return true;
  }
  return false;
}

bool send_command(Native* s, pa::TagWriter& w, const void* creds = nullptr) {
  const std::vector<uint8_t>& f = w.frame();
  iovec piece{const_cast<uint8_t*>(f.data()), f.size()};
  return send_all(s, &piece, 1, creds);
}

// Sends a command whose answer is taken later, by its tag.
bool ask(Native* s, pa::TagWriter& w, uint32_t tag, const void* creds = nullptr) {
  s->awaited.push_back(tag);
  return send_command(s, w, creds);
}

// Sends a command whose answer counts only if it is an error.
void tell(Native* s, pa::TagWriter& w, uint32_t tag) {
  s->unanswered.push_back(tag);
  send_command(s, w);
}

// Reads what comes in until done() or the deadline; one past it is no failure: the caller goes
// on without what it waited for, and so does one a signal ends: the keeper acts on it once the
// call is back.
template <typename Done>
void wait_until(Native* s, uint64_t deadline, Done done) {
  while (receive(s) && !done() && s->time->now_ns() < deadline)
    if (s->time->wait(s->fd, POLLIN, deadline) == kInterrupted) break;
}

// The introduction's answers, taken in their order as far as they have come.
enum class Joined { waiting, yes, failed };

Joined take_introduction(Native* s) {
  Answer a;
  while (!s->failed && !s->too_old && s->introduced < 3 &&
         take_answer(s, s->introduction[s->introduced], a)) {
    const size_t step = s->introduced++;
    if (a.error != 0) {
      // A name the server cannot take (a control in it, say) is as much no sink of its.
      const bool no_sink = step == 2 && !s->sink_name.empty() &&
                           (a.error == pa::kErrNoEntity || a.error == pa::kErrInvalid);
      fail(s, a.error, no_sink ? "no sink named \"" + shown_name(s->sink_name) + "\"" : "");
      break;
    }
    const uint8_t* v = a.values.data();
    const size_t n = a.values.size();
    uint32_t got = 0;
    if (step == 0) {
      if (!pa::parse_auth_reply(v, n, got)) impossible(s, "answer to AUTH");
      s->version = std::min(kVersion, got);
      s->too_old = s->version < kOldestVersion;
    } else if (step == 1) {
      if (!pa::parse_client_name_reply(v, n)) impossible(s, "answer to SET_CLIENT_NAME");
    } else if (!pa::parse_create_reply(v, n, {kFormatS16Native, 1, s->rate}, got)) {
      impossible(s, "answer to CREATE_PLAYBACK_STREAM");
    } else {
      s->channel = got;
    }
  }
  if (s->failed || s->too_old) return Joined::failed;
  return s->introduced == 3 ? Joined::yes : Joined::waiting;
}

// Sends samples on the stream's channel, in frames of the size the server deals in.
bool send_audio(Native* s, const int16_t* samples, size_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
  size_t left = n * sizeof(int16_t);
  while (left > 0) {
    const size_t part = std::min(left, kAudioFrameBytes);
    pa::FrameHeader h;
    h.length = static_cast<uint32_t>(part);
    h.channel = s->channel;
    uint8_t header[pa::kHeaderBytes];
    pa::put_header(header, h);
    iovec pieces[2] = {{header, sizeof header}, {const_cast<uint8_t*>(bytes), part}};
    if (!send_all(s, pieces, 2)) return false;
    bytes += part;
    left -= part;
  }
  s->sent_samples += n;
  return true;
}

// Samples still to be heard, as of now, from the last measure and what was written since.
int64_t carried(const Native* s, uint64_t now) { return s->position.unheard_at(now); }

// The stream is there. Of what was written meanwhile, it is given what the clock says is still
// to be heard: the rest fell due before the stream could play it.
bool join(Native* s) {
  s->joined = true;
  const auto unheard = static_cast<size_t>(
      std::min<int64_t>(carried(s, s->time->now_ns()), static_cast<int64_t>(s->early.size())));
  const std::vector<int16_t> early = std::move(s->early);
  s->early.clear();
  s->fresh = false;  // the server holds more than our count: what its sink holds
  return send_audio(s, early.data() + early.size() - unheard, unheard);
}

// While the stream is on its way: takes what the server has answered, and joins once it is there.
bool progress(Native* s) {
  if (s->joined) return !s->failed;
  if (!receive(s)) return false;
  switch (take_introduction(s)) {
    case Joined::yes: return join(s);
    case Joined::failed:
      if (s->too_old) fail(s, pa::kErrVersion);
      return false;
    case Joined::waiting: break;
  }
  if (s->time->now_ns() - s->introduced_ns >= kWaitNs) return fail(s, pa::kErrTimeout);
  return true;
}

// Asks the server where the stream is; its answer is taken when it comes, by take_position.
bool ask_position(Native* s) {
  const uint32_t tag = s->next_tag++;
  pa::TagWriter w(pa::kGetPlaybackLatency, tag);
  w.u32(s->channel);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  w.timeval(static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec));
  s->asked = {true, tag, s->time->now_ns(), s->sent_samples, s->flushes};
  return ask(s, w, tag);
}

// When the server took its figures, on our clock. A server on this machine says so by the time
// of day, against the time we sent; a figure outside the round trip (the time of day set
// meanwhile, or a server that does not say) leaves the middle of it, which on a local socket is
// within a fraction of a millisecond whenever the answer comes at once.
uint64_t taken_at(uint64_t sent_ns, uint64_t back_ns, const pa::Latency& l) {
  const uint64_t round_trip_us = (back_ns - sent_ns) / 1000;
  if (l.taken_usec >= l.asked_usec && l.taken_usec - l.asked_usec <= round_trip_us)
    return sent_ns + (l.taken_usec - l.asked_usec) * 1000;
  return sent_ns + (back_ns - sent_ns) / 2;
}

// Takes the answer to the measure on its way, if it has come; false once the sink has failed.
bool take_position(Native* s) {
  if (!s->asked.open) return !s->failed;
  const uint64_t back = s->time->now_ns();
  Answer a;
  if (!take_answer(s, s->asked.tag, a)) {
    if (back - s->asked.sent_ns >= kWaitNs) return fail(s, pa::kErrTimeout);
    return !s->failed;
  }
  const Native::Asked asked = s->asked;
  s->asked.open = false;
  if (a.error != 0) return fail(s, a.error);
  if (s->flushes != asked.flushes) {
    s->fresh = false;  // dropped since it was asked: what the server told is gone
    return true;
  }
  pa::Latency l;
  constexpr int64_t kBytesPerSample = 2;
  if (!pa::parse_latency_reply(a.values.data(), a.values.size(),
                               asked.sent_samples * kBytesPerSample, l))
    return impossible(s, "latency");
  const auto queued = static_cast<int64_t>(l.queued_bytes) / kBytesPerSample;
  s->sink_latency = static_cast<int64_t>(l.sink_usec * s->rate / 1000000);
  const uint64_t at = taken_at(asked.sent_ns, back, l);
  // A stream not yet playing starts at any moment; one that was not when a late answer was
  // given has started since, as far as anyone here can tell.
  const bool running = l.playing || back - asked.sent_ns > kPromptNs;
  int64_t unheard = 0;
  if (queued > 0) {
    // What is queued is heard behind all that the server holds now.
    unheard = queued + s->sink_latency;
    s->position.measure(at, unheard, running);
  } else {
    // Run dry: of what the server holds, ours is what was there before the silence began.
    const uint64_t silent = l.underrun_bytes / kBytesPerSample;
    const auto held = static_cast<uint64_t>(s->sink_latency);
    unheard = static_cast<int64_t>(silent < held ? held - silent : 0);
    s->position.measure(at, unheard);
  }
  // Written after the question: behind all that.
  s->position.wrote(static_cast<int64_t>(s->sent_samples - asked.sent_samples));
  const auto left = static_cast<uint64_t>(unheard);
  const uint64_t heard = asked.sent_samples > left ? asked.sent_samples - left : 0;
  // Held against the longest the server can have played: from before it was asked to open (or
  // flush) the stream to when its answer came back, however late the messages went each way.
  if (!pa::possible_heard(heard, back - s->opened_ns, s->rate)) return impossible(s, "position");
  // A stream not yet playing starts at any moment: measure again on the next call.
  s->fresh = s->position.running();
  return true;
}

// Asks where the stream is and waits a little for the answer; a late one is taken by a later
// call, and the clock carries the position on meanwhile.
bool measure(Native* s) {
  if (!ask_position(s)) return false;
  const uint32_t tag = s->asked.tag;
  wait_until(s, s->time->now_ns() + kPromptNs,
             [s, tag] { return !s->asked.open || s->asked.tag != tag || has_answer(s, tag); });
  return take_position(s);
}

int64_t native_pending(void* p) {
  auto* s = static_cast<Native*>(p);
  const uint64_t now = s->time->now_ns();
  if (!s->joined) {
    if (!progress(s)) return -1;
    if (!s->joined) return carried(s, now);
  } else if (now - s->read_ns >= kReadEveryNs) {
    if (!receive(s)) return -1;
    s->read_ns = now;
  }
  if (!take_position(s)) return -1;
  // An answer just taken can have been given after `now`.
  const uint64_t t = std::max(now, s->position.measured_ns());
  // A server that plays period by period is ahead of the clock's estimate by up to a period at
  // the end; only its own count tells when the last sound is out.
  if (!s->asked.open &&
      (!s->fresh || s->ending || t - s->position.measured_ns() >= kMeasureEveryNs)) {
    if (!measure(s)) return -1;
    return carried(s, s->time->now_ns());
  }
  return carried(s, t);
}

bool native_write(void* p, const int16_t* samples, size_t n) {
  auto* s = static_cast<Native*>(p);
  if (!receive(s) || !progress(s)) return false;
  const uint64_t now = s->time->now_ns();
  s->read_ns = now;
  if (!s->joined) {
    // The stream is on its way: the clock says what would have been heard meanwhile, from the
    // first sound written on.
    const int64_t unheard = carried(s, now);
    if (unheard == 0) s->position.measure(now, 0);
    const size_t keep = std::min(static_cast<size_t>(unheard), s->early.size());
    s->early.erase(s->early.begin(), s->early.end() - static_cast<std::ptrdiff_t>(keep));
    s->early.insert(s->early.end(), samples, samples + n);
    s->position.wrote(static_cast<int64_t>(n));
    return true;
  }
  // Sound written after the stream ran dry plays from now, behind what the server holds by
  // then. The server says when it restarts; this covers a stream our own count saw run out.
  if (carried(s, now) == 0) {
    s->position.measure(now, 0);
    s->fresh = false;
  }
  if (!send_audio(s, samples, n)) return false;
  s->position.wrote(static_cast<int64_t>(n));
  return true;
}

void native_ending(void* p) { static_cast<Native*>(p)->ending = true; }

// The message ended before the server made the stream: whether it ever does is waited for,
// within the bound, so that a server that never does is told of rather than passed over.
bool native_settle(void* p) {
  auto* s = static_cast<Native*>(p);
  if (!s->joined && !s->failed)
    wait_until(s, s->introduced_ns + kWaitNs, [s] { return !progress(s) || s->joined; });
  return progress(s);
}

// The stream is flushed; the server's answer is not waited for, since the commands after it are
// taken in their order anyway.
void native_drop(void* p) {
  auto* s = static_cast<Native*>(p);
  const uint64_t now = s->time->now_ns();
  ++s->flushes;
  // What was flushed was never heard: the count of what can have been starts again.
  s->opened_ns = now;
  s->sent_samples = 0;
  s->position.measure(now, 0);
  s->fresh = false;
  s->early.clear();
  if (!s->joined || s->failed) return;
  const uint32_t tag = s->next_tag++;
  pa::TagWriter w(pa::kFlushPlaybackStream, tag);
  w.u32(s->channel);
  tell(s, w, tag);
}

std::string error_of(const Native* s) {
  return s->detail.empty() ? pa::error_text(s->error) : s->detail;
}

std::string native_error(void* p) {
  const auto* s = static_cast<Native*>(p);
  return s->failed ? error_of(s) : std::string();
}

bool native_close(void* p) {
  auto* s = static_cast<Native*>(p);
  if (s->fd >= 0) {
    if (s->joined && !s->failed) {
      // Ends the stream in order behind what was sent, rather than cutting the connection. Its
      // answer would tell nothing we could act on.
      const uint32_t tag = s->next_tag++;
      pa::TagWriter w(pa::kDeletePlaybackStream, tag);
      w.u32(s->channel);
      tell(s, w, tag);
    }
    close(s->fd);
  }
  delete s;
  return true;
}

enum class Reached { no, yes, failed };

// Connects to the socket. `no`: nobody listens there (or it cannot be a socket path at all).
Reached reach(Native* s, const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    s->absent = "the socket path \"" + shown_name(path) + "\" is too long";
    return Reached::no;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  s->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s->fd < 0) {
    fail_system(s, "socket");
    return Reached::failed;
  }
  for (;;) {
    if (connect(s->fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return Reached::yes;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EINPROGRESS) {
      s->absent = "no server at \"" + shown_name(path) + "\": " + std::strerror(errno);
      return Reached::no;
    }
    // A full backlog: the server is there, but busy.
    const uint64_t deadline = s->time->now_ns() + kWaitNs;
    pollfd ready{s->fd, POLLOUT, 0};
    do {
      if (!wait_socket(s, POLLOUT, deadline, Signals::acted)) return Reached::failed;
    } while (poll(&ready, 1, 0) == 0);
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    if (e == 0) return Reached::yes;
    s->absent = "no server at \"" + shown_name(path) + "\": " + std::strerror(e);
    return Reached::no;
  }
}

// AUTH, the client's name and the stream, sent at once (the stream's request is the same for
// every protocol version taken, so it need not wait for the server's), then a short wait for the
// stream. `no`: the server speaks too old a protocol. A server slower than the wait is let make
// the stream while the message goes on.
Reached introduce(Native* s, const PulseAddress& address, uint32_t buffer_frames) {
  // The cookie proves the user to a server that asks for it; the user's credentials, sent with
  // it, are enough for a server of the same user.
  uint8_t cookie[kCookieBytes];
  read_pulse_cookie(address.cookie_path, cookie);
  s->introduction[0] = s->next_tag++;
  pa::TagWriter auth(pa::kAuth, s->introduction[0]);
  auth.u32(kVersion);  // no shared memory: the audio goes through the socket
  auth.arbitrary(cookie, sizeof cookie);
  std::memset(cookie, 0, sizeof cookie);
  const ucred me{getpid(), getuid(), getgid()};

  const std::string pid = std::to_string(getpid());
  s->introduction[1] = s->next_tag++;
  pa::TagWriter name(pa::kSetClientName, s->introduction[1]);
  name.proplist({{"application.name", "zingtap"},
                 {"application.process.id", pid},
                 {"application.process.binary", "zingtap"}});

  s->sink_name = address.sink;
  s->introduction[2] = s->next_tag++;
  pa::TagWriter st(pa::kCreatePlaybackStream, s->introduction[2]);
  st.sample_spec(kFormatS16Native, 1, s->rate);
  st.channel_map({kPositionMono});
  st.u32(pa::kInvalidIndex);
  st.string(address.sink.empty() ? nullptr : address.sink.c_str());
  st.u32(0xFFFFFFFF);                              // longest queue: the server's own
  st.boolean(false);                               // not corked
  st.u32(buffer_frames * sizeof(int16_t));         // target length
  st.u32(s->rate / 200 * sizeof(int16_t));         // start after 5 ms: a short sound must not wait
  st.u32(buffer_frames / 3 * sizeof(int16_t));     // ask for more only a third at a time
  st.u32(0);                                       // no sync group
  st.cvolume(1, kVolumeNormal);
  for (int i = 0; i < 7; ++i) st.boolean(false);   // no remap, remix, fixed format/rate/channels,
                                                   // no move, variable rate
  st.boolean(false);                               // not muted
  st.boolean(true);                                // the target length is the whole latency
  st.proplist({{"media.name", "Morse code"}});
  st.boolean(false);                               // volume not set
  st.boolean(false);                               // no early requests
  st.boolean(false);                               // mute not set
  st.boolean(false);                               // may keep the sink from suspending
  st.boolean(false);                               // nor fail when it is suspended
  st.boolean(false);                               // volume not relative
  st.boolean(false);                               // not passthrough
  st.u8(0);                                        // no format list: the sample format above holds

  s->opened_ns = s->introduced_ns = s->time->now_ns();
  // The credentials go with AUTH alone.
  if (!ask(s, auth, s->introduction[0], &me) || !ask(s, name, s->introduction[1]) ||
      !ask(s, st, s->introduction[2]))
    return Reached::failed;
  wait_until(s, s->introduced_ns + kJoinPromptNs,
             [s] { return take_introduction(s) != Joined::waiting; });
  switch (take_introduction(s)) {
    case Joined::yes: return join(s) ? Reached::yes : Reached::failed;
    case Joined::failed: return s->too_old ? Reached::no : Reached::failed;
    case Joined::waiting: break;
  }
  return Reached::yes;
}

}  // namespace

NativeOpen open_pulse_native_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink,
                                  std::string& why, OsTime& time) {
  const PulseAddress address = find_pulse_address([](const char* n) { return std::getenv(n); });
  if (!address.refused.empty()) {
    why = address.refused;
    return NativeOpen::failed;
  }
  if (!address.declined.empty()) return NativeOpen::not_here;
  auto* s = new Native;
  s->time = &time;
  s->rate = rate;
  s->position = StreamPosition(rate);
  s->channel = pa::kInvalidIndex;
  Reached r = reach(s, address.socket_path);
  if (r == Reached::yes) r = introduce(s, address, buffer_frames);
  if (r != Reached::yes) {
    why = r == Reached::no ? s->absent : error_of(s);
    native_close(s);
    return r == Reached::no ? NativeOpen::not_here : NativeOpen::failed;
  }
  sink = SoundSink{};
  sink.name = "pulse";
  sink.state = s;
  sink.rate_samples = rate;
  sink.real_time = true;
  sink.write = native_write;
  sink.pending = native_pending;
  sink.drop = native_drop;
  sink.ending = native_ending;
  sink.settle = native_settle;
  sink.close = native_close;
  sink.error = native_error;
  return NativeOpen::opened;
}

}  // namespace host::sound
