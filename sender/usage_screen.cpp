// The usage screen, one print_line per line.
#include <array>

#include "sender/sender.h"
#include "services/console/console.h"
#include "services/frame/frame.h"

namespace {
// Line 2, the notice, carries the version (from the build): the only place a user can see it
// without an option the program does not take. Kept under 40 characters, so that it stays one
// row on a 40-column screen.
constexpr std::array<const char*, 16> kUsageLines = {
    "ZINGTAP - Morse Code Generator",
    "(C) 2026 ZINGTAP developers, v" ZINGTAP_VERSION,
    "",
    "Transmits Morse Code through the speaker.",
    "",
    "ZINGTAP [message]",
    "",
    "  message - can consist of the following characters:",
    "",
    "            A-Z   0-9   .   ,   ?   /   -",
    "",
    "The following characters are used to send the following prosigns:",
    "",
    "            ! - AS            $ - SK",
    "            @ - AR            = - BT",
    "            # - KN            % - SOS",
};
}  // namespace

void show_usage() {
  for (const char* line : kUsageLines) print_line(line);
  end_program();
}
