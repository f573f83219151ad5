// ALSA through libasound, on its "default" device.
#include <alsa/asoundlib.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "host/time/monotonic.h"
#include "host/alsa/alsa_config.h"
#include "host/alsa/alsa_count.h"
#include "host/alsa/bounded_call.h"
#include "host/sink/library.h"
#include "host/time/os_time.h"
#include "host/sink/sound_sink.h"

namespace host::sound {
namespace {

// The functions of libasound that the back-end uses, bound when ALSA is chosen.
struct AlsaLib {
  Library lib;
  decltype(&snd_lib_error_set_handler) error_set_handler = nullptr;
  decltype(&snd_strerror) strerror = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) set_params = nullptr;
  decltype(&snd_pcm_get_params) get_params = nullptr;
  decltype(&snd_pcm_sw_params_malloc) sw_params_malloc = nullptr;
  decltype(&snd_pcm_sw_params_current) sw_params_current = nullptr;
  decltype(&snd_pcm_sw_params_set_start_threshold) sw_params_set_start_threshold = nullptr;
  decltype(&snd_pcm_sw_params) sw_params = nullptr;
  decltype(&snd_pcm_sw_params_free) sw_params_free = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_delay) delay = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_pcm_state) state = nullptr;
  decltype(&snd_config_update_free_global) free_config = nullptr;

  AlsaLib() = default;
  AlsaLib(const AlsaLib&) = delete;
  AlsaLib& operator=(const AlsaLib&) = delete;
  // The library keeps the configuration it read, and the plugins it loaded, until told to let
  // them go: before it is unloaded, or they are lost to it.
  ~AlsaLib() {
    if (free_config) free_config();
  }

  bool load(std::string& why) {
    return lib.open("libasound.so.2", why) &&
           lib.bind(error_set_handler, "snd_lib_error_set_handler", why) &&
           lib.bind(strerror, "snd_strerror", why) && lib.bind(open, "snd_pcm_open", why) &&
           lib.bind(set_params, "snd_pcm_set_params", why) &&
           lib.bind(get_params, "snd_pcm_get_params", why) &&
           lib.bind(sw_params_malloc, "snd_pcm_sw_params_malloc", why) &&
           lib.bind(sw_params_current, "snd_pcm_sw_params_current", why) &&
           lib.bind(sw_params_set_start_threshold, "snd_pcm_sw_params_set_start_threshold", why) &&
           lib.bind(sw_params, "snd_pcm_sw_params", why) &&
           lib.bind(sw_params_free, "snd_pcm_sw_params_free", why) &&
           lib.bind(writei, "snd_pcm_writei", why) && lib.bind(recover, "snd_pcm_recover", why) &&
           lib.bind(delay, "snd_pcm_delay", why) && lib.bind(drop, "snd_pcm_drop", why) &&
           lib.bind(prepare, "snd_pcm_prepare", why) && lib.bind(close, "snd_pcm_close", why) &&
           lib.bind(free_config, "snd_config_update_free_global", why) &&
           lib.bind(state, "snd_pcm_state", why);
  }
};

struct Alsa {
  AlsaLib a;
  OsTime* time = nullptr;
  snd_pcm_t* pcm = nullptr;
  bool failed = false;
  int error = 0;  // the last error libasound gave, for the user
  AlsaCount count{48000};
  uint64_t erring_since = 0; // when delay started failing, 0 while it works
  bool abandoned = false;    // a call did not come back: the device is left as it is
};

// A plugin may wait on a sound server behind it when the stream is opened, started, stopped,
// prepared or closed, for as long as that server is stopped. Those calls are bounded: one that
// does not come back in time gives the device up, and nothing of it is touched again.
constexpr uint64_t kOpenLimitNs = 2 * kNsPerSecond;
constexpr uint64_t kCallLimitNs = kNsPerSecond / 2;
// A plain negative number no library call gives: a call that did not come back.
constexpr int kNoAnswer = -100000;

int bounded(Alsa* s, uint64_t limit_ns, std::function<int()> call,
            Meanwhile meanwhile = Meanwhile::leave) {
  if (s->abandoned) return kNoAnswer;
  int result = 0;
  const bool answered = call_within(*s->time, limit_ns, std::move(call), result, meanwhile);
  if (answered) return result;
  s->abandoned = true;
  s->failed = true;
  return kNoAnswer;
}

// Delay may fail for this long (a plugin that has no timing yet) before the device is given up.
constexpr uint64_t kErrorGraceNs = kNsPerSecond;


// libasound prints its own complaints unless told otherwise; ours go through the caller.
void quiet(const char*, int, const char*, int, const char*, ...) {}

bool recovered(Alsa* s, long err) {
  s->error = static_cast<int>(err);
  const int e = static_cast<int>(err);
  if (bounded(s, kCallLimitNs, [s, e] { return s->a.recover(s->pcm, e, 1); }) < 0)
    s->failed = true;
  s->count.waits_for_start(s->time->now_ns());
  return !s->failed;
}

bool alsa_write(void* p, const int16_t* samples, size_t n) {
  auto* s = static_cast<Alsa*>(p);
  int waits = 0;
  while (n > 0 && !s->failed) {
    // A write to a stream not yet running starts it, which a plugin may wait on. Whether it runs
    // is ours to know, not asked of the library before each write.
    const bool starting = !s->count.running();
    snd_pcm_sframes_t done =
        !starting ? s->a.writei(s->pcm, samples, n)
                  : bounded(s, kCallLimitNs, [s, samples, n] {
                      return static_cast<int>(s->a.writei(s->pcm, samples, n));
                    });
    if (s->abandoned) break;
    if (done == -EAGAIN) {
      // The writer keeps within the buffer, so a full one clears within a period; a device
      // that stays full for a second has stopped. A signal meanwhile waits for the write.
      if (++waits > 500) s->failed = true;
      s->time->wait(-1, 0, s->time->now_ns() + 2000000);
      continue;
    }
    if (done < 0) {
      recovered(s, done);
      continue;
    }
    samples += done;
    n -= static_cast<size_t>(done);
    s->count.wrote(done, starting && s->a.state(s->pcm) == SND_PCM_STATE_RUNNING,
                   s->time->now_ns());
  }
  return !s->failed;
}

int64_t alsa_pending(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->failed) return -1;
  const uint64_t now = s->time->now_ns();
  if (!s->count.due(now)) return s->count.unheard(now);
  snd_pcm_sframes_t delay = 0;
  int err = s->a.delay(s->pcm, &delay);
  if (err == -EPIPE || err == -ESTRPIPE) {
    // Ran dry, or was suspended: all that was written is out.
    return recovered(s, err) ? 0 : -1;
  }
  if (err < 0) {
    s->error = err;
    if (s->erring_since == 0) s->erring_since = now;
    if (now - s->erring_since > kErrorGraceNs) {
      s->failed = true;
      return -1;
    }
    return s->count.unheard(now);
  }
  s->erring_since = 0;
  s->count.read(now, delay);
  return s->count.unheard(now);
}

void alsa_drop(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->failed) return;
  if (bounded(s, kCallLimitNs, [s] {
        const int e = s->a.drop(s->pcm);
        return e < 0 ? e : s->a.prepare(s->pcm);
      }) < 0)
    s->failed = true;
  s->count.waits_for_start(s->time->now_ns());
}

void alsa_ending(void* p) { static_cast<Alsa*>(p)->count.ending(); }

std::string alsa_error(void* p) {
  const auto* s = static_cast<Alsa*>(p);
  if (!s->failed) return {};
  if (s->abandoned) return "it stopped answering";
  return s->error < 0 ? s->a.strerror(s->error) : "it stopped playing";
}

bool alsa_close(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->pcm) bounded(s, kCallLimitNs, [s] { return s->a.close(s->pcm); });
  // A call still under way keeps the device, and the library under it, for the rest of the run.
  if (!s->abandoned) delete s;
  return true;
}

bool set_start_threshold(const AlsaLib& a, snd_pcm_t* pcm, snd_pcm_uframes_t frames) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (a.sw_params_malloc(&sw) < 0) return false;
  bool ok = a.sw_params_current(pcm, sw) >= 0 &&
            a.sw_params_set_start_threshold(pcm, sw, frames) >= 0 && a.sw_params(pcm, sw) >= 0;
  a.sw_params_free(sw);
  return ok;
}

}  // namespace

bool open_alsa_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why,
                    bool* refused, OsTime& time) {
  why = refused_alsa_config([](const char* n) { return std::getenv(n); });
  if (refused) *refused = !why.empty();
  if (!why.empty()) return false;
  auto* s = new Alsa;
  s->time = &time;
  s->count = AlsaCount(rate);
  s->count.waits_for_start(time.now_ns());
  if (!s->a.load(why)) {
    delete s;
    return false;
  }
  s->a.error_set_handler(quiet);
  // Shared with the call: one left behind may still write into them.
  struct Took {
    snd_pcm_uframes_t buffer = 0, period = 0;
  };
  auto took = std::make_shared<Took>();
  const int err = bounded(s, kOpenLimitNs, [s, rate, buffer_frames, took] {
    int e = s->a.open(&s->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (e >= 0) {
      const unsigned latency_us =
          static_cast<unsigned>(uint64_t{buffer_frames} * 1000000 / rate);
      e = s->a.set_params(s->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                          latency_us);
    }
    // What the device took: the buffer asked for is a wish.
    if (e >= 0) e = s->a.get_params(s->pcm, &took->buffer, &took->period);
    // Start on the first few milliseconds: a short message must not wait for a full buffer.
    if (e >= 0 && !set_start_threshold(s->a, s->pcm, rate / 200)) e = -EINVAL;
    if (e < 0 && s->pcm) {
      s->a.close(s->pcm);
      s->pcm = nullptr;
    }
    return e;
  }, Meanwhile::act);  // nothing reaches a device not yet made
  if (err < 0) {
    why = s->abandoned ? "it did not answer within 2 s" : s->a.strerror(err);
    if (!s->abandoned) delete s;
    return false;
  }
  // Each write through a plugin wakes its thread twice (the sound, then the timing request sent
  // after it), so the device is kept two thirds of its buffer ahead and written a third of it at
  // a time.
  sink = {.name = "alsa", .state = s, .rate_samples = rate, .real_time = true,
          .lead_frames = static_cast<uint32_t>(took->buffer * 2 / 3), .write = alsa_write,
          .pending = alsa_pending, .drop = alsa_drop, .ending = alsa_ending,
          .close = alsa_close, .error = alsa_error};
  return true;
}

}  // namespace host::sound
