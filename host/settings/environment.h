#pragma once
// The process's environment as the settings read it: a function, so that tests give their own.
#include <functional>
#include <string>

namespace host {

using Environment = std::function<const char*(const char*)>;

// The variable's value, "" when it is not set.
inline std::string env_value(const Environment& env, const char* name) {
  const char* v = env(name);
  return v ? v : "";
}

// Without the blanks and line ends around it, as configuration files are read.
inline std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace host
