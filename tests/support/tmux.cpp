#include "tests/support/tmux.h"

#include "tests/support/bounded_wait.h"
#include "tests/support/echo_lines.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tmuxtest {
namespace {

constexpr std::chrono::seconds kCommandBound{10};

// Runs argv, returns what it printed on standard output.
std::string capture_output(const std::vector<std::string>& args, int* status) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  int st = -1;
  if (rc == 0) {
    // A tmux command answers at once; one that does not is not waited for past a while.
    std::string what;
    for (const auto& a : args) what += (what.empty() ? "" : " ") + a;
    if (what.size() > 100) what = what.substr(0, 100) + "...";
    text = bounded::read_to_end(out[0], "the output of " + what, kCommandBound);
    st = bounded::wait_exit(pid, what, kCommandBound);
  } else {
    close(out[0]);
  }
  if (status) *status = st;
  return text;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The state letter of a process from /proc (R, S, T, Z...), or 0 when it is gone.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Whether that process is a tmux whose command line names this socket, so that a number the
// system has since given to another process is never signalled.
bool is_server_of(int pid, const std::string& socket) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return cmdline.rfind("tmux", 0) == 0 && cmdline.find(std::string(1, '\0') + socket + '\0') !=
                                              std::string::npos;
}

}  // namespace

std::string output_of(const std::vector<std::string>& args, int* status) {
  return capture_output(args, status);
}

Tmux::Tmux(int cols, int rows, const std::vector<std::string>& env) {
  // A socket in a directory made for this server alone: a name from the process id alone can
  // meet a server left by an earlier process that had the same id.
  char tmpl[] = "/tmp/zttm.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  socket_ = dir_ + "/s";
  std::string command = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp TERM=tmux-256color LANG=C.UTF-8";
  // Appended piece by piece: GCC 12 misreads "literal" + string as an overlapping copy.
  for (auto& e : env) {
    command += ' ';
    command += quote(e);
  }
  command += " PS1=";
  command += quote(kPrompt);
  command += " bash --norc --noprofile";
  int status = -1;
  tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", "t", command},
       &status);
  started_ = status == 0;
  server_pid_ = std::atoi(tmux({"display", "-p", "#{pid}"}).c_str());
  if (!started_) return;
  tmux({"set-option", "-t", "t", "status", "off"});
  tmux({"set-option", "-t", "t", "history-limit", "5000"});
  started_ = wait_for_prompt();
}

Tmux::~Tmux() {
  if (dir_.empty()) return;
  tmux({"kill-server"});
  // kill-server only asks; a server that has not gone within a while is ended by its id. It is
  // not our child, so it is gone once its entry is gone or a zombie.
  if (server_pid_ > 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      char state = process_state(server_pid_);
      if (state == 0 || state == 'Z' || !is_server_of(server_pid_, socket_)) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(server_pid_, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Tmux::tmux(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> all = {"tmux", "-S", socket_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  return capture_output(all, status);
}

void Tmux::run(const std::string& command_line) {
  tmux({"send-keys", "-t", "t", "-l", command_line});
  tmux({"send-keys", "-t", "t", "Enter"});
}

void Tmux::press(const std::string& key) { tmux({"send-keys", "-t", "t", key}); }

std::string Tmux::capture() { return tmux({"capture-pane", "-p", "-e", "-t", "t"}); }

std::string Tmux::capture_with_history() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}); }

std::vector<std::string> Tmux::lines() {
  std::istringstream in(tmux({"capture-pane", "-p", "-t", "t"}));
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result.push_back(line);
  }
  return result;
}

Cursor Tmux::cursor() {
  std::istringstream in(tmux({"display", "-p", "-t", "t", "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  Cursor c;
  int flag = 0;
  in >> c.x >> c.y >> flag;
  c.visible = flag != 0;
  return c;
}

int Tmux::shell_pid() {
  std::string pid = tmux({"display", "-p", "-t", "t", "#{pane_pid}"});
  return std::atoi(pid.c_str());
}

int Tmux::foreground_child() {
  int shell = shell_pid();
  std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
  int child = 0;
  children >> child;
  return child;
}

bool Tmux::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Tmux::start_program(const std::string& command_line) {
  run(command_line);
  return wait_until([this] { return capture().find(echotest::kDot) != std::string::npos; }) &&
         foreground_child() != 0;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::string s(std::istreambuf_iterator<char>(in), {});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool Tmux::wait_for_prompt(std::chrono::milliseconds limit) {
  return wait_until(
      [this] {
        auto l = lines();
        while (!l.empty() && l.back().empty()) l.pop_back();
        return !l.empty() && l.back() + " " == kPrompt;
      },
      limit);
}

}  // namespace tmuxtest
