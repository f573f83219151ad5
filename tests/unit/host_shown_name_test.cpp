// How a name from the environment is shown in a note: no control in it may reach the terminal as
// one, in either kind of character set, and everything else is shown as it is.
#include <gtest/gtest.h>

#include <string>

#include "host/sink/shown_name.h"

namespace {

using host::sound::shown_name;

TEST(ShownName, EveryControlIsShownAsAQuestionMarkAndTheRestAsItIs) {
  struct Case {
    const char* what;
    std::string name, utf8, other;  // shown in a UTF-8 locale, and in a single-byte one
  } cases[] = {
      {"plain", "/dev/input/event3", "/dev/input/event3", "/dev/input/event3"},
      {"title and clear", "a\x1b]2;PWNED\x07\x1b[2J", "a?]2;PWNED??[2J", "a?]2;PWNED??[2J"},
      {"tab, newline, DEL", "a\tb\nc\x7f", "a?b?c?", "a?b?c?"},
      {"NUL inside", std::string("a\0b", 3), "a?b", "a?b"},
      // The C1 CSI as UTF-8: one character shown as one mark; as single bytes its second byte is
      // the control, which a Latin-1 terminal acts on.
      {"C1 CSI in UTF-8", "a\xc2\x9b" "2J", "a?2J", "a\xc2?2J"},
      {"C1 CSI as one byte", "a\x9b" "2J", "a?2J", "a?2J"},
      {"last C1 and first after", "\xc2\x9f\xc2\xa0", "?\xc2\xa0", "\xc2?\xc2\xa0"},
      {"letters kept", "caf\xc3\xa9 \xe2\x88\x99 \xf0\x9f\x94\x8a", "caf\xc3\xa9 \xe2\x88\x99 \xf0\x9f\x94\x8a",
       "caf\xc3\xa9 \xe2?? \xf0???"},
      // Bytes that make no character: the ones a terminal could take as C1 are marked, the rest
      // left for the terminal to show as it shows any bad byte.
      {"overlong C1", "\xc1\x9b", "\xc1?", "\xc1?"},
      {"cut short before a control", "\xe2\x88\x1b[2J", "\xe2?" "?[2J", "\xe2??[2J"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0?", "\xed\xa0?"},
      {"stray continuation", "\x85x", "?x", "?x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown_name(c.name, "UTF-8"), c.utf8);
    EXPECT_EQ(shown_name(c.name, "ISO-8859-1"), c.other);
    EXPECT_EQ(shown_name(c.name, "ANSI_X3.4-1968"), c.other);
  }
}

}  // namespace
