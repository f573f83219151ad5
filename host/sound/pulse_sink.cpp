// PulseAudio, and PipeWire through its PulseAudio server, by the simple API.
#include <pulse/error.h>
#include <pulse/simple.h>

#include "host/sound/sound_sink.h"

namespace host::sound {
namespace {

struct Pulse {
  pa_simple* stream = nullptr;
  uint32_t rate = 0;
  bool failed = false;
};

bool pulse_write(void* p, const int16_t* samples, size_t n) {
  auto* s = static_cast<Pulse*>(p);
  if (s->failed) return false;
  int err = 0;
  if (pa_simple_write(s->stream, samples, n * sizeof(int16_t), &err) < 0) s->failed = true;
  return !s->failed;
}

int64_t pulse_pending(void* p) {
  auto* s = static_cast<Pulse*>(p);
  if (s->failed) return -1;
  int err = 0;
  pa_usec_t us = pa_simple_get_latency(s->stream, &err);
  if (us == static_cast<pa_usec_t>(-1)) {
    s->failed = true;
    return -1;
  }
  return static_cast<int64_t>(us * s->rate / 1000000);
}

void pulse_drop(void* p) {
  auto* s = static_cast<Pulse*>(p);
  int err = 0;
  if (!s->failed && pa_simple_flush(s->stream, &err) < 0) s->failed = true;
}

bool pulse_drain(void* p) {
  auto* s = static_cast<Pulse*>(p);
  int err = 0;
  if (!s->failed && pa_simple_drain(s->stream, &err) < 0) s->failed = true;
  return !s->failed;
}

bool pulse_close(void* p) {
  auto* s = static_cast<Pulse*>(p);
  pa_simple_free(s->stream);
  delete s;
  return true;
}

}  // namespace

bool open_pulse_sink(uint32_t rate, uint32_t buffer_frames, SoundSink& sink, std::string& why) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16NE;
  spec.rate = rate;
  spec.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = buffer_frames * sizeof(int16_t);
  // Start on the first few milliseconds: a short message must not wait for a full buffer.
  attr.prebuf = rate / 200 * sizeof(int16_t);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int err = 0;
  pa_simple* stream = pa_simple_new(nullptr, "zingtap", PA_STREAM_PLAYBACK, nullptr, "Morse code",
                                    &spec, nullptr, &attr, &err);
  if (!stream) {
    why = pa_strerror(err);
    return false;
  }
  auto* s = new Pulse{stream, rate, false};
  sink = SoundSink{};
  sink.name = "pulse";
  sink.state = s;
  sink.rate_samples = rate;
  sink.real_time = true;
  sink.write = pulse_write;
  sink.pending = pulse_pending;
  sink.drop = pulse_drop;
  sink.drain = pulse_drain;
  sink.close = pulse_close;
  return true;
}

}  // namespace host::sound
