#pragma once
// A file: no listener to wait for, so everything is heard at once and the output that waits for
// its moment goes as it comes. The sound is rendered in steps of a quarter of a second of virtual
// time: memory stays small, and the writes are few.
#include <vector>

#include "host/keeper/output.h"
#include "host/sink/sound_sink.h"

namespace host::sound {

class FileOutput : public Output {
 public:
  FileOutput(KeeperParts& parts, const SoundSink& sink);
  ~FileOutput() override { close(); }

  void take_over(uint64_t, uint64_t) override {}
  void reached(uint64_t t) override;
  std::optional<uint64_t> runs_on_to(uint64_t t) const override;
  Heard listen() override;
  uint64_t end_at(uint64_t t) override;
  void silence() override {}
  void resume() override {}
  void close() override;

 private:
  KeeperParts& parts_;
  SoundSink sink_;
  std::vector<int16_t> samples_;  // a step's rendering, on its way to the file
  bool open_ = true;
};

}  // namespace host::sound
