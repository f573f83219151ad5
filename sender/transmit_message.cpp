// The transmission loop: each character's elements as tone, silence and echo, then the closing
// silence and a blank. All timing comes from play_sound.
#include "sender/sender.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "services/tone/tone.h"

namespace {
constexpr int16_t kToneHz = 900;
constexpr float kDotTicks = 1.0f;
constexpr float kDashTicks = 3.0f;
constexpr float kElementGapTicks = 1.0f;
constexpr float kBlankTicks = 2.0f;
// Each element already ends in one tick of silence, so these two make three between letters. A
// space adds its own two and another closing two: 1 + 2 + 2 + 2 = 7 ticks between words.
constexpr float kClosingTicks = 2.0f;
constexpr char kCentredDot = static_cast<char>(249);

// Lower case shares the upper-case patterns: 'a' (97) becomes 'A' (65).
uint8_t folded(uint8_t code) { return code >= 'a' && code <= 'z' ? static_cast<uint8_t>(code - 32) : code; }

void send_elements(int16_t code) {
  Text pattern = pattern_for(code);
  int16_t element_count = static_cast<int16_t>(pattern.size());
  for (int16_t element_index = 1; element_index <= element_count; ++element_index) {
    char element = pattern[static_cast<size_t>(element_index - 1)];
    // Any element other than '.' sounds as a dash and is echoed unchanged.
    play_sound(kToneHz, element == '.' ? kDotTicks : kDashTicks);
    play_sound(0, kElementGapTicks);
    print_text(Text(1, element == '.' ? kCentredDot : element));
  }
}
}  // namespace

void transmit_message() {
  print_line(Text{});
  int16_t message_length = static_cast<int16_t>(command_tail().size());
  for (int16_t position = 1; position <= message_length; ++position) {
    // Read as unsigned, a byte above 127 lies past 'Z' and sends no elements, yet it still gets
    // the closing silence and blank.
    uint8_t code = folded(static_cast<uint8_t>(command_tail()[static_cast<size_t>(position - 1)]));
    if (code == ' ') {
      play_sound(0, kBlankTicks);
      print_text(" ");
    } else if (code > ' ' && code <= 'Z') {
      send_elements(code);
    }
    play_sound(0, kClosingTicks);
    print_text(" ");
  }
  print_line(Text{});
  end_program();
}
