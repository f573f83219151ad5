#include "host/keeper/time_keeper.h"

#include <optional>
#include <utility>

#include "host/keeper/real_time_keeper.h"
#include "host/settings/sound_setting.h"
#include "host/sink/library_chatter.h"
#include "host/sink/shown_name.h"
#include "host/sink/sound_sink.h"
#include "host/speaker/pc_speaker_output.h"

namespace host {
namespace {

constexpr uint32_t kRate = 48000;
// The device holds what the program may run ahead, and some room so writes never block.
constexpr uint32_t kDeviceBufferFrames = kRate * 600 / 1000;

// Bytes on a redirected standard output are written when the program writes them (it must see
// each one's outcome at once): each waits at its write until its sound is 90 ms away, so that it
// leads the sound by no more. The program runs ahead as far as the device allows meanwhile.
sound::KeeperTiming timing_for(bool output_redirected) {
  sound::KeeperTiming timing;
  if (output_redirected) timing.byte_lead_clocks = pc::kClocksPerSecond * 90 / 1000;
  return timing;
}

// The PC speaker takes each event as it falls due, so the program need not run far ahead of the
// clock: a change it makes is then in the queue long before its moment even at the start, when
// it has yet to get ahead (a wake a tenth of a second is the price).
sound::KeeperTiming speaker_timing(bool output_redirected) {
  sound::KeeperTiming timing = timing_for(output_redirected);
  timing.ahead_clocks = pc::kClocksPerSecond / 10;
  timing.slack_clocks = pc::kClocksPerSecond / 12;
  return timing;
}

SoundChoice keeper_for(const sound::SoundSink& sink, ReleaseQueue& releases,
                       std::function<void(const std::string&)> say, sound::KeeperTiming timing) {
  SoundChoice c;
  auto keeper = std::make_unique<sound::RealTimeKeeper>(sink, releases,
                                                        sound::system_time(), timing);
  keeper->set_say(std::move(say));
  c.keeper = std::move(keeper);
  return c;
}

// The choices named after no device could be opened: not the one whose failure was just told
// (each of the others, asked for, says why it fails).
std::string without_sound(bool told_pulse, bool told_alsa) {
  std::string choices;
  if (!told_pulse) choices += "pulse, ";
  if (!told_alsa) choices += "alsa, ";
  return "; sending without sound. Choose one with ZINGTAP_SOUND=" + choices +
         "speaker, wav:FILE or none.";
}

}  // namespace

struct SoundStart {
  SoundStart() : pulse(kRate, kDeviceBufferFrames) { chatter.pause(); }
  // What the library prints while it is begun and while it is opened, said as one.
  sound::LibraryChatter chatter;
  sound::PulseStart pulse;
};

namespace {

// A device that cannot be opened is treated as one lost before the first tone: the message goes
// out at its pace, without sound, after a note.
sound::SoundSink try_devices(sound::SoundSetting::Kind kind, std::string& note,
                             SoundStart* start) {
  using Kind = sound::SoundSetting::Kind;
  sound::SoundSink sink;
  std::string why;
  if (kind != Kind::alsa) {
    bool reached = false;
    if (sound::open_pulse_sink(kRate, kDeviceBufferFrames, sink, why, &reached,
                               sound::system_time(), start ? &start->pulse : nullptr))
      return sink;
    // A server that is there but fails also stands behind ALSA's default device as a rule (or
    // holds the hardware): trying that would only wait on the same server again.
    if (kind == Kind::pulse || reached) {
      note = "cannot play through PulseAudio: " + why + without_sound(true, false);
      return {};
    }
  }
  // ALSA's buffer is asked to be eight times as long (4.8 s): through a plugin each period (a
  // quarter of it) and each write cost wakes of the plugin's thread, so the periods are long and
  // the device is kept further ahead and written in larger parts (alsa_sink).
  bool refused = false;
  if (sound::open_alsa_sink(kRate, 8 * kDeviceBufferFrames, sink, why, &refused)) return sink;
  // A file refused is the user's to mend, and said even when ALSA was only one choice of several.
  note = kind == Kind::alsa || refused
             ? "cannot play through ALSA: " + why + without_sound(false, true)
             : "no sound device found" + without_sound(false, false);
  return {};
}

// What the libraries printed meanwhile (and while the opening was begun) is said once, in the
// note, or not at all.
sound::SoundSink open_device(sound::SoundSetting::Kind kind, std::string& note,
                             SoundStart* start = nullptr) {
  std::optional<sound::LibraryChatter> own;
  sound::LibraryChatter& chatter = start ? start->chatter : own.emplace();
  chatter.resume();
  sound::SoundSink sink = try_devices(kind, note, start);
  const std::string said = chatter.finish();
  if (!note.empty() && !said.empty()) note += " The sound library said: " + said;
  return sink;
}

// Until the device is opened, what the server answered is taken in at each call of the keeper.
void progress_meanwhile(sound::RealTimeKeeper& keeper, const std::shared_ptr<SoundStart>& start) {
  if (start) keeper.set_opening([start] { progress_sound(start.get()); });
}

}  // namespace

void progress_sound(SoundStart* start) {
  if (start) start->pulse.progress();
}

std::shared_ptr<SoundStart> begin_sound(const char* setting) {
  using Kind = sound::SoundSetting::Kind;
  const sound::SoundSetting s = sound::parse_sound_setting(setting);
  if (!s.error.empty() || (s.kind != Kind::pulse && s.kind != Kind::automatic)) return nullptr;
  return std::make_shared<SoundStart>();
}

SoundChoice make_time_keeper(const char* setting, ReleaseQueue& releases,
                             std::function<void(const std::string&)> say, bool output_redirected,
                             std::shared_ptr<SoundStart> start) {
  progress_sound(start.get());
  const sound::KeeperTiming timing = timing_for(output_redirected);
  using Kind = sound::SoundSetting::Kind;
  const sound::SoundSetting s = sound::parse_sound_setting(setting);
  if (!s.error.empty()) {
    SoundChoice c;
    c.error = s.error;
    return c;
  }
  if (s.kind == Kind::none) return keeper_for(sound::SoundSink{}, releases, say, timing);
  if (s.kind == Kind::speaker) {
    // The monotonic clock paces; the speaker takes its events as they fall due.
    SoundChoice c;
    c.keeper = std::make_unique<sound::RealTimeKeeper>(
        [path = s.path](sound::KeeperParts& parts, std::string& note) -> std::unique_ptr<sound::Output> {
          sound::PcSpeakerDevice device;
          const bool found = path.empty() ? sound::find_pc_speaker(device, note)
                                          : sound::open_pc_speaker(path, device, note);
          if (!found) return nullptr;
          return std::make_unique<sound::PcSpeakerOutput>(parts, device);
        },
        kRate, std::move(say), releases, sound::system_time(), speaker_timing(output_redirected));
    return c;
  }
  if (s.kind == Kind::wav) {
    // The file is the user's own request: a path that cannot be written stops the run before
    // anything is sent.
    sound::SoundSink sink;
    std::string why;
    if (!sound::open_wav_sink(s.path, kRate, sink, why)) {
      SoundChoice c;
      c.error = "cannot write " + sound::shown_name(s.path) + ": " + why;
      return c;
    }
    return keeper_for(sink, releases, say, timing);
  }
  if (s.kind != Kind::automatic) {
    SoundChoice c;
    auto keeper = std::make_unique<sound::RealTimeKeeper>(
        [kind = s.kind, start](std::string& note) { return open_device(kind, note, start.get()); },
        kRate, say, releases, sound::system_time(), timing);
    progress_meanwhile(*keeper, start);
    c.keeper = std::move(keeper);
    return c;
  }
  // Auto: a sound server, then ALSA, then the PC speaker, then none. The choice is made once,
  // when the first sound is due (which allows for a slow failure).
  SoundChoice c;
  auto keeper = std::make_unique<sound::RealTimeKeeper>(
      [start](sound::KeeperParts& parts, std::string& note) -> std::unique_ptr<sound::Output> {
        const sound::SoundSink sink = open_device(Kind::automatic, note, start.get());
        if (sink.write) return sound::output_for(parts, sink);
        sound::PcSpeakerDevice device;
        std::string why;
        if (!sound::find_pc_speaker(device, why)) return nullptr;
        note.clear();
        return std::make_unique<sound::PcSpeakerOutput>(parts, device);
      },
      kRate, std::move(say), releases, sound::system_time(), timing);
  progress_meanwhile(*keeper, start);
  c.keeper = std::move(keeper);
  return c;
}

}  // namespace host
