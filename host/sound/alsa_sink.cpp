// ALSA through libasound, on its "default" device.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <ctime>

#include "host/signals.h"
#include "host/sound/sound_sink.h"

namespace host::sound {
namespace {

struct Alsa {
  snd_pcm_t* pcm = nullptr;
  bool failed = false;
};

// libasound prints its own complaints unless told otherwise; ours go through the caller.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// An absolute CLOCK_MONOTONIC time, with whole seconds carried out of tv_nsec: 999000000 ns plus 2
// ms becomes one second more and 1000000 ns.
timespec after_ms(long ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_nsec += ms * 1000000L;
  t.tv_sec += t.tv_nsec / 1000000000L;
  t.tv_nsec %= 1000000000L;
  return t;
}

// Has the library mend an underrun or a suspend, silently because of the last argument. What it
// cannot mend sets failed, which nothing clears again, so the other calls give up on the device.
bool recovered(Alsa* s, long err) {
  if (snd_pcm_recover(s->pcm, static_cast<int>(err), 1) < 0) s->failed = true;
  return !s->failed;
}

bool alsa_write(void* p, const int16_t* samples, size_t n) {
  auto* s = static_cast<Alsa*>(p);
  int waits = 0;
  while (n > 0 && !s->failed) {
    snd_pcm_sframes_t done = snd_pcm_writei(s->pcm, samples, n);
    if (done == -EAGAIN) {
      // The writer keeps within the buffer, so a full one clears within a period; a device
      // that stays full for a second has stopped.
      if (++waits > 500) s->failed = true;
      timespec deadline = after_ms(2);
      host::signals::wait(-1, 0, &deadline);
      continue;
    }
    // After a successful recovery the same samples are offered again, as none of them was taken.
    if (done < 0) {
      recovered(s, done);
      continue;
    }
    // A write may take only part. With one channel a frame is one sample, so done moves both the
    // pointer and the count.
    samples += done;
    n -= static_cast<size_t>(done);
  }
  return !s->failed;
}

int64_t alsa_pending(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->failed) return -1;
  snd_pcm_sframes_t delay = 0;
  int err = snd_pcm_delay(s->pcm, &delay);
  // A recovered stream counts as holding nothing; only a lasting failure gives the negative result
  // that callers read as a lost device.
  if (err < 0) return recovered(s, err) ? 0 : -1;
  // The delay can be below zero after an underrun, and passed on as it is it would look like a
  // failure.
  return delay < 0 ? 0 : delay;
}

void alsa_drop(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->failed) return;
  // Dropping leaves the stream stopped and unprepared, so it is prepared here for the next write.
  if (snd_pcm_drop(s->pcm) < 0 || snd_pcm_prepare(s->pcm) < 0) s->failed = true;
}

bool alsa_drain(void* p) {
  auto* s = static_cast<Alsa*>(p);
  if (s->failed) return false;
  if (snd_pcm_nonblock(s->pcm, 0) < 0) return false;
  int err = snd_pcm_drain(s->pcm);
  return err >= 0;
}

bool alsa_close(void* p) {
  auto* s = static_cast<Alsa*>(p);
  snd_pcm_close(s->pcm);
  delete s;
  return true;
}

// Loads the current software parameters first, so that only the threshold changes. The opener
// passes rate / 200: 240 frames, or 5 ms, at 48000.
bool set_start_threshold(snd_pcm_t* pcm, snd_pcm_uframes_t frames) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw) < 0) return false;
  bool ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
            snd_pcm_sw_params_set_start_threshold(pcm, sw, frames) >= 0 &&
            snd_pcm_sw_params(pcm, sw) >= 0;
  snd_pcm_sw_params_free(sw);
  return ok;
}

}  // namespace

bool open_alsa_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why) {
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    why = snd_strerror(err);
    return false;
  }
  // Multiplied in 64 bits: 24000 frames at 48000 give 500000 us, but the product on the way,
  // 24000000000, would not fit in 32.
  const unsigned latency_us =
      static_cast<unsigned>(uint64_t{buffer_frames} * 1000000 / rate);
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                           latency_us);
  // Start on the first few milliseconds: a short message must not wait for a full buffer.
  if (err >= 0 && !set_start_threshold(pcm, rate / 200)) err = -EINVAL;
  if (err < 0) {
    why = snd_strerror(err);
    snd_pcm_close(pcm);
    return false;
  }
  sink = SoundSink{};
  sink.name = "alsa";
  // The sink owns this record from here, and alsa_close frees it along with the device.
  sink.state = new Alsa{pcm, false};
  sink.rate_samples = rate;
  sink.real_time = true;
  sink.write = alsa_write;
  sink.pending = alsa_pending;
  sink.drop = alsa_drop;
  sink.drain = alsa_drain;
  sink.close = alsa_close;
  return true;
}

}  // namespace host::sound
