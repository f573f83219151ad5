// PulseAudio, and PipeWire through its PulseAudio server, by its client library's asynchronous
// API on the caller's thread: for the servers our own client does not reach. No thread of our
// own: every wake of another thread costs tens of microseconds, so the socket is serviced only
// when the keeper calls in, and the server's messages wait until then.
#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "host/sink/library.h"
#include "host/pulse/pulse_address.h"
#include "host/sink/shown_name.h"
#include "host/time/monotonic.h"
#include "host/time/os_time.h"
#include "host/sink/sound_sink.h"
#include "host/keeper/stream_position.h"

namespace host::sound {
namespace {

// A server that does not answer within this long is taken for dead.
constexpr uint64_t kWaitNs = 2 * kNsPerSecond;
// Queued messages are a handful; the bound only guards against a loop that keeps itself busy.
constexpr int kMaxRounds = 256;

// The functions of libpulse that the back-end uses, bound when PulseAudio is chosen.
struct PulseLib {
  Library lib;
  decltype(&pa_strerror) strerror = nullptr;
  decltype(&pa_mainloop_new) mainloop_new = nullptr;
  decltype(&pa_mainloop_free) mainloop_free = nullptr;
  decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&pa_mainloop_iterate) mainloop_iterate = nullptr;
  decltype(&pa_mainloop_set_poll_func) mainloop_set_poll_func = nullptr;
  decltype(&pa_context_new) context_new = nullptr;
  decltype(&pa_context_unref) context_unref = nullptr;
  decltype(&pa_context_connect) context_connect = nullptr;
  decltype(&pa_context_disconnect) context_disconnect = nullptr;
  decltype(&pa_context_get_state) context_get_state = nullptr;
  decltype(&pa_context_errno) context_errno = nullptr;
  decltype(&pa_context_is_pending) context_is_pending = nullptr;
  decltype(&pa_stream_new) stream_new = nullptr;
  decltype(&pa_stream_unref) stream_unref = nullptr;
  decltype(&pa_stream_connect_playback) stream_connect_playback = nullptr;
  decltype(&pa_stream_disconnect) stream_disconnect = nullptr;
  decltype(&pa_stream_get_state) stream_get_state = nullptr;
  decltype(&pa_stream_write) stream_write = nullptr;
  decltype(&pa_stream_get_latency) stream_get_latency = nullptr;
  decltype(&pa_stream_get_timing_info) stream_get_timing_info = nullptr;
  decltype(&pa_stream_update_timing_info) stream_update_timing_info = nullptr;
  decltype(&pa_stream_flush) stream_flush = nullptr;
  decltype(&pa_stream_set_underflow_callback) stream_set_underflow_callback = nullptr;
  decltype(&pa_operation_get_state) operation_get_state = nullptr;
  decltype(&pa_operation_cancel) operation_cancel = nullptr;
  decltype(&pa_operation_unref) operation_unref = nullptr;

  bool load(std::string& why) {
    return lib.open("libpulse.so.0", why) && lib.bind(strerror, "pa_strerror", why) &&
           lib.bind(mainloop_new, "pa_mainloop_new", why) &&
           lib.bind(mainloop_free, "pa_mainloop_free", why) &&
           lib.bind(mainloop_get_api, "pa_mainloop_get_api", why) &&
           lib.bind(mainloop_iterate, "pa_mainloop_iterate", why) &&
           lib.bind(mainloop_set_poll_func, "pa_mainloop_set_poll_func", why) &&
           lib.bind(context_new, "pa_context_new", why) &&
           lib.bind(context_unref, "pa_context_unref", why) &&
           lib.bind(context_connect, "pa_context_connect", why) &&
           lib.bind(context_disconnect, "pa_context_disconnect", why) &&
           lib.bind(context_get_state, "pa_context_get_state", why) &&
           lib.bind(context_errno, "pa_context_errno", why) &&
           lib.bind(context_is_pending, "pa_context_is_pending", why) &&
           lib.bind(stream_new, "pa_stream_new", why) &&
           lib.bind(stream_unref, "pa_stream_unref", why) &&
           lib.bind(stream_connect_playback, "pa_stream_connect_playback", why) &&
           lib.bind(stream_disconnect, "pa_stream_disconnect", why) &&
           lib.bind(stream_get_state, "pa_stream_get_state", why) &&
           lib.bind(stream_write, "pa_stream_write", why) &&
           lib.bind(stream_get_latency, "pa_stream_get_latency", why) &&
           lib.bind(stream_get_timing_info, "pa_stream_get_timing_info", why) &&
           lib.bind(stream_update_timing_info, "pa_stream_update_timing_info", why) &&
           lib.bind(stream_flush, "pa_stream_flush", why) &&
           lib.bind(stream_set_underflow_callback, "pa_stream_set_underflow_callback", why) &&
           lib.bind(operation_get_state, "pa_operation_get_state", why) &&
           lib.bind(operation_cancel, "pa_operation_cancel", why) &&
           lib.bind(operation_unref, "pa_operation_unref", why);
  }
};

struct Pulse {
  PulseLib a;
  OsTime* time = nullptr;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  uint32_t rate = 0;
  bool failed = false;
  int error = PA_OK;          // why it failed, as a libpulse error code
  uint64_t deadline_ns = 0;   // while a wait is under way: when it gives up
  int64_t last_pending = 0;   // the last answer, for when the server has none to give
  // libpulse hears of an underrun only on our next call, and its clock goes wrong there: it stops
  // a sink latency short of the end, and on a restart it reads too little until real time catches
  // up. Around one, pending() counts for itself from the last measure it could trust.
  bool drained = false;       // the server ran out since the last write
  bool restarted = false;     // written again after that, and libpulse has not caught up yet
  int64_t restart_slack = 0;  // how far libpulse may read below the count once it has
  StreamPosition count;       // our own count
};


// The main loop's poll, cut short at the deadline of the wait under way, so that a server that
// stops answering cannot hold us. A signal ends it too (the main loop takes that as a poll that
// found nothing); it is acted on once the loop has returned (wait_until), since the hooks may
// call in here again.
int bounded_poll(pollfd* fds, unsigned long n, int timeout_ms, void* p) {
  auto* s = static_cast<Pulse*>(p);
  const auto count = static_cast<nfds_t>(n);
  const uint64_t now = s->time->now_ns();
  uint64_t end = kNoDeadline;
  if (timeout_ms >= 0) end = now + static_cast<uint64_t>(timeout_ms) * 1000000;
  if (s->deadline_ns != 0 && s->deadline_ns < end) end = s->deadline_ns;
  if (end < now) end = now;
  return s->time->wait_unacted(fds, count, end);
}

void fail(Pulse* s, int error) {
  if (s->failed) return;
  s->failed = true;
  s->error = error;
}

// The server's error, or the connection's when the context has none to tell.
int context_error(Pulse* s) {
  const int e = s->a.context_errno(s->context);
  return e != PA_OK ? e : PA_ERR_CONNECTIONTERMINATED;
}

bool alive(Pulse* s) {
  if (s->failed) return false;
  if (s->a.context_get_state(s->context) != PA_CONTEXT_READY ||
      s->a.stream_get_state(s->stream) != PA_STREAM_READY)
    fail(s, context_error(s));
  return !s->failed;
}

enum class Wait { done, pending, failed };

// Sleeps on the main loop until ready() says done or failed, for kWaitNs (and extra_ns) at most.
// Signals that end a sleep are acted on between the loop's rounds, where the hooks' calls (a stop
// drops the stream) may run a wait of their own.
template <class Ready>
bool wait_until(Pulse* s, Ready ready, uint64_t extra_ns = 0) {
  if (s->failed) return false;
  const uint64_t deadline = s->time->now_ns() + kWaitNs + extra_ns;
  bool ok = false;
  for (;;) {
    const Wait w = ready();
    if (w != Wait::pending) {
      ok = w == Wait::done;
      break;
    }
    if (s->time->now_ns() >= deadline) {
      fail(s, PA_ERR_TIMEOUT);
      break;
    }
    s->deadline_ns = deadline;
    const int r = s->a.mainloop_iterate(s->loop, 1, nullptr);
    s->deadline_ns = 0;
    if (r < 0) {
      fail(s, PA_ERR_INTERNAL);
      break;
    }
    s->time->check();
  }
  return ok;
}

// Waits until everything is sent and every request answered. A timing request above all:
// libpulse dates a timing reply by when it reads it, so a reply read on a later call would tell
// its clock that the stream was where it had been long before.
bool settle(Pulse* s) {
  return wait_until(s, [&] {
    if (!alive(s)) return Wait::failed;
    return s->a.context_is_pending(s->context) ? Wait::pending : Wait::done;
  });
}

// Handles what came in since the last call, without sleeping unless that sent a request.
bool service(Pulse* s) {
  if (s->failed) return false;
  bool dispatched = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    const int r = s->a.mainloop_iterate(s->loop, 0, nullptr);
    if (r < 0) {
      fail(s, PA_ERR_INTERNAL);
      return false;
    }
    if (r == 0) break;
    dispatched = true;
  }
  // Nothing ran, so nothing was sent that could want an answer.
  if (!alive(s) || !dispatched) return !s->failed;
  return settle(s);
}

struct Outcome {
  int success = -1;  // -1 until the server answers
};

void on_outcome(pa_stream*, int success, void* p) { static_cast<Outcome*>(p)->success = success; }
void on_underflow(pa_stream*, void* p) { static_cast<Pulse*>(p)->drained = true; }

// Waits for an operation that reports to on_outcome; false if it failed or took too long.
bool finish(Pulse* s, pa_operation* op, Outcome& out, uint64_t extra_ns = 0) {
  if (!op) {
    fail(s, context_error(s));
    return false;
  }
  const bool ok = wait_until(
      s,
      [&] {
        if (s->a.operation_get_state(op) != PA_OPERATION_RUNNING) return Wait::done;
        return alive(s) ? Wait::pending : Wait::failed;
      },
      extra_ns);
  // Unanswered: the callback must not fire later, after out is gone.
  if (s->a.operation_get_state(op) == PA_OPERATION_RUNNING) s->a.operation_cancel(op);
  s->a.operation_unref(op);
  if (ok && out.success != 1) fail(s, context_error(s));
  return ok && out.success == 1;
}

int64_t samples_of(const Pulse* s, uint64_t us) {
  return static_cast<int64_t>(us * s->rate / 1000000);
}

// Samples still unheard by our own count.
int64_t counted(const Pulse* s, uint64_t now) { return s->count.unheard_at(now); }

void recount(Pulse* s, uint64_t now, int64_t pending) { s->count.measure(now, pending); }

void pulse_drop(void* p) {
  auto* s = static_cast<Pulse*>(p);
  if (!service(s)) return;
  Outcome out;
  finish(s, s->a.stream_flush(s->stream, on_outcome, &out), out);
  s->drained = s->restarted = false;
  s->last_pending = 0;
  recount(s, s->time->now_ns(), 0);
}

bool pulse_write(void* p, const int16_t* samples, size_t n) {
  auto* s = static_cast<Pulse*>(p);
  if (!service(s)) return false;
  if (n == 0) return true;
  // The server holds what goes beyond its request: the keeper stays within the buffer.
  const size_t bytes = n * sizeof(int16_t);
  if (s->a.stream_write(s->stream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    fail(s, context_error(s));
    return false;
  }
  const uint64_t now = s->time->now_ns();
  int64_t before = counted(s, now);
  if (s->drained) {
    // After an underrun, new sound is heard behind all that the sink holds now.
    const pa_timing_info* t = s->a.stream_get_timing_info(s->stream);
    const int64_t sink = t ? samples_of(s, t->sink_usec) : 0;
    if (sink > before) before = sink;
    s->drained = false;
    s->restarted = true;
    s->restart_slack = sink + s->rate / 500;  // the sink's latency is only known roughly
  }
  recount(s, now, before + static_cast<int64_t>(n));
  // One round sends it; whatever else came in can wait for the next call.
  if (s->a.mainloop_iterate(s->loop, 0, nullptr) < 0) {
    fail(s, PA_ERR_INTERNAL);
    return false;
  }
  return alive(s) && settle(s);
}

int64_t pulse_pending(void* p) {
  auto* s = static_cast<Pulse*>(p);
  if (!service(s)) return -1;
  pa_usec_t us = 0;
  int negative = 0;
  int r = s->a.stream_get_latency(s->stream, &us, &negative);
  if (r == -PA_ERR_NODATA) {
    // No timing yet, or none since a flush: ask for it and wait the round trip.
    Outcome out;
    if (!finish(s, s->a.stream_update_timing_info(s->stream, on_outcome, &out), out)) return -1;
    r = s->a.stream_get_latency(s->stream, &us, &negative);
    if (r == -PA_ERR_NODATA) return s->last_pending;
  }
  if (r < 0) {
    fail(s, -r);
    return -1;
  }
  const int64_t measured = negative ? 0 : samples_of(s, us);
  const uint64_t now = s->time->now_ns();
  const int64_t count = counted(s, now);
  // A clock past all that was written is still running ahead.
  if (s->restarted && !negative && measured + s->restart_slack >= count) s->restarted = false;
  if (s->drained) {
    s->last_pending = measured < count ? measured : count;
  } else if (s->restarted) {
    s->last_pending = count;
  } else {
    s->last_pending = measured;
    recount(s, now, measured);
  }
  return s->last_pending;
}

std::string pulse_error(void* p) {
  const auto* s = static_cast<Pulse*>(p);
  return s->failed ? s->a.strerror(s->error) : std::string();
}

bool pulse_close(void* p) {
  auto* s = static_cast<Pulse*>(p);
  if (s->stream) {
    // Ends the stream in order behind what was sent, rather than cutting the connection.
    if (service(s) && s->a.stream_disconnect(s->stream) == 0)
      wait_until(s, [&] {
        const pa_stream_state_t st = s->a.stream_get_state(s->stream);
        if (st == PA_STREAM_TERMINATED) return Wait::done;
        return st == PA_STREAM_FAILED ? Wait::failed : Wait::pending;
      });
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

// Connects the context and the stream, waiting for each. False with s->error set.
bool connect(Pulse* s, uint32_t rate, uint32_t buffer_frames) {
  s->loop = s->a.mainloop_new();
  if (!s->loop) {
    fail(s, PA_ERR_INTERNAL);
    return false;
  }
  s->a.mainloop_set_poll_func(s->loop, bounded_poll, s);
  s->context = s->a.context_new(s->a.mainloop_get_api(s->loop), "zingtap");
  if (!s->context) {
    fail(s, PA_ERR_INTERNAL);
    return false;
  }
  // Whether a missing server may be started is for the user's client.conf to say.
  if (s->a.context_connect(s->context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    fail(s, context_error(s));
    return false;
  }
  if (!wait_until(s, [&] {
        switch (s->a.context_get_state(s->context)) {
          case PA_CONTEXT_READY: return Wait::done;
          case PA_CONTEXT_FAILED:
          case PA_CONTEXT_TERMINATED: fail(s, context_error(s)); return Wait::failed;
          default: return Wait::pending;
        }
      }))
    return false;

  pa_sample_spec sample{};
  sample.format = PA_SAMPLE_S16NE;
  sample.rate = rate;
  sample.channels = 1;
  s->stream = s->a.stream_new(s->context, "Morse code", &sample, nullptr);
  if (!s->stream) {
    fail(s, context_error(s));
    return false;
  }
  s->a.stream_set_underflow_callback(s->stream, on_underflow, s);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = buffer_frames * sizeof(int16_t);
  // Start on the first few milliseconds: a short message must not wait for a full buffer.
  attr.prebuf = rate / 200 * sizeof(int16_t);
  // Ask for more only a third at a time, so the server's requests come rarely.
  attr.minreq = buffer_frames / 3 * sizeof(int16_t);
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
  if (s->a.stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    fail(s, context_error(s));
    return false;
  }
  return wait_until(s, [&] {
           switch (s->a.stream_get_state(s->stream)) {
             case PA_STREAM_READY: return Wait::done;
             case PA_STREAM_FAILED:
             case PA_STREAM_TERMINATED: fail(s, context_error(s)); return Wait::failed;
             default: return Wait::pending;
           }
         }) &&
         settle(s);  // the first timing request goes out on ready
}

}  // namespace

bool open_libpulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                        bool* reached, OsTime& time) {
  auto* s = new Pulse;
  s->time = &time;
  s->rate = rate;
  s->count = StreamPosition(rate);
  if (!s->a.load(why)) {
    delete s;
    return false;
  }
  if (!connect(s, rate, buffer_frames)) {
    why = s->a.strerror(s->error);
    // A name the server cannot take (a control in it, say) is as much no sink of its.
    if (s->error == PA_ERR_NOENTITY || (s->error == PA_ERR_INVALID && s->stream)) {
      const std::string named =
          find_pulse_address([](const char* n) { return std::getenv(n); }).sink;
      if (!named.empty()) why = "no sink named \"" + shown_name(named) + "\"";
    }
    // Refused: nobody listens. Anything else came from a server that is there.
    if (reached) *reached = s->error != PA_ERR_CONNECTIONREFUSED && s->error != PA_ERR_INVALIDSERVER;
    pulse_close(s);
    return false;
  }
  sink = SoundSink{};
  sink.name = "pulse";
  sink.state = s;
  sink.rate_samples = rate;
  sink.real_time = true;
  sink.write = pulse_write;
  sink.pending = pulse_pending;
  sink.drop = pulse_drop;
  sink.close = pulse_close;
  sink.error = pulse_error;
  return true;
}

}  // namespace host::sound
