// The Morse patterns of codes 33 ("!") to 90 ("Z"); the prosigns run their letters together.
#include <array>
#include <string_view>

#include "sender/sender.h"

PatternTable pattern_table;

namespace {

// One text for each code from 33 on, in code order: a blank and the pattern, or empty.
constexpr std::array<std::string_view, 58> kPatternTexts = {
    " .-...",     // !  AS
    "",           // "
    " -.--.",     // #  KN
    " ...-.-",    // $  SK
    " ...---...", // %  SOS
    "", "", "", "", "", "",  // & ' ( ) * +
    " --..--",    // ,
    " -....-",    // -
    " .-.-.-",    // .
    " -..-.",     // /
    " -----", " .----", " ..---", " ...--", " ....-",  // 0 to 4
    " .....", " -....", " --...", " ---..", " ----.",  // 5 to 9
    "", "", "",   // : ; <
    " -...-",     // =  BT
    "",           // >
    " ..--..",    // ?
    " .-.-.",     // @  AR
    " .-", " -...", " -.-.", " -..", " .", " ..-.", " --.", " ....", " ..",     // A to I
    " .---", " -.-", " .-..", " --", " -.", " ---", " .--.", " --.-", " .-.",   // J to R
    " ...", " -", " ..-", " ...-", " .--", " -..-", " -.--", " --..",          // S to Z
};

Text trimmed(std::string_view t) {
  size_t first = t.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  size_t last = t.find_last_not_of(' ');
  return Text(t.substr(first, last - first + 1));
}

}  // namespace

void fill_pattern_table() {
  for (size_t i = 1; i <= kPatternTexts.size(); ++i) pattern_table[i] = trimmed(kPatternTexts[i - 1]);
}

Text pattern_for(int16_t code) { return pattern_table[static_cast<size_t>(code - 32)]; }
