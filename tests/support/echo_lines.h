#pragma once
// The program's echo as a terminal shows it: dots (U+2219, code 249 on the screen), dashes and
// blanks, read back from the lines of a pane.
#include <string>
#include <vector>

namespace echotest {

const std::string kDot = "\xE2\x88\x99";

// Whether a line holds echo and nothing else.
inline bool is_echo_line(const std::string& line) {
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, kDot.size(), kDot) == 0) i += kDot.size();
    else if (line[i] == '-' || line[i] == ' ') ++i;
    else return false;
  }
  return !line.empty();
}

// Dots and dashes on a line.
inline int elements(const std::string& line) {
  int n = 0;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, kDot.size(), kDot) == 0) {
      ++n;
      i += kDot.size();
    } else {
      n += line[i] == '-';
      ++i;
    }
  }
  return n;
}

// Dots and dashes on all the echo lines.
inline int elements_shown(const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& l : lines)
    if (is_echo_line(l)) n += elements(l);
  return n;
}

// Columns a line takes on the screen: each dot is one.
inline size_t columns(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++n) i += line.compare(i, kDot.size(), kDot) == 0 ? kDot.size() : 1;
  return n;
}

}  // namespace echotest
