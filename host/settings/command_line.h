#pragma once
// The command line as DOS would hand it over: one raw tail of code page 437 codes.
#include <string>
#include <vector>

namespace host {

// The most that fits before the closing CR in the program segment prefix.
constexpr size_t kMaxRawTail = 126;

struct CommandLine {
  std::string raw_tail;  // code page 437, one code per typed character, at most kMaxRawTail
  bool cut = false;      // characters beyond kMaxRawTail, before any CR, were left off
};

// The arguments behind the program's name joined by single blanks, converted from codeset.
// A character that code page 437 lacks becomes kNoCp437Code, and so does one that would end the
// tail early (a CR, U+266A): the tail holds no CR and no NUL.
CommandLine form_command_line(const std::vector<std::string>& arguments, const char* codeset);

// Whether the program will send a message rather than show its usage screen (a tail of blanks
// alone, or "/?" behind them), known before the character set is: only blanks, '/' and '?'
// decide, and in any character set each is its own code and no other character becomes one.
bool sends_message(const std::vector<std::string>& arguments);

}  // namespace host
