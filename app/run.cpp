#include "app/run.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/settings/command_line.h"
#include "host/terminal/keyboard.h"
#include "host/handles/posix_handles.h"
#include "host/signals/last_resort.h"
#include "host/signals/signals.h"
#include "host/keeper/time_keeper.h"
#include "host/terminal/charset.h"
#include "host/terminal/cursor_query.h"
#include "host/terminal/glyphs.h"
#include "host/settings/text_setting.h"
#include "host/terminal/presenter.h"
#include "host/terminal/screen_layout.h"
#include "host/terminal/terminal_output.h"
#include "host/terminal/terminal_state.h"
#include "pc/machine.h"
#include "services/frame/frame.h"

namespace app {
using namespace host;
namespace {

// Long enough for a terminal across a slow link to answer where its cursor is.
constexpr int kCursorReportTimeoutMs = 300;

struct NoDisplay : pc::DisplaySink {
  void display_event(const pc::DisplayEvent&) override {}
};

// Standard output's bytes wait at their write until their sound is near (a redirected output;
// the keeper knows whether it is one).
struct HeldHandles : pc::Handles {
  HeldHandles(pc::Handles& inner_handles, TimeKeeper& time_keeper)
      : inner(inner_handles), keeper(time_keeper) {}
  uint16_t device_info(uint16_t handle) override { return inner.device_info(handle); }
  pc::WriteResult write_byte(uint16_t handle, uint8_t byte, uint64_t time_clocks) override {
    if (handle == 1) keeper.hold_byte(time_clocks);
    return inner.write_byte(handle, byte, time_clocks);
  }
  pc::Handles& inner;
  TimeKeeper& keeper;
};

bool same_terminal(int a, int b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

void say(const std::string& line) {
  std::string text = "zingtap: " + line + "\n";
  // Standard error may be gone; the note is not worth failing over.
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

// Everything the run changes outside the program, and how to give it back.
struct Session {
  std::unique_ptr<TerminalState> output_terminal;  // standard output's terminal
  std::unique_ptr<TerminalState> input_terminal;   // standard input's, when it is another one
  TerminalPresenter* presenter = nullptr;
  TerminalOutput* output = nullptr;
  TimeKeeper* keeper = nullptr;

  void give_back() {
    if (keeper) keeper->silence_now();
    if (presenter) presenter->give_back();
    // A stop or an end asked for does not wait for a terminal held by Ctrl-S.
    if (output) output->write_pending();
    if (output_terminal) output_terminal->give_back();
    if (input_terminal) input_terminal->give_back();
  }
  void take_up() {
    if (output_terminal) output_terminal->take_up();
    if (input_terminal) input_terminal->take_up();
    if (presenter) presenter->take_up();
    if (keeper) keeper->resume();
  }
  void finish() {
    if (presenter) presenter->finish();
    if (output) output->drain();
    if (output_terminal) output_terminal->set_mode(TerminalState::Mode::user);
    if (input_terminal) input_terminal->set_mode(TerminalState::Mode::user);
  }
};

struct SessionGuard {
  Session& session;
  ~SessionGuard() {
    if (std::uncaught_exceptions() > 0) session.give_back();
    session.presenter = nullptr;
    session.output = nullptr;
    session.keeper = nullptr;
  }
};

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, &start_program); }

int run(int argc, char** argv, pc::ProgramEntry program) {
  StandardHandles standard = reserve_standard_handles();  // before anything opens a file
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  // A message's sound device is opened first: its server answers while the rest starts.
  std::shared_ptr<SoundStart> sound_start =
      sends_message(arguments) ? begin_sound(std::getenv("ZINGTAP_SOUND")) : nullptr;
  setlocale(LC_ALL, "");
  // Only the character set is the user's; numbers are read and written the same everywhere.
  setlocale(LC_NUMERIC, "C");
  const std::string codeset_name = nl_langinfo(CODESET);
  const char* codeset = codeset_name.c_str();

  progress_sound(sound_start.get());
  CommandLine line = form_command_line(arguments, codeset);
  if (line.cut) say("the message is longer than 126 characters; only the first 126 are sent");

  Session session;
  signals::install({[&session] { session.give_back(); },
                    [&session] { session.give_back(); },
                    [&session] { session.take_up(); }});
  int exit_code = 0;
  try {
    bool output_is_terminal = isatty(1) == 1;
    // The cursor report is read from the terminal itself: standard output may be write-only.
    // A description of our own may be made non-blocking without touching the shell's.
    int terminal_fd = output_is_terminal ? open_own_terminal(1) : -1;
    int query_fd = terminal_fd >= 0 ? terminal_fd : 1;
    if (output_is_terminal) {
      session.output_terminal = std::make_unique<TerminalState>(query_fd);
      session.output_terminal->set_mode(TerminalState::Mode::running);
    }
    if (isatty(0) == 1 && !(output_is_terminal && same_terminal(0, 1)))
      session.input_terminal = std::make_unique<TerminalState>(0);
    TerminalState* keyboard_terminal = session.input_terminal ? session.input_terminal.get()
                                       : isatty(0) == 1       ? session.output_terminal.get()
                                                              : nullptr;

    bool control_sequences = takes_control_sequences(std::getenv("TERM"));
    std::optional<TerminalGeometry> geometry;
    std::optional<PosixTerminalLine> query_line;
    std::optional<CursorQuestion> question;
    if (output_is_terminal && control_sequences) {
      query_line.emplace(query_fd);
      question.emplace(*query_line, sound::system_time());
    }
    if (output_is_terminal)
      geometry = read_terminal_geometry(query_fd, question ? &*question : nullptr, kCursorReportTimeoutMs);

    pc::Config config;
    config.command_tail = line.raw_tail;
    config.video = video_for_terminal(geometry ? &*geometry : nullptr);

    TerminalOutput terminal_output(query_fd);
    ReleaseQueue releases;
    GlyphTable glyphs = make_glyph_table(codeset);
    std::unique_ptr<TerminalPresenter> presenter;
    std::unique_ptr<QueuedDisplay> queued_display;
    // A fault cannot wait for the presenter's way out: the line ended and the cursor shown then.
    std::optional<signals::LastWrite> last_write;
    NoDisplay no_display;
    if (geometry) {
      presenter = std::make_unique<TerminalPresenter>(
          presenter_start(*geometry, config.video, control_sequences), glyphs, terminal_output);
      queued_display = std::make_unique<QueuedDisplay>(releases, *presenter);
      presenter->keep_last_write(&last_write.emplace(query_fd));
    }
    PosixHandles handles(standard.fd(1), standard.fd(0));
    const TextSetting text = parse_text_setting(std::getenv("ZINGTAP_TEXT"));
    // Made only when asked for: the stack has no room to spare for a table most runs never read.
    std::unique_ptr<const ByteTexts> texts;
    if (text.locale) {
      texts.reset(new ByteTexts(locale_texts(glyphs)));  // made in place, not copied off the stack
      handles.write_as(texts.get());
    }
    TerminalKeyboard keyboard(keyboard_terminal, [&session] {
      if (session.keeper) session.keeper->flush_output();
    });
    pc::DisplaySink& display = queued_display ? static_cast<pc::DisplaySink&>(*queued_display)
                                              : static_cast<pc::DisplaySink&>(no_display);
    // A note for standard error on the same terminal goes through the presenter, in order
    // with the echo and on a line of its own.
    const bool notes_on_screen = isatty(2) == 1 && same_terminal(2, 1);
    auto note = [&presenter, codeset, notes_on_screen](const std::string& message) {
      if (!presenter || !notes_on_screen) return say(message);
      std::string shown = "zingtap: " + message;
      presenter->note(shown, decode_text(shown, codeset).size());
    };
    SoundChoice sound = make_time_keeper(std::getenv("ZINGTAP_SOUND"), releases, note,
                                         !output_is_terminal, std::move(sound_start));
    // From here the hooks may reach the presenter and the keeper; they must let go of them
    // before either is destroyed, also when an exception unwinds past.
    SessionGuard guard{session};
    session.presenter = presenter.get();
    session.output = &terminal_output;
    if (!sound.error.empty()) note(sound.error);
    if (!text.error.empty()) note(text.error);
    if (sound.keeper && text.error.empty()) {
      session.keeper = sound.keeper.get();
      HeldHandles held(handles, *sound.keeper);
      pc::Machine machine(config, pc::HostPorts{*sound.keeper, display, held, keyboard, *sound.keeper});
      const pc::RunResult result = machine.run(program);
      exit_code = result.exit_code;
      sound.keeper->finish(result.end_clocks);
    }
    if (question) question->finish();
    session.finish();
    if (presenter) presenter->keep_last_write(nullptr);
    last_write.reset();  // before its descriptor is closed and its number given to another
    if (terminal_fd >= 0) {
      session.output_terminal.reset();
      close(terminal_fd);
    }
  } catch (const std::bad_alloc&) {
    // Exit code 0 on every way out, this one too. A literal: nothing more to allocate.
    session.give_back();
    signals::restore();
    constexpr char kLine[] = "zingtap: out of memory\n";
    ssize_t ignored = ::write(2, kLine, sizeof kLine - 1);
    (void)ignored;
    return 0;
  } catch (const std::exception& e) {
    session.give_back();  // the terminal's settings; the guard saw to the rest
    signals::restore();
    say(std::string("internal error: ") + e.what());
    return 1;
  } catch (...) {
    session.give_back();
    signals::restore();
    say("internal error");
    return 1;
  }
  signals::restore();
  return exit_code;
}

}  // namespace app
