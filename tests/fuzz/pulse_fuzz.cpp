// libFuzzer's entry: the frame reader and the reply parsers of the PulseAudio client.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/pulse_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zingtap_fuzz::pulse_stream_input(data, size)) std::abort();
  return 0;
}
