#pragma once
// A private PipeWire with its PulseAudio server, as desktops run it now: a session bus, the
// daemon, its session manager and the PulseAudio server, all in a temporary directory, with a
// 48 kHz mono null sink to record from. Header-only, as pulse_server.h, whose helpers it uses.
//
// The session manager gets a configuration of its own that loads no device monitor: the
// Bluetooth one needs logind (absent in a chroot or a container, where WirePlumber then exits),
// and the ALSA one would take the machine's real sound cards. The null sink is all it manages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"

namespace pulsetest {

class PipeWireServer {
 public:
  static constexpr const char* kSink = "zingtap_pw";

  static std::string missing() {
    for (const char* p : {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pactl", "parec"})
      if (!on_path(p)) return std::string(p) + " is not installed (scripts/setup.sh installs it)";
    return {};
  }

  PipeWireServer() = default;
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;
  ~PipeWireServer() { stop(); }

  std::string start() {
    char tmpl[] = "/tmp/ztpw.XXXXXX";
    if (!mkdtemp(tmpl)) return std::string("mkdtemp: ") + std::strerror(errno);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/config");
    chmod((dir_ + "/run").c_str(), 0700);
    write_session_manager_config();
    const std::vector<std::string> env = server_env();
    auto run = [&](const std::string& program, std::vector<std::string> args) {
      args.insert(args.begin(), absolute_program(program));
      const pid_t pid = spawn_logged(args, env, dir_ + "/" + program + ".log");
      if (pid > 0) children_.push_back({program, pid});
      return pid > 0;
    };
    if (!run("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + dir_ + "/bus"}))
      return "cannot start dbus-daemon";
    if (!wait_for_path(dir_ + "/bus")) return failure("the session bus did not start");
    if (!run("pipewire", {})) return "cannot start pipewire";
    if (!wait_for_path(dir_ + "/run/pipewire-0")) return failure("pipewire did not start");
    if (!run("wireplumber", {}) || !run("pipewire-pulse", {})) return "cannot start its services";
    // The sink, and the session manager ready to link streams to it: both are known to be there
    // once the sink can be made the default.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool loaded = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!loaded)
        loaded = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                        "rate=48000", "channels=1"});
      if (loaded && pactl({"set-default-sink", kSink})) return {};
      // A service that has exited will not come: say which, and why, at once.
      for (auto& c : children_)
        if (c.pid > 0 && waitpid(c.pid, &c.status, WNOHANG) == c.pid) {
          c.pid = -1;
          return failure(c.name + " exited at start");
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return failure("PipeWire's PulseAudio server did not become ready within 20 s");
  }

  void stop() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (it->pid <= 0) continue;
      kill(it->pid, SIGTERM);
      wait_for(it->pid);
    }
    children_.clear();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // A client of its PulseAudio server, and nothing else.
  std::vector<std::string> client_env() const {
    return {"PULSE_SERVER=unix:" + dir_ + "/run/pulse/native", "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "PULSE_CLIENTCONFIG=" + dir_ + "/config/none.conf", "PULSE_COOKIE=" + dir_ + "/cookie",
            std::string("PULSE_SINK=") + kSink, "ALSA_CONFIG_PATH=" + dir_ + "/config/none.conf"};
  }
  const std::string& dir() const { return dir_; }
  // The process of one of its services ("pipewire", "pipewire-pulse", ...), or -1.
  pid_t pid_of(const std::string& program) const {
    for (const auto& c : children_)
      if (c.name == program) return c.pid;
    return -1;
  }

 private:
  std::vector<std::string> server_env() const {
    return {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus", "PATH=/usr/bin:/bin"};
  }
  struct Child {
    std::string name;
    pid_t pid;
    int status = 0;
  };

  void write_session_manager_config() const {
    // Sorted before the files that enable what is configured (90-enable-all.lua).
    const std::string wp = dir_ + "/config/wireplumber";
    std::filesystem::create_directories(wp + "/main.lua.d");
    std::filesystem::create_directories(wp + "/bluetooth.lua.d");
    std::ofstream(wp + "/main.lua.d/80-zingtap-test.lua")
        << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
        << "libcamera_monitor.enabled = false\n";
    std::ofstream(wp + "/bluetooth.lua.d/80-zingtap-test.lua")
        << "bluez_monitor.enabled = false\n";
  }

  // Standard output and error into the log file, so that a failure can show them.
  static pid_t spawn_logged(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::string& log) {
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!dies_with_parent(parent)) _exit(127);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
    close(out);
    return pid;
  }

  // The reason, which services have ended and how, and what each one logged.
  std::string failure(const std::string& what) {
    std::ostringstream s;
    s << what;
    for (auto& c : children_) {
      if (c.pid > 0 && waitpid(c.pid, &c.status, WNOHANG) == c.pid) c.pid = -1;
      s << "\n--- " << c.name;
      if (c.pid > 0) s << " (running)";
      else if (WIFEXITED(c.status)) s << " (exited with " << WEXITSTATUS(c.status) << ")";
      else if (WIFSIGNALED(c.status)) s << " (killed by signal " << WTERMSIG(c.status) << ")";
      std::ifstream in(dir_ + "/" + c.name + ".log");
      std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (log.size() > 4000) log = "..." + log.substr(log.size() - 4000);
      s << ":\n" << log;
    }
    return s.str();
  }

  static bool wait_for_path(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
      struct stat st{};
      if (::stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{absolute_program("pactl")};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned q = spawn(argv, client_env());
    const int st = wait_for(q.pid);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  std::string dir_;
  std::vector<Child> children_;
};

}  // namespace pulsetest
