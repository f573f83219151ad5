// PulseAudio, and PipeWire through its PulseAudio server, by the server's own client library,
// through its asynchronous API on the caller's thread. No thread of ours and none of the
// library's: its main loop runs only when the keeper calls in, a bounded number of rounds, and
// what the server sends waits in the socket until then. No call waits on the server for long:
// the stream is waited for a little at the start and then made while the message goes on, a
// measure of its position is waited for a little and then taken whenever its answer comes, and
// between measures the clock carries the position on.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/keeper/stream_position.h"
#include "host/pulse/client_files.h"
#include "host/pulse/pulse_address.h"
#include "host/sink/library.h"
#include "host/sink/shown_name.h"
#include "host/sink/sound_sink.h"
#include "host/time/monotonic.h"
#include "host/time/os_time.h"

namespace host::sound {
namespace {

// A server that has not answered a step of the stream's making, or a measure, within this long
// is taken for dead. The library makes the stream in three round trips, one after the other.
constexpr uint64_t kWaitNs = 2 * kNsPerSecond;
// The first sound waits this long for the stream, so that a server a little slow is heard from
// the first sound on. The whole message then ends that much later: a server that is slower still
// (joined in step) must not make the end a tenth of a second late.
constexpr uint64_t kJoinPromptNs = 80000000;
// A local server answers within a millisecond; one slower than this is not let hold the message.
constexpr uint64_t kPromptNs = 50000000;
// Between measures, the stream's position is carried on by the monotonic clock; a sound card's
// own clock parts from it by well under a millisecond in this long.
constexpr uint64_t kMeasureEveryNs = 2 * kNsPerSecond;
// Rounds of the main loop per call: each reads at most one part of one message, so a server that
// never stops sending costs no more than this before the call returns.
constexpr int kMaxRounds = 32;

// The functions of libpulse that the back-end uses, bound when PulseAudio is chosen.
struct PulseLib {
  Library lib;
#define ZINGTAP_PULSE_FUNCTIONS(X)                                                            \
  X(strerror) X(mainloop_new) X(mainloop_free) X(mainloop_get_api) X(mainloop_iterate)        \
  X(mainloop_set_poll_func) X(context_new) X(context_unref) X(context_connect)               \
  X(context_disconnect) X(context_get_state) X(context_errno) X(stream_new) X(stream_unref)   \
  X(stream_connect_playback) X(stream_disconnect) X(stream_get_state) X(stream_write)        \
  X(stream_get_timing_info) X(stream_update_timing_info) X(stream_flush)                     \
  X(stream_set_underflow_callback) X(stream_set_started_callback)                            \
  X(stream_set_suspended_callback) X(operation_cancel) X(operation_unref)
#define ZINGTAP_DECLARE(f) decltype(&pa_##f) f = nullptr;
  ZINGTAP_PULSE_FUNCTIONS(ZINGTAP_DECLARE)
#undef ZINGTAP_DECLARE

  bool load(std::string& why) {
    // The library binds its own calls at once (it is linked so); of the two dozen libraries it
    // brings, most are not, and binding all their functions would cost a fifth of a millisecond
    // of the first tone's way, for functions that are never called.
    if (!lib.open("libpulse.so.0", why, true)) return false;
#define ZINGTAP_BIND(f) if (!lib.bind(f, "pa_" #f, why)) return false;
    ZINGTAP_PULSE_FUNCTIONS(ZINGTAP_BIND)
#undef ZINGTAP_BIND
    return true;
  }
#undef ZINGTAP_PULSE_FUNCTIONS
};

enum class Stage { connecting, making, joined };

struct Pulse {
  PulseLib a;
  OsTime* time = nullptr;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  uint32_t rate = 0;
  uint32_t buffer_frames = 0;
  std::string sink_name;  // named by the user: said by name when the server has none of it

  bool failed = false;
  int error = PA_OK;           // why, as a libpulse error code
  std::string detail;          // why, when the code alone would not say it
  uint64_t wait_deadline_ns = 0;  // while a wait is under way: its end
  bool interrupted = false;    // a signal ended a wait of this call: no more waiting in it

  Stage stage = Stage::connecting;
  int context_state = -1;  // as last seen, and since when: a step of the making answered
  int stream_state = -1;
  uint64_t moved_ns = 0;
  // What is written while the stream is on its way; what the clock says was due to be heard
  // before the stream joined is never sent.
  std::vector<int16_t> early;

  // A measure on its way: only one at a time. Its answer is taken by whichever call finds it.
  struct Asked {
    bool open = false;
    pa_operation* op = nullptr;
    uint64_t sent_ns = 0;
    uint64_t flushes = 0;
  } asked;
  struct Answer {
    bool come = false;
    bool ok = false;
    pa_timing_info info{};
    uint64_t back_ns = 0;  // on the monotonic clock, when it was read
    int64_t back_real_us = 0;  // and by the time of day
  } answer;

  StreamPosition position;
  bool fresh = false;     // false: measure again before trusting the position
  bool ending = false;    // nothing more to write: measure on every call
  uint64_t flushes = 0;   // a measure that spans one is out of date
};

int64_t real_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void fail(Pulse* s, int error, std::string detail = {}) {
  if (s->failed) return;
  s->failed = true;
  s->error = error;
  s->detail = std::move(detail);
}

// The context's error, or the connection's when it has none to tell.
int context_error(Pulse* s) {
  const int e = s->a.context_errno(s->context);
  return e != PA_OK ? e : PA_ERR_CONNECTIONTERMINATED;
}

// The main loop's poll, through the time seam and cut short at the end of the wait under way (a
// round that only looks has none, and does not sleep). A signal ends it: the call returns, and
// the caller acts on the signal and calls again.
int bounded_poll(pollfd* fds, unsigned long n, int timeout_ms, void* p) {
  auto* s = static_cast<Pulse*>(p);
  const uint64_t now = s->time->now_ns();
  uint64_t end = s->interrupted ? now : s->wait_deadline_ns;
  if (timeout_ms >= 0) end = std::min(end, now + static_cast<uint64_t>(timeout_ms) * 1000000);
  end = std::max(end, now);
  const int r = s->time->wait_unacted(fds, static_cast<nfds_t>(n), end);
  if (r < 0 && errno == EINTR) {
    s->interrupted = true;
    return 0;
  }
  if (r < 0) fail(s, PA_ERR_INTERNAL, std::string("ppoll: ") + std::strerror(errno));
  return r;
}

// One round of the main loop, sleeping until the wait's end at most; false once failed.
bool round(Pulse* s, uint64_t until_ns) {
  s->wait_deadline_ns = until_ns;
  const int r = s->a.mainloop_iterate(s->loop, 1, nullptr);
  s->wait_deadline_ns = 0;
  if (r < 0) fail(s, PA_ERR_INTERNAL);
  return !s->failed;
}

void on_underflow(pa_stream*, void* p) { static_cast<Pulse*>(p)->fresh = false; }

// The stream's state, once it has one: made, failed, or still on its way.
void take_stream_state(Pulse* s) {
  switch (s->a.stream_get_state(s->stream)) {
    case PA_STREAM_READY: break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      const int e = context_error(s);
      // A name the server cannot take (a control in it, say) is as much no sink of its.
      if ((e == PA_ERR_NOENTITY || e == PA_ERR_INVALID) && !s->sink_name.empty())
        fail(s, e, "no sink named \"" + shown_name(s->sink_name) + "\"");
      else
        fail(s, e);
      return;
    }
    default: return;
  }
  if (s->stage != Stage::making) return;
  // Joined: of what was written meanwhile, the stream is given what the clock says is still to
  // be heard; the rest fell due before the stream could play it.
  s->stage = Stage::joined;
  const uint64_t now = s->time->now_ns();
  const auto unheard = static_cast<size_t>(
      std::min<int64_t>(s->position.unheard_at(now), static_cast<int64_t>(s->early.size())));
  const std::vector<int16_t> early = std::move(s->early);
  s->early.clear();
  s->position.measure(now, static_cast<int64_t>(unheard));
  s->fresh = false;  // the server holds more than our count: what its sink holds
  if (unheard > 0 && s->a.stream_write(s->stream, early.data() + early.size() - unheard,
                                       unheard * sizeof(int16_t), nullptr, 0,
                                       PA_SEEK_RELATIVE) < 0)
    fail(s, context_error(s));
}

// Asks for the stream once the server is there.
void make_stream(Pulse* s) {
  pa_sample_spec sample{};
  sample.format = PA_SAMPLE_S16NE;
  sample.rate = s->rate;
  sample.channels = 1;
  s->stream = s->a.stream_new(s->context, "Morse code", &sample, nullptr);
  if (!s->stream) {
    fail(s, context_error(s));
    return;
  }
  s->a.stream_set_underflow_callback(s->stream, on_underflow, s);
  s->a.stream_set_started_callback(s->stream, on_underflow, s);
  s->a.stream_set_suspended_callback(s->stream, on_underflow, s);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = s->buffer_frames * sizeof(int16_t);
  // Start on the first few milliseconds: a short message must not wait for a full buffer.
  attr.prebuf = s->rate / 200 * sizeof(int16_t);
  // Ask for more only a third at a time, so the server's requests come rarely.
  attr.minreq = s->buffer_frames / 3 * sizeof(int16_t);
  attr.fragsize = static_cast<uint32_t>(-1);
  // No timing of the library's own: the position is asked for here, when it is worth a message.
  if (s->a.stream_connect_playback(s->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
    fail(s, context_error(s));
    return;
  }
  s->stage = Stage::making;
}

// Notes when the server last answered a step of the stream's making.
void note_states(Pulse* s) {
  const int c = s->a.context_get_state(s->context);
  const int st = s->stream ? s->a.stream_get_state(s->stream) : -1;
  if (c != s->context_state || st != s->stream_state) s->moved_ns = s->time->now_ns();
  s->context_state = c;
  s->stream_state = st;
}

// Moves the connection on as far as the server has answered.
void progress(Pulse* s) {
  if (s->failed) return;
  note_states(s);
  if (s->stage == Stage::connecting) {
    switch (s->a.context_get_state(s->context)) {
      case PA_CONTEXT_READY: make_stream(s); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: fail(s, context_error(s)); return;
      default: break;
    }
  } else if (s->a.context_get_state(s->context) != PA_CONTEXT_READY) {
    fail(s, context_error(s));
    return;
  }
  if (s->stage != Stage::connecting && !s->failed) take_stream_state(s);
  if (!s->failed && s->stage != Stage::joined && s->time->now_ns() - s->moved_ns >= kWaitNs)
    fail(s, PA_ERR_TIMEOUT);
}

// Runs what has come in, without sleeping, a bounded number of rounds.
bool service(Pulse* s) {
  const uint64_t now = s->time->now_ns();
  for (int i = 0; i < kMaxRounds && !s->failed; ++i) {
    s->wait_deadline_ns = now;
    const int r = s->a.mainloop_iterate(s->loop, 0, nullptr);
    s->wait_deadline_ns = 0;
    if (r < 0) fail(s, PA_ERR_INTERNAL);
    if (r <= 0) break;
  }
  progress(s);
  return !s->failed;
}

// Sleeps on the main loop until done(), the deadline, a failure or a signal, a bounded number of
// rounds.
template <class Done>
void wait_until(Pulse* s, uint64_t deadline_ns, Done done) {
  for (int i = 0; i < kMaxRounds && !s->failed && !s->interrupted && !done(); ++i) {
    if (s->time->now_ns() >= deadline_ns) break;
    if (round(s, deadline_ns)) progress(s);
  }
}

void on_timing(pa_stream* stream, int success, void* p) {
  auto* s = static_cast<Pulse*>(p);
  Pulse::Answer& a = s->answer;
  a.come = true;
  a.ok = success != 0;
  a.back_ns = s->time->now_ns();
  a.back_real_us = real_us();
  const pa_timing_info* t = s->a.stream_get_timing_info(stream);
  if (t) a.info = *t;
  else a.ok = false;
}

int64_t samples_of(const Pulse* s, uint64_t us) {
  return static_cast<int64_t>(us * s->rate / 1000000);
}

// Takes the answer to the measure on its way, if it has come.
void take_position(Pulse* s) {
  if (!s->asked.open) return;
  if (!s->answer.come) {
    if (s->time->now_ns() - s->asked.sent_ns >= kWaitNs) fail(s, PA_ERR_TIMEOUT);
    return;
  }
  const Pulse::Asked asked = s->asked;
  const Pulse::Answer answer = s->answer;
  s->a.operation_unref(asked.op);
  s->asked = {};
  s->answer = {};
  const pa_timing_info& t = answer.info;
  if (!answer.ok) {
    fail(s, context_error(s));
    return;
  }
  // Dropped since it was asked: what the server told is gone.
  if (s->flushes != asked.flushes || t.write_index_corrupt) {
    s->fresh = false;
    return;
  }
  // The server took its figures at its timestamp (the time of day, the same clock on this
  // machine); one outside the round trip (the time of day set meanwhile) leaves its middle.
  const uint64_t round_trip_ns = answer.back_ns - asked.sent_ns;
  const int64_t ago_us = answer.back_real_us - (static_cast<int64_t>(t.timestamp.tv_sec) * 1000000 +
                                                t.timestamp.tv_usec);
  uint64_t at = asked.sent_ns + round_trip_ns / 2;
  if (ago_us >= 0 && static_cast<uint64_t>(ago_us) * 1000 <= round_trip_ns)
    at = answer.back_ns - static_cast<uint64_t>(ago_us) * 1000;
  // The library counts into the write index all that was written up to now, so the position
  // measured needs nothing added for what went out after the question.
  const int64_t queued = (t.write_index - t.read_index) / static_cast<int64_t>(sizeof(int16_t));
  const int64_t sink = samples_of(s, t.sink_usec);
  // A stream not yet playing starts at any moment; one that was not when a late answer was given
  // has started since, as far as anyone here can tell.
  const bool running = t.playing || round_trip_ns > kPromptNs;
  if (queued > 0) {
    // What is queued is heard behind all that the server holds now.
    s->position.measure(at, queued + sink, running);
  } else {
    // Run dry: of what the server holds, ours is what was there before the silence began.
    const int64_t silent = t.since_underrun / static_cast<int64_t>(sizeof(int16_t));
    s->position.measure(at, std::max<int64_t>(0, sink - silent));
  }
  // A stream not yet playing starts at any moment: measure again on the next call.
  s->fresh = s->position.running();
}

// Asks where the stream is and waits a little for the answer; a later one is taken by a later
// call, and the clock carries the position on meanwhile.
void measure(Pulse* s) {
  pa_operation* op = s->a.stream_update_timing_info(s->stream, on_timing, s);
  if (!op) {
    fail(s, context_error(s));
    return;
  }
  s->asked = {true, op, s->time->now_ns(), s->flushes};
  s->answer = {};
  wait_until(s, s->asked.sent_ns + kPromptNs, [s] { return s->answer.come; });
  take_position(s);
}

// Each call starts afresh: a signal that ended a wait of the last one has been acted on.
Pulse* enter(void* p) {
  auto* s = static_cast<Pulse*>(p);
  s->interrupted = false;
  return s;
}

int64_t pulse_pending(void* p) {
  Pulse* s = enter(p);
  if (!service(s)) return -1;
  const uint64_t now = s->time->now_ns();
  if (s->stage != Stage::joined) return s->position.unheard_at(now);
  take_position(s);
  if (s->failed) return -1;
  // An answer just taken can have been given after `now`.
  const uint64_t t = std::max(now, s->position.measured_ns());
  // A server that plays period by period is ahead of the clock's estimate by up to a period at
  // the end; only its own count tells when the last sound is out.
  if (!s->asked.open &&
      (!s->fresh || s->ending || t - s->position.measured_ns() >= kMeasureEveryNs)) {
    measure(s);
    if (s->failed) return -1;
    return s->position.unheard_at(s->time->now_ns());
  }
  return s->position.unheard_at(t);
}

bool pulse_write(void* p, const int16_t* samples, size_t n) {
  Pulse* s = enter(p);
  if (!service(s)) return false;
  const uint64_t now = s->time->now_ns();
  if (s->stage != Stage::joined) {
    // The stream is on its way: the clock says what would have been heard meanwhile, from the
    // first sound written on.
    const int64_t unheard = s->position.unheard_at(now);
    if (unheard == 0) s->position.measure(now, 0);
    const size_t keep = std::min(static_cast<size_t>(unheard), s->early.size());
    s->early.erase(s->early.begin(), s->early.end() - static_cast<std::ptrdiff_t>(keep));
    s->early.insert(s->early.end(), samples, samples + n);
    s->position.wrote(static_cast<int64_t>(n));
    return true;
  }
  if (n == 0) return true;
  // Sound written after the stream ran dry plays from now, behind what the server holds by then.
  if (s->position.unheard_at(now) == 0) {
    s->position.measure(now, 0);
    s->fresh = false;
  }
  // The library copies it and sends it in the rounds below and on later calls; the server holds
  // what goes beyond its request, and the keeper stays within the buffer.
  if (s->a.stream_write(s->stream, samples, n * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) <
      0) {
    fail(s, context_error(s));
    return false;
  }
  s->position.wrote(static_cast<int64_t>(n));
  return service(s);
}

void pulse_ending(void* p) { static_cast<Pulse*>(p)->ending = true; }

// The message ended before the server made the stream: whether it ever does is waited for,
// within the server's time, so that a server that never does is told of rather than passed over.
// A signal ends the wait; the stream is then taken as it stands.
bool pulse_settle(void* p) {
  Pulse* s = enter(p);
  if (!service(s)) return false;
  // Each step answered gives the server its time again; progress() gives up on it.
  while (!s->failed && !s->interrupted && s->stage != Stage::joined) {
    wait_until(s, s->moved_ns + kWaitNs, [s] { return s->stage == Stage::joined; });
    progress(s);
  }
  return !s->failed;
}

// The stream is flushed; the answer is not waited for, since what the server is asked after it
// is taken in its order anyway.
void pulse_drop(void* p) {
  Pulse* s = enter(p);
  const uint64_t now = s->time->now_ns();
  ++s->flushes;
  s->position.measure(now, 0);
  s->fresh = false;
  s->early.clear();
  if (s->failed || s->stage != Stage::joined) return;
  pa_operation* op = s->a.stream_flush(s->stream, nullptr, nullptr);
  if (!op) {
    fail(s, context_error(s));
    return;
  }
  s->a.operation_unref(op);
  service(s);
}

std::string pulse_error(void* p) {
  const auto* s = static_cast<Pulse*>(p);
  if (!s->failed) return {};
  return s->detail.empty() ? s->a.strerror(s->error) : s->detail;
}

bool pulse_close(void* p) {
  Pulse* s = enter(p);
  // Unanswered: the callback must not fire later, after the sink is gone.
  if (s->asked.open) {
    s->a.operation_cancel(s->asked.op);
    s->a.operation_unref(s->asked.op);
  }
  if (s->stream) {
    // Ends the stream in order behind what was sent, rather than cutting the connection; its
    // answer would tell nothing we could act on.
    if (!s->failed && s->stage == Stage::joined && s->a.stream_disconnect(s->stream) == 0)
      service(s);
    s->a.stream_unref(s->stream);
  }
  if (s->context) {
    s->a.context_disconnect(s->context);
    s->a.context_unref(s->context);
  }
  if (s->loop) s->a.mainloop_free(s->loop);
  delete s;
  return true;
}

// Starts the connection and sends the first request, without waiting for any answer.
void start_connection(Pulse* s) {
  s->loop = s->a.mainloop_new();
  if (!s->loop) {
    fail(s, PA_ERR_INTERNAL);
    return;
  }
  s->a.mainloop_set_poll_func(s->loop, bounded_poll, s);
  s->context = s->a.context_new(s->a.mainloop_get_api(s->loop), "zingtap");
  if (!s->context) {
    fail(s, PA_ERR_INTERNAL);
    return;
  }
  const uint64_t now = s->time->now_ns();
  s->moved_ns = now;
  s->position.measure(now, 0);
  // A missing server is not started: the library would wait for the new daemon to be ready,
  // far longer than the open may take, and a daemon would be left running behind the user.
  if (s->a.context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(s, context_error(s));
    return;
  }
  service(s);
}

// Waits a little for the stream, so that the first sound is heard from its start whenever the
// server is only a little slow; a slower one is joined in step later.
void join(Pulse* s) {
  const uint64_t until = s->time->now_ns() + kJoinPromptNs;
  while (!s->failed && !s->interrupted && s->stage != Stage::joined && s->time->now_ns() < until)
    wait_until(s, until, [s] { return s->stage == Stage::joined; });
}

// An opening under way: the connection asked for, or why none could be.
struct Opening {
  Pulse* s = nullptr;  // null: it failed before any server was asked
  std::string why;
  bool reached = false;
  bool refused = false;  // a file refused: said as the locale shows names when it is opened
  ClientFiles files;
  Opening() = default;
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
  ~Opening() {
    if (s) pulse_close(s);
  }
};

const Environment& environment() {
  static const Environment env = [](const char* n) { return std::getenv(n); };
  return env;
}

Opening* begin_opening(uint32_t rate, uint32_t buffer_frames, OsTime& time) {
  auto* o = new Opening;
  o->files = check_client_files(environment());
  if (!o->files.refused.empty()) {
    o->why = o->files.refused;
    o->refused = true;
    o->reached = true;  // whatever stands behind ALSA's device would read it too
    return o;
  }
  auto* s = new Pulse;
  s->time = &time;
  s->rate = rate;
  s->buffer_frames = buffer_frames;
  s->sink_name = named_sink(environment(), o->files);
  s->position = StreamPosition(rate);
  if (!s->a.load(o->why)) {
    delete s;
    return o;
  }
  start_connection(s);
  o->s = s;
  return o;
}

}  // namespace

PulseStart::PulseStart(uint32_t rate, uint32_t buffer_frames, OsTime& time)
    : state_(begin_opening(rate, buffer_frames, time)) {}

PulseStart::~PulseStart() { delete static_cast<Opening*>(state_); }

void PulseStart::progress() {
  auto* o = static_cast<Opening*>(state_);
  if (o && o->s) service(enter(o->s));
}

bool open_pulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                     bool* reached, OsTime& time, PulseStart* start) {
  void* begun = start ? start->take() : nullptr;
  const std::unique_ptr<Opening> o(begun ? static_cast<Opening*>(begun)
                                         : begin_opening(rate, buffer_frames, time));
  if (!o->s) {
    why = o->refused ? check_client_files(environment()).refused : o->why;
    if (why.empty()) why = o->why;
    if (reached) *reached = o->reached;
    return false;
  }
  Pulse* s = enter(o->s);
  if (!s->failed) join(s);
  if (s->failed) {
    why = pulse_error(s);
    // Refused: nobody listens. Anything else came from a server that is there.
    const bool nobody = s->error == PA_ERR_CONNECTIONREFUSED || s->error == PA_ERR_INVALIDSERVER;
    if (reached) *reached = !nobody;
    if (nobody) {
      const std::string missing = missing_socket(environment(), o->files);
      if (!missing.empty()) why = missing;
    }
    return false;  // the opening lets the connection go
  }
  o->s = nullptr;
  sink = {.name = "pulse", .state = s, .rate_samples = rate, .real_time = true,
          .write = pulse_write, .pending = pulse_pending, .drop = pulse_drop,
          .ending = pulse_ending, .settle = pulse_settle, .close = pulse_close,
          .error = pulse_error};
  return true;
}

}  // namespace host::sound
