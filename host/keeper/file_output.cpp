#include "host/keeper/file_output.h"

#include "host/keeper/heard_clock.h"

namespace host::sound {
namespace {

constexpr uint64_t kStepClocks = pc::kClocksPerSecond / 4;

std::string incomplete(const std::string& why) {
  return (why.empty() ? std::string("the sound file could not be completed") : why) +
         "; it does not hold the whole message";
}

}  // namespace

FileOutput::FileOutput(KeeperParts& parts, const SoundSink& sink) : parts_(parts), sink_(sink) {
  parts_.releases.set_immediate(true);
  samples_.reserve(parts_.renderer.sample_at(kStepClocks) + SpeakerRenderer::kPiece);
}

// Each step is one write.
void FileOutput::reached(uint64_t t) {
  samples_.clear();
  parts_.renderer.render_onto(parts_.timeline, t, samples_);
  if (samples_.empty() || !open_ || sink_.write(sink_.state, samples_.data(), samples_.size()))
    return;
  // The rest is rendered to nothing: the message goes on as fast, without it.
  parts_.lose(incomplete(sink_.error ? sink_.error(sink_.state) : std::string()));
  close();
}

std::optional<uint64_t> FileOutput::runs_on_to(uint64_t t) const { return t + kStepClocks; }

Heard FileOutput::listen() { return {kFileHeard, false}; }

uint64_t FileOutput::end_at(uint64_t t) {
  // Changes made at t itself are final now: render them and the last step's tail.
  parts_.renderer.render_until(parts_.timeline, t + 1);
  parts_.renderer.end_at(t + 1);
  reached(t + 1);
  return t;
}

void FileOutput::close() {
  if (!open_) return;
  open_ = false;
  if (!sink_.close(sink_.state)) parts_.lose(incomplete(std::string()));
}

}  // namespace host::sound
