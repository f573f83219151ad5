#pragma once
// The configuration files libasound reads when a device is first opened, looked at before it is
// loaded. It reads each to its end, whatever it is: a FIFO would hold it for ever, a device such
// as /dev/zero would have its thread take memory and a core without end. Such a call cannot be
// taken back once begun (only left to itself), so a file unfit to be read is refused here.
#include <cstddef>
#include <functional>
#include <string>

namespace host::sound {

// Far beyond any real configuration: the library's own is 10 KB.
constexpr size_t kLargestAlsaConfig = 1024 * 1024;

// env: the environment (getenv in the program). Empty when every file that is there is a regular
// file of at most kLargestAlsaConfig bytes (or, where the library takes one, a directory of
// such *.conf files); otherwise why not, naming the file. The files: those ALSA_CONFIG_PATH
// names, or else the library's own alsa.conf (in ALSA_CONFIG_DIR when set) and the user's and
// the system's that it loads; and PulseAudio's client configuration and cookie, which its plugin,
// the default device on most systems, reads.
std::string refused_alsa_config(const std::function<const char*(const char*)>& env);

}  // namespace host::sound
