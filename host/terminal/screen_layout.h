#pragma once
// The PC screen that best fits a terminal: its width, rows and where its cursor starts.
#include "host/terminal/cursor_query.h"
#include "host/terminal/presenter.h"
#include "pc/config.h"

namespace host {

// terminal: nullptr when standard output is no terminal (80 x 25, cursor on the last row).
pc::VideoConfig video_for_terminal(const TerminalGeometry* terminal);

// How the presenter lays that screen over the terminal.
PresenterStart presenter_start(const TerminalGeometry& terminal, const pc::VideoConfig& video,
                               bool control_sequences = true);

// Whether a terminal of this type (the value of TERM, nullptr when unset) takes the few
// ECMA-48 sequences the presenter and the cursor query use.
bool takes_control_sequences(const char* term);

}  // namespace host
