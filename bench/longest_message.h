#pragma once
// Every pattern length and blank the sender knows, 126 characters in all: the longest command
// tail, for the benchmarks that run a whole message.
#include <string>

inline std::string longest_message() {
  const std::string pangram = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 ?/=";
  std::string m;
  while (m.size() < 126) m += pangram;
  return m.substr(0, 126);
}
