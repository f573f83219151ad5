// TODO(sound helper): the real back-ends; this one releases everything at once.
#include "host/sound/time_keeper.h"

namespace host {
namespace {
class Immediate : public TimeKeeper {
 public:
  explicit Immediate(ReleaseQueue& r) : releases_(r) { releases_.set_immediate(true); }
  void advance_to(uint64_t) override {}
  void finish(uint64_t) override { releases_.release_all(); }
  void flush_output() override { releases_.release_all(); }
  void silence_now() override {}
  void resume() override {}

 private:
  ReleaseQueue& releases_;
};
}  // namespace

SoundChoice make_time_keeper(const char*, pc::SpeakerTimeline&, ReleaseQueue& releases) {
  SoundChoice c;
  c.keeper = std::make_unique<Immediate>(releases);
  return c;
}
}  // namespace host
