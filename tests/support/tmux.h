#pragma once
// A tmux server of the test's own (its own socket in a fresh directory, no configuration file) holding one pane of
// a fixed size with a plain bash in it, for running the program in a real terminal.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tmuxtest {

struct Cursor {
  int x = 0, y = 0;  // from 0, as tmux counts
  bool visible = false;
};

class Tmux {
 public:
  // env: extra NAME=value settings for the shell (LANG=C.UTF-8 is always set).
  Tmux(int cols, int rows, const std::vector<std::string>& env = {});
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return started_; }
  // Types a line into the shell and presses Enter.
  void run(const std::string& command_line);
  // tmux key names, such as C-c or C-z.
  void press(const std::string& key);
  // The visible pane with escape sequences for attributes (capture-pane -p -e).
  std::string capture();
  // The visible pane and its scrollback, as plain text.
  std::string capture_with_history();
  std::vector<std::string> lines();  // the visible pane, plain, trailing blanks dropped
  Cursor cursor();
  // The shell in the pane, and the one child it runs in the foreground (0 when none).
  int shell_pid();
  int foreground_child();
  // Polls until done() holds or the time is up; false on time-out.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the last non-empty line of the pane is the prompt.
  bool wait_for_prompt(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Types a command line that starts the program, and waits until the first element of its
  // echo is shown while it still runs; false if it was over before it could be caught running.
  bool start_program(const std::string& command_line);

 private:
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr);

  std::string dir_;     // made for this server; removed with it
  std::string socket_;  // in dir_
  int server_pid_ = 0;
  bool started_ = false;
};

// Runs a program (argv[0] looked up in PATH) with standard input from /dev/null and returns
// what it wrote on standard output; status gets its wait status.
std::string output_of(const std::vector<std::string>& args, int* status = nullptr);

// What a command in the pane wrote into a file, its line ends at the end dropped.
std::string file_text(const std::string& path);

// The prompt the pane's shell shows.
constexpr const char* kPrompt = "$ ";

}  // namespace tmuxtest
