// Measures the sound figures against the schedule the virtual PC makes for the same message and
// prints each with how it was measured. Usage: sound_figures PATH_TO_ZINGTAP [--quick | --wav]
// or sound_figures PATH_TO_ZINGTAP --start RUNS [OTHER_ZINGTAP...]: process start to first tone
// alone, through PulseAudio and ALSA, the binaries' runs interleaved; or --alsa ROUNDS
// [OTHER_ZINGTAP...]: the ALSA rows alone, the same way.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "host/render/speaker_renderer.h"
#include "pc/machine.h"
#include "services/frame/frame.h"
#include "tests/support/pulse_server.h"
#include "tests/support/stamped_recording.h"
#include "tests/support/wav_analysis.h"

namespace {

// Sample positions in the WAV file, the recordings and the renderer's output are all turned into
// time with this one rate.
constexpr uint32_t kRate = 48000;
// 125 characters long; the blank that schedule_of() puts in front makes the tail 126.
const std::string kLongMessage =
    "CQ CQ CQ DE TEST TEST K = THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 . , ? / - "
    "PARIS PARIS = 73 SK ! @ # $ % EFGH";

// Steady, so differences survive a change of the wall clock. The echo and start figures subtract
// these readings from a recording's origin_ns, which only works while both come from the same
// clock.
uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The program on a virtual PC with nothing attached, for its speaker timeline.
struct Schedule {
  // Begin and end are in machine clocks, whereas the runs found in a recording are in samples;
  // each comparison converts one of the two first.
  std::vector<wavan::Span> spans;
  uint64_t end_clocks = 0;
  host::sound::SpeakerTimeline timeline;
};
// One object fills all the machine's ports. advance_to() returns at once, so a message that takes
// a minute to hear is scheduled as fast as the processor can run it, and wait_key() answers
// without anybody at a keyboard.
struct Quiet : pc::Clock, pc::DisplaySink, pc::Handles, pc::Keyboard {
  host::sound::SpeakerTimeline timeline;
  void advance_to(uint64_t) override {}
  void display_event(const pc::DisplayEvent&) override {}
  uint16_t device_info(uint16_t) override { return 0x0002; }  // a file: no display needed
  pc::WriteResult write_byte(uint16_t, uint8_t, uint64_t) override { return {}; }
  void flush() override {}
  uint8_t wait_key() override { return 13; }
};
Schedule schedule_of(const std::string& message) {
  Quiet q;
  pc::Config config;
  // The blank stands before the text as in a DOS command tail and counts towards its length.
  config.command_tail = " " + message;
  pc::Machine m(config, pc::HostPorts{q, q, q, q, q.timeline});
  m.run(&start_program);
  Schedule s;
  s.end_clocks = m.now_clocks;
  s.timeline = q.timeline;
  // The limit lies one clock past the end, the same one wav_figures() renders to.
  s.spans = wavan::audible_spans(q.timeline.segments(), m.now_clocks + 1, kRate);
  return s;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }
// Converted to double before multiplying, so that neither overflow nor integer division spoils a
// long time.
double clocks_ms(uint64_t c) { return static_cast<double>(c) * 1000.0 / pc::kClocksPerSecond; }

// The widths are minimums: a longer name or value is printed whole and pushes the rest of its row
// to the right.
void figure(const char* name, const std::string& value, const char* how) {
  std::printf("%-44s %-22s %s\n", name, value.c_str(), how);
}
// Text past 159 characters is cut, not overrun. The arguments go through C varargs, so each must
// match its conversion exactly: %zu for a size_t, %s for a char pointer and not a std::string.
template <class... Args>
std::string fmt(const char* f, Args... args) {
  char b[160];
  std::snprintf(b, sizeof b, f, args...);
  return b;
}

// Splits at blanks and drops empty words, as a shell would. Messages here must therefore have
// single blanks between words: schedule_of() keeps the text as written, and a doubled blank would
// be lost on the way to the real program.
std::vector<std::string> message_args(const std::string& m) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < m.size()) {
    size_t sp = m.find(' ', at);
    if (sp == std::string::npos) sp = m.size();
    if (sp > at) out.push_back(m.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

// Runs the real binary into a WAV file and holds each tone against the virtual PC's schedule, then
// times the same schedule through a renderer in this process and takes the spectrum of a steady
// tone. No sound server is needed.
void wav_figures(const std::string& binary) {
  Schedule s = schedule_of(kLongMessage);
  // An array and not a pointer to a literal, because mkdtemp() writes the name it chose over the
  // X's.
  char tmpl[] = "/tmp/ztfig.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string path = std::string(tmpl) + "/long.wav";
  std::vector<std::string> argv{binary};
  for (auto& a : message_args(kLongMessage)) argv.push_back(a);
  // Best of five, as the machine's other work only ever slows a run.
  double best = 1e30;
  // The largest peak of the five runs is kept, whereas for the time it is the smallest.
  long rss_kb = 0;
  for (int i = 0; i < 5; ++i) {
    uint64_t t0 = now_ns();
    auto c = pulsetest::spawn(argv, {"ZINGTAP_SOUND=wav:" + path});
    rusage u{};
    pulsetest::wait_for(c.pid, &u);
    best = std::min(best, ms(now_ns() - t0));
    rss_kb = std::max(rss_kb, u.ru_maxrss);
  }
  wavan::Audio a = wavan::read_wav(path);
  // Taken from the samples in the file and not from the schedule, so the speed is for sound really
  // written.
  const double audio_ms = 1000.0 * static_cast<double>(a.samples.size()) / kRate;
  // 8192 is the half level that crossing() interpolates to; the two must stay equal.
  auto runs = wavan::sound_runs(a.samples, 8192, 100);
  double worst = 0, first_err = 0, last_err = 0;
  // Tones are paired by position, and only as far as both lists reach. One lost tone shifts every
  // later pair, which is why the heading prints both counts.
  size_t n = std::min(runs.size(), s.spans.size());
  // Where |sample| crosses half level, between the two samples that straddle it: the
  // band-limited step passes half its height at the exact time of the edge.
  auto crossing = [&](size_t below, size_t above) {
    // Magnitudes, since the wave may swing either way. With 4096 at sample 10 and 12288 at sample
    // 11, f is 0.5 and the crossing 10.5. For a tone's end the caller passes the later sample as
    // |below|, so the result moves backwards from it; the difference is taken in double because
    // unsigned it would wrap.
    const double lo = std::abs(static_cast<double>(a.samples[below]));
    const double hi = std::abs(static_cast<double>(a.samples[above]));
    const double f = hi == lo ? 0 : (8192.0 - lo) / (hi - lo);
    return static_cast<double>(below) + f * (static_cast<double>(above) - static_cast<double>(below));
  };
  for (size_t i = 0; i < n; ++i) {
    // crossing() needs a sample on the quiet side of both edges, so a tone touching the start or
    // end of the file is left out.
    if (runs[i].begin == 0 || runs[i].end >= a.samples.size()) continue;
    double e = crossing(runs[i].begin - 1, runs[i].begin) - static_cast<double>(s.spans[i].begin) * kRate / pc::kClocksPerSecond;
    double e2 = crossing(runs[i].end, runs[i].end - 1) - static_cast<double>(s.spans[i].end) * kRate / pc::kClocksPerSecond;
    worst = std::max({worst, std::abs(e), std::abs(e2)});
    // A delay common to all tones is in both errors and cancels in their difference: 0.30 at the
    // first and 0.34 at the last is a drift of 0.04 samples.
    if (i == 0) first_err = e;
    last_err = e;
  }
  std::printf("WAV, the longest message, a full 126-byte command tail (%.1f s of sound, %zu tones found, %zu scheduled):\n",
              audio_ms / 1000, runs.size(), s.spans.size());
  figure("  worst tone onset/end error", fmt("%.2f samples", worst),
         "half-level crossing, interpolated, vs exact schedule time");
  figure("  drift, last tone against first", fmt("%.2f samples", last_err - first_err),
         "onset error of the last tone minus that of the first");
  figure("  render to WAV, whole process", fmt("%.0f x real time", audio_ms / best),
         fmt("best of 5 runs: %.1f ms wall for the process", best).c_str());
  // Linux gives ru_maxrss in kilobytes, hence the single division by 1024.
  figure("  peak RSS, WAV run", fmt("%.1f MB", static_cast<double>(rss_kb) / 1024), "ru_maxrss of the process");
  double residual = 0;
  size_t nonzero = 0;
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    // 60 samples are the 1.25 ms named in the row below; they keep the ringing of the band-limited
    // edges out of the silence. A gap has to be longer than 120 samples for anything to be left of
    // it.
    size_t from = runs[i].end + 60, to = runs[i + 1].begin - 60;
    residual = std::max(residual, wavan::rms(a.samples, from, to));
    for (size_t k = from; k < to; ++k) nonzero += a.samples[k] != 0;
  }
  figure("  residual level in silences", residual == 0 ? "digital silence" : fmt("%.1f dBFS", wavan::dbfs(residual)),
         fmt("worst RMS between tones, 1.25 ms from each edge; %.0f non-zero samples", static_cast<double>(nonzero)).c_str());

  // The renderer alone, in process.
  host::sound::SpeakerRenderer r(kRate);
  std::vector<int16_t> buf(8192);
  uint64_t t0 = now_ns();
  // 2048 * 32 is 65536 clocks a step. Reading until nothing is left after each step keeps the
  // renderer's backlog to one step's sound; the size of buf only sets how much one read takes.
  for (uint64_t t = 0; t < s.end_clocks; t += 2048 * 32) {
    r.render_until(s.timeline, t);
    while (r.read(buf.data(), buf.size()) > 0) {
    }
  }
  // The loop stops short of the end by up to one step, so the remainder is rendered here. Only
  // after end_at() can the last read fetch the tail.
  r.render_until(s.timeline, s.end_clocks + 1);
  r.end_at(s.end_clocks + 1);
  while (r.read(buf.data(), buf.size()) > 0) {
  }
  double render_ms = ms(now_ns() - t0);
  figure("  renderer alone", fmt("%.0f x real time", clocks_ms(s.end_clocks) / render_ms),
         fmt("%.2f ms in process, frames of 32 subticks", render_ms).c_str());
  std::filesystem::remove_all(tmpl);

  // A steady tone, six seconds, through the same renderer.
  host::sound::SpeakerTimeline tl;
  // The halves of 663 and 662 clocks add up to a period of 1325, and 1193180 / 1325 is 900.51 Hz,
  // the fundamental handed to tone_spectrum() below.
  tl.change({0, 1, 663, 663, 662});
  host::sound::SpeakerRenderer steady(kRate);
  steady.render_until(tl, 6 * pc::kClocksPerSecond);
  std::vector<int16_t> pcm(steady.samples_ready());
  // samples_ready() sizes the buffer and the count read() returns trims it, so no unwritten zeros
  // enter the spectrum.
  pcm.resize(steady.read(pcm.data(), pcm.size()));
  // Leaves out the first 100 ms, where the tone sets in. About 283200 of the 288000 samples
  // remain, still more than the 262144 of a 2^18-point transform.
  std::vector<double> x(pcm.begin() + 4800, pcm.end());
  wavan::ToneSpectrum sp = wavan::tone_spectrum(x, kRate, 1193180.0 / 1325);
  // Decibels cannot be added, so both go back to powers first: two parts at -80 dB make -77 dB
  // together.
  double not_odd = 10 * std::log10(std::pow(10, sp.even_db / 10) + std::pow(10, sp.other_db / 10));
  std::printf("Spectrum of a steady 900.51 Hz tone, 20 Hz to 20 kHz, relative to the fundamental:\n");
  figure("  neither fundamental nor odd harmonic", fmt("%.1f dB", not_odd),
         "Kaiser(20) window, 2^18-point FFT; includes the even harmonics below");
  figure("  of which even harmonics", fmt("%.1f dB", sp.even_db),
         "true wave: divisor 1325 has halves of 663 and 662 clocks");
  figure("  of which the rest (aliases, noise)", fmt("%.1f dB", sp.other_db), "the renderer's own error");
}

// CPU time of every thread of a process so far, from the scheduler's own accounting.
uint64_t cpu_ns_of(pid_t pid) {
  uint64_t total = 0;
  std::error_code ec;
  // With an error_code, a process that is gone gives an empty listing instead of an exception, and
  // the sum stays 0. The sampler in pulse_run() takes that 0 as its sign to stop.
  for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "schedstat");
    uint64_t run = 0;
    // The first number in schedstat is the time spent on a processor, in nanoseconds. A thread
    // that ended after the listing fails the read and adds nothing.
    if (f >> run) total += run;
  }
  return total;
}

// What one run leaves behind. The times are on now_ns()'s clock, and rec.origin_ns places the
// recording's samples beside them, so echo, onset, start and exit can be subtracted from one
// another.
struct PulseRun {
  pulsetest::Stamped rec;
  uint64_t steady_cpu_ns = 0, steady_wall_ns = 0;  // from 1 s in to the last sample before the end
  std::vector<std::pair<uint64_t, char>> echo;  // arrival time of each echo byte
  uint64_t spawn_ns = 0, exit_ns = 0;
  rusage usage{};
};

// on_terminal: standard output on a terminal (a pseudo-terminal drained here) rather than a pipe,
// so the program paces as it does in a terminal; a redirected output holds it closer to the
// listener.
PulseRun pulse_run(const pulsetest::PulseServer& server, const std::string& binary,
                   const std::string& message, const std::string& sound = "pulse",
                   bool on_terminal = false) {
  PulseRun r;
  // The recorder is started 400 ms ahead of the program, so that it is already running when the
  // first tone comes.
  pulsetest::StampedRecording recording(server.client_env(), pulsetest::PulseServer::kSink);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::vector<std::string> argv{binary};
  for (auto& a : message_args(message)) argv.push_back(a);
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=" + sound);
  int master = -1, slave = -1;
  if (on_terminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    env.push_back("TERM=dumb");  // no cursor report asked for: nobody would answer
  }
  // Taken before the fork, so that creating the process counts in the start-up figures.
  r.spawn_ns = now_ns();
  auto c = pulsetest::spawn(argv, env, !on_terminal, false, false, false, slave);
  if (on_terminal) {
    // While this process still held the slave open, the master would not report EIO when the
    // program ends, and the read loop below would hang.
    close(slave);
    c.out = master;  // read until the program is gone (EIO)
  }
  std::atomic<bool> done{false};
  // The thread writes only the two steady_ fields while the main thread fills others, and those
  // two are read after the join; that is why r needs no lock.
  std::thread sampler([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The baseline leaves start-up out: what follows is the increase since this moment. A program
    // gone within the first second leaves both fields at 0.
    uint64_t cpu0 = cpu_ns_of(c.pid), wall0 = now_ns();
    while (!done) {
      uint64_t cpu = cpu_ns_of(c.pid), wall = now_ns();
      // Checked before the fields are written, so that the last good sample stands.
      if (cpu == 0) break;  // gone
      r.steady_cpu_ns = cpu - cpu0;
      r.steady_wall_ns = wall - wall0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  char buf[256];
  for (;;) {
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read once per read(): bytes that arrive together get the same time.
    uint64_t t = now_ns();
    for (ssize_t i = 0; i < n; ++i) r.echo.push_back({t, buf[i]});
  }
  // Output has ended by now, so waiting for the exit cannot deadlock against a full pipe.
  close(c.out);
  pulsetest::wait_for(c.pid, &r.usage);
  r.exit_ns = now_ns();
  // Joined only now: its sleeps must not count in the time to exit.
  done = true;
  sampler.join();
  // Lets the last of the sound reach the recorder before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.rec = recording.stop();
  return r;
}

// Each echo element's arrival against the onset of its tone, in ms (negative: early). On a pipe an
// element is one byte (F9h or '-'); on a terminal the dot is a glyph whose last byte is 99h.
std::vector<double> echo_offsets(const PulseRun& r, const std::vector<wavan::Span>& runs) {
  std::vector<double> offsets;
  size_t element = 0;
  for (auto& [t, ch] : r.echo) {
    // Only a glyph's last byte counts, so a glyph of several bytes is still one element and the
    // count keeps step with the tones.
    if (ch != '\xF9' && ch != '-' && ch != '\x99') continue;
    // Elements beyond the tones found have nothing to be compared with and are dropped. With an
    // onset at sample 4800, 100 ms after the origin, a byte that arrived at 98 ms gives -2.0.
    if (element < runs.size())
      offsets.push_back((static_cast<double>(t) - static_cast<double>(r.rec.origin_ns + runs[element].begin * 1000000000ull / kRate)) / 1e6);
    ++element;
  }
  return offsets;
}

double start_to_tone_ms(const PulseRun& r, const std::vector<wavan::Span>& runs) {
  // No tone gives 0, so a caller that collects times has to look at the runs first, as
  // start_figures() does.
  if (runs.empty()) return 0;
  return (static_cast<double>(r.rec.origin_ns + runs[0].begin * 1000000000ull / kRate) - static_cast<double>(r.spawn_ns)) / 1e6;
}

// The first element, and the worst within the first 2 s of the message.
std::string early_echo(const PulseRun& r, const std::vector<wavan::Span>& runs) {
  const std::vector<double> off = echo_offsets(r, runs);
  if (off.empty() || runs.empty()) return "no echo";
  if (std::getenv("ECHO_DETAIL"))
    for (size_t i = 0; i < off.size() && i < runs.size(); ++i)
      std::printf("    element %zu at %.0f ms: %+.2f ms\n", i, 1000.0 * static_cast<double>(runs[i].begin - runs[0].begin) / kRate, off[i]);
  double worst = 0;
  // Chosen by size but kept with its sign: of +1.0 and -3.0 the result is -3.0. The 2 s are 96000
  // samples counted from the first onset, not from the start of the process.
  for (size_t i = 0; i < off.size() && i < runs.size(); ++i)
    if (runs[i].begin - runs[0].begin < 2 * kRate && std::abs(off[i]) > std::abs(worst)) worst = off[i];
  return fmt("first %+.2f ms, worst in 2 s %+.2f ms", off[0], worst);
}

// Peak RSS beside a peer that plays Morse through the same server with libpulse: interleaved
// runs of the same message, min/median/max of each. Skipped where cw is not installed.
void peak_rss_against_cw(const pulsetest::PulseServer& server, const std::string& binary,
                         const std::string& message) {
  if (!pulsetest::on_path("cw")) {
    std::printf("  peak RSS against cw: skipped, cw is not installed\n");
    return;
  }
  std::vector<std::string> env = server.client_env();
  env.push_back("ZINGTAP_SOUND=pulse");
  std::vector<std::string> ours_argv{binary};
  for (auto& a : message_args(message)) ours_argv.push_back(a);
  // A const view of the list, so that its address has the same type as that of cw_argv; the braced
  // list in the loop below needs one type for both.
  const std::vector<std::string>& ours_run = ours_argv;
  // cw reads its text from standard input, which spawn gives /dev/null.
  const std::vector<std::string> cw_argv{"/bin/sh", "-c", "printf '%s\\n' \"$1\" | exec cw -s p", "sh", message};
  std::vector<double> ours, peer;
  for (int i = 0; i < 5; ++i)
    for (const std::vector<std::string>* argv : {&ours_run, &cw_argv}) {
      rusage usage{};
      pulsetest::wait_for(pulsetest::spawn(*argv, env).pid, &usage);
      (argv == &ours_run ? ours : peer).push_back(static_cast<double>(usage.ru_maxrss) / 1024);
    }
  // Takes a copy, so sorting leaves the caller's order alone. Five runs make the third value the
  // median.
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return fmt("%.2f/%.2f/%.2f MB", v.front(), v[v.size() / 2], v.back());
  };
  figure("  peak RSS against cw", spread(ours) + " vs " + spread(peer),
         "ru_maxrss, min/median/max of 5 interleaved runs each, cw -s p through the same server");
}

// Starts the private server the figures are taken through, or says why they are skipped.
bool started(pulsetest::PulseServer& server, const char* figures) {
  std::string why = pulsetest::PulseServer::missing();
  // The server is started only when nothing is missing, so the reason printed is the first one
  // met.
  if (why.empty()) why = server.start();
  if (!why.empty()) std::printf("%s figures skipped: %s\n", figures, why.c_str());
  return why.empty();
}

// Takes one recorded run on a pipe for timing, CPU and echo, then repeats the message without
// sound, through ALSA and on a terminal to set the CPU figures side by side. It ends with memory
// against cw and short runs under load.
void pulse_figures(const std::string& binary, bool quick) {
  pulsetest::PulseServer server;
  if (!started(server, "PulseAudio")) return;
  const std::string message = quick ? "PARIS PARIS" : "CQ CQ DE TEST TEST PARIS PARIS 73";
  Schedule s = schedule_of(message);
  PulseRun r = pulse_run(server, binary, message);
  auto runs = wavan::sound_runs(r.rec.samples, 8192, 100);
  std::printf("PulseAudio, private server with a null sink, recorded from its monitor (\"%s\", %zu tones found, %zu scheduled):\n",
              message.c_str(), runs.size(), s.spans.size());
  // The figures below use runs[0] and runs.back(), which need at least one tone.
  if (runs.empty()) return;
  double worst = 0, worst_len = 0;
  size_t n = std::min(runs.size(), s.spans.size());
  for (size_t i = 0; i < n; ++i) {
    // Both sides count from their own first onset, so the start-up delay drops out: a tone 96000
    // samples after the first is at 2000 ms, and a schedule of 1999.4 ms makes the error 0.6.
    double got = 1000.0 * static_cast<double>(runs[i].begin - runs[0].begin) / kRate;
    double want = clocks_ms(s.spans[i].begin - s.spans[0].begin);
    worst = std::max(worst, std::abs(got - want));
    worst_len = std::max(worst_len, std::abs(1000.0 * static_cast<double>(runs[i].length()) / kRate -
                                             clocks_ms(s.spans[i].length())));
  }
  // Puts a sample on now_ns()'s clock: sample 4800 was heard 100 ms after origin_ns.
  auto heard_ns = [&](uint64_t sample) { return r.rec.origin_ns + sample * 1000000000ull / kRate; };
  figure("  worst tone onset error", fmt("%.2f ms", worst), "sample positions in one recording, aligned on the first onset");
  figure("  worst tone length error", fmt("%.2f ms", worst_len), "first and last tones included");
  double cpu_ms = ms(static_cast<uint64_t>(r.usage.ru_utime.tv_sec) * 1000000000ull + static_cast<uint64_t>(r.usage.ru_utime.tv_usec) * 1000ull +
                     static_cast<uint64_t>(r.usage.ru_stime.tv_sec) * 1000000000ull + static_cast<uint64_t>(r.usage.ru_stime.tv_usec) * 1000ull);
  double wall_ms = ms(r.exit_ns - r.spawn_ns);
  // The floor of 1 ns keeps a run that was over before it was sampled from dividing by zero; it
  // shows as 0 %.
  figure("  CPU while playing", fmt("%.3f %% of a core", 100.0 * static_cast<double>(r.steady_cpu_ns) / static_cast<double>(std::max<uint64_t>(1, r.steady_wall_ns))),
         fmt("all threads' schedstat from 1 s in to the end (%.0f ms)", ms(r.steady_wall_ns)).c_str());
  // User and system time over wall time: 40 ms in 8000 ms is 0.5 % of a core.
  figure("  CPU of the whole run", fmt("%.2f %% of a core", 100 * cpu_ms / wall_ms),
         fmt("user+system %.1f ms over %.0f ms, start-up included", cpu_ms, wall_ms).c_str());
  figure("  peak RSS", fmt("%.1f MB", static_cast<double>(r.usage.ru_maxrss) / 1024), "ru_maxrss");
  figure("  process start to first tone heard", fmt("%.1f ms", (static_cast<double>(heard_ns(runs[0].begin)) - static_cast<double>(r.spawn_ns)) / 1e6),
         "fork to the first onset, on the recording's arrival clock");
  figure("  last tone heard to process exit", fmt("%.1f ms", (static_cast<double>(r.exit_ns) - static_cast<double>(heard_ns(runs.back().end))) / 1e6),
         "end of the last tone to wait() returning");
  std::vector<double> offsets;
  size_t element = 0;
  for (auto& [t, ch] : r.echo) {
    if (ch != '\xF9' && ch != '-') continue;
    if (element < runs.size())
      offsets.push_back((static_cast<double>(t) - static_cast<double>(heard_ns(runs[element].begin))) / 1e6);
    ++element;
  }
  if (!offsets.empty()) {
    // The mean keeps the sign, so early and late bytes offset one another in it; the worst is by
    // size alone.
    double mean = std::accumulate(offsets.begin(), offsets.end(), 0.0) / static_cast<double>(offsets.size());
    double worst_off = 0;
    for (double o : offsets) worst_off = std::max(worst_off, std::abs(o));
    figure("  echo against its tone heard", fmt("%+.2f ms mean", mean),
           fmt("worst %.2f ms over %zu elements; echo bytes on a pipe vs onsets", worst_off, offsets.size()).c_str());
  }

  auto steady_cpu = [](const PulseRun& run) {
    return fmt("%.3f %% of a core", 100.0 * static_cast<double>(run.steady_cpu_ns) /
                                        static_cast<double>(std::max<uint64_t>(1, run.steady_wall_ns)));
  };
  // The same message kept in time by the clock alone, for what the sound itself costs.
  PulseRun quiet = pulse_run(server, binary, message, "none");
  // The recording made beside this run is not used; only its CPU samples are.
  figure("  CPU while sending without sound", steady_cpu(quiet), "ZINGTAP_SOUND=none, the same message and measure");
  // Through ALSA's default device, which the server's ALSA plugin routes to the same server.
  PulseRun alsa = pulse_run(server, binary, message, "alsa");
  const size_t alsa_tones = wavan::sound_runs(alsa.rec.samples, 8192, 100).size();
  figure("  CPU while playing through ALSA's plugin", steady_cpu(alsa),
         fmt("ZINGTAP_SOUND=alsa into the same server, the same measure; %zu tones found", alsa_tones).c_str());
  const auto alsa_runs = wavan::sound_runs(alsa.rec.samples, 8192, 100);
  figure("  process start to first tone, ALSA", fmt("%.1f ms", start_to_tone_ms(alsa, alsa_runs)),
         "fork to the first onset, as above");
  // The same three with the echo on a terminal: a redirected output holds the program closer to
  // the listener, so that its bytes lead their sound by less.
  for (const char* sound : {"pulse", "none", "alsa"}) {
    PulseRun t = pulse_run(server, binary, message, sound, true);
    const size_t tones = wavan::sound_runs(t.rec.samples, 8192, 100).size();
    figure(fmt("  CPU, output on a terminal, %s", sound).c_str(), steady_cpu(t),
           fmt("ZINGTAP_SOUND=%s, a pseudo-terminal for standard output; %zu tones found", sound,
               tones).c_str());
    // Without sound there is no onset to set the echo against. The comparison goes through
    // std::string because two char pointers would compare by address.
    if (std::string(sound) != "none")
      figure(fmt("  echo on a terminal, %s", sound).c_str(),
             early_echo(t, wavan::sound_runs(t.rec.samples, 8192, 100)),
             "echo element read from the terminal vs its tone's onset");
  }

  peak_rss_against_cw(server, binary, message);

  // Dropouts: the same message again and again with every core kept busy.
  const int runs_under_load = quick ? 3 : 20;
  const std::string short_message = "TEST";
  Schedule ss = schedule_of(short_message);
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  // hardware_concurrency() may return 0 when it cannot tell, hence the floor of two threads.
  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
    load.emplace_back([&stop] {
      // volatile makes the additions real work that the compiler may not drop.
      volatile uint64_t x = 0;
      while (!stop) x = x + 1;
    });
  int split = 0;
  for (int i = 0; i < runs_under_load; ++i) {
    PulseRun lr = pulse_run(server, binary, short_message);
    // Counts runs and not tones: a run is one, however many of its tones are off.
    if (wavan::sound_runs(lr.rec.samples, 8192, 100).size() != ss.spans.size()) ++split;
  }
  // The threads spin until they see this. They must be joined before stop and load are destroyed,
  // since they read the one and a joinable std::thread in the other would end the process.
  stop = true;
  for (auto& t : load) t.join();
  figure("  runs with tones split, lost or added", fmt("%.0f", split),
         fmt("of %d runs of \"TEST\" with every core busy", runs_under_load).c_str());
}

// Process start to first tone heard, min/median/max over runs, each binary's runs taking turns
// with the others' so that the machine's load falls on all alike.
void start_figures(const std::vector<std::string>& binaries, int runs) {
  pulsetest::PulseServer server;
  if (!started(server, "start")) return;
  const std::string message = "PARIS";
  const char* sounds[] = {"pulse", "alsa"};
  // Indexed by binary, then by sound, in the order of |sounds|.
  std::vector<std::vector<std::vector<double>>> got(
      binaries.size(), std::vector<std::vector<double>>(std::size(sounds)));
  for (int i = 0; i < runs; ++i)
    for (size_t b = 0; b < binaries.size(); ++b)
      for (size_t k = 0; k < std::size(sounds); ++k) {
        const PulseRun r = pulse_run(server, binaries[b], message, sounds[k]);
        const auto tones = wavan::sound_runs(r.rec.samples, 8192, 100);
        // A run without a tone is left out, as start_to_tone_ms() would give 0 and pull the
        // minimum down. The row shows how many runs counted.
        if (!tones.empty()) got[b][k].push_back(start_to_tone_ms(r, tones));
      }
  std::printf("Process start to first tone heard (\"%s\", %d runs each, interleaved; min/median/max):\n",
              message.c_str(), runs);
  for (size_t b = 0; b < binaries.size(); ++b)
    for (size_t k = 0; k < std::size(sounds); ++k) {
      std::vector<double> v = got[b][k];
      // front() and back() below need at least one value.
      if (v.empty()) {
        figure(fmt("  %s", sounds[k]).c_str(), "no tone heard", binaries[b].c_str());
        continue;
      }
      std::sort(v.begin(), v.end());
      // With an even number of runs the middle value is the upper of the two: the sixth of ten.
      figure(fmt("  %s", sounds[k]).c_str(),
             fmt("%.1f/%.1f/%.1f ms", v.front(), v[v.size() / 2], v.back()),
             fmt("%s, %zu runs with a tone", binaries[b].c_str(), v.size()).c_str());
    }
}

// Keeps every value until printing, as a median cannot be kept up from a running total.
struct Spread {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  // The format is applied to each of the three values in turn, so it must hold one conversion for
  // a double. Values 4, 1, 3 and 2 print as "1.00/3.00/4.00", and no values as "-".
  std::string str(const char* f = "%.2f") const {
    if (v.empty()) return "-";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return fmt(f, s.front()) + "/" + fmt(f, s[s.size() / 2]) + "/" + fmt(f, s.back());
  }
};

// 30 ms of processor time in 6000 ms is 0.5. A run that was never sampled gives 0, by the floor on
// the divisor.
double steady_percent(const PulseRun& run) {
  return 100.0 * static_cast<double>(run.steady_cpu_ns) /
         static_cast<double>(std::max<uint64_t>(1, run.steady_wall_ns));
}

// The ALSA rows alone, each binary in turn within every round, so that the machine's load falls on
// all of them alike: the echo on a terminal from its first element, the CPU on a pipe against the
// same run on a terminal, and the start to the first tone.
void alsa_figures(const std::vector<std::string>& binaries, int rounds) {
  pulsetest::PulseServer server;
  if (!started(server, "ALSA")) return;
  const std::string message = "CQ CQ DE TEST TEST PARIS PARIS 73";
  // One set of spreads for each binary, gaining a value a round. The first two are the echo on a
  // terminal; start and the two leads come from the run on a pipe.
  struct Figures {
    Spread first, worst2, start, cpu_pipe, cpu_term, ratio, lead_mean, lead_worst;
  };
  std::vector<Figures> f(binaries.size());
  for (int round = 0; round < rounds; ++round)
    for (size_t b = 0; b < binaries.size(); ++b) {
      PulseRun t = pulse_run(server, binaries[b], message, "alsa", true);
      const auto truns = wavan::sound_runs(t.rec.samples, 8192, 100);
      const std::vector<double> off = echo_offsets(t, truns);
      // Run straight after the terminal run, so that both halves of the ratio below meet much the
      // same load.
      PulseRun p = pulse_run(server, binaries[b], message, "alsa");
      const auto pruns = wavan::sound_runs(p.rec.samples, 8192, 100);
      std::printf("round %d, %s: %zu/%zu tones; terminal %.3f %%, echo %s; pipe %.3f %%, start %.1f ms\n",
                  round, binaries[b].c_str(), truns.size(), pruns.size(), steady_percent(t),
                  early_echo(t, truns).c_str(), steady_percent(p), start_to_tone_ms(p, pruns));
      // Without an echo element off[0] does not exist; such a round adds nothing to the two
      // spreads.
      if (!off.empty()) {
        double worst = 0;
        for (size_t i = 0; i < off.size() && i < truns.size(); ++i)
          if (truns[i].begin - truns[0].begin < 2 * kRate && std::abs(off[i]) > std::abs(worst)) worst = off[i];
        f[b].first.add(off[0]);
        f[b].worst2.add(worst);
      }
      const std::vector<double> lead = echo_offsets(p, pruns);
      if (!lead.empty()) {
        f[b].lead_mean.add(std::accumulate(lead.begin(), lead.end(), 0.0) / static_cast<double>(lead.size()));
        // Early is negative, so the longest lead is the minimum: of -12, -3 and 1 it is -12.
        f[b].lead_worst.add(*std::min_element(lead.begin(), lead.end()));
      }
      f[b].start.add(start_to_tone_ms(p, pruns));
      f[b].cpu_pipe.add(steady_percent(p));
      f[b].cpu_term.add(steady_percent(t));
      // Divided within the round and not between the final medians, so a load that slows both runs
      // largely cancels. The tiny floor stands in for a terminal run measured at 0.
      f[b].ratio.add(steady_percent(p) / std::max(1e-9, steady_percent(t)));
      // Shows each round as it ends even when the output goes to a file or pipe, where stdio would
      // hold it back.
      std::fflush(stdout);
    }
  for (size_t b = 0; b < binaries.size(); ++b) {
    std::printf("ALSA through the PulseAudio plugin, %s, %d runs (min/median/max):\n", binaries[b].c_str(), rounds);
    figure("  echo on a terminal, first element", f[b].first.str() + " ms", "its arrival vs its tone's onset");
    figure("  echo on a terminal, worst in 2 s", f[b].worst2.str() + " ms", "the largest offset in the first 2 s");
    figure("  echo on a pipe, mean lead", f[b].lead_mean.str() + " ms", "each byte vs its tone's onset");
    figure("  echo on a pipe, longest lead", f[b].lead_worst.str() + " ms", "the earliest byte");
    figure("  CPU, output on a pipe", f[b].cpu_pipe.str("%.3f") + " %", "all threads' schedstat from 1 s in");
    figure("  CPU, output on a terminal", f[b].cpu_term.str("%.3f") + " %", "the same measure");
    figure("  CPU, pipe against terminal", f[b].ratio.str() + " x", "each round's pair");
    figure("  process start to first tone", f[b].start.str("%.1f") + " ms", "fork to the first onset, on a pipe");
  }
}

}  // namespace

// The two options that compare binaries return early; any other option, or none, leads to the WAV
// figures and, unless it is --wav, the PulseAudio ones. Figures skipped for want of a server do
// not change the exit code.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s PATH_TO_ZINGTAP [--quick | --wav | --start RUNS [OTHER...] | --alsa ROUNDS "
                 "[OTHER...]]\n",
                 argv[0]);
    return 2;
  }
  const std::string option = argc > 2 ? argv[2] : "";
  if (option == "--start" || option == "--alsa") {
    std::vector<std::string> binaries{argv[1]};
    // Further binaries start at the fourth argument, after the option and its count, so they can
    // be given only together with a count.
    for (int i = 4; i < argc; ++i) binaries.push_back(argv[i]);
    // A count that is not a number reads as 0 and is raised to 1. Left out, it is 10 for --start
    // and 5 for --alsa.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : option == "--start" ? 10 : 5;
    if (option == "--start") start_figures(binaries, runs);
    else alsa_figures(binaries, runs);
    return 0;
  }
  // Shortens the PulseAudio part alone: a shorter message, and 3 runs under load in place of 20.
  bool quick = option == "--quick";
  wav_figures(argv[1]);
  if (option != "--wav") pulse_figures(argv[1], quick);
  return 0;
}
