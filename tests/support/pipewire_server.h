#pragma once
// A private PipeWire with its PulseAudio server, as desktops run it now: a session bus, the
// daemon, its session manager and the PulseAudio server, all in a temporary directory, with a
// 48 kHz mono null sink to record from. Header-only, as pulse_server.h, whose helpers it uses.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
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
    const std::vector<std::string> env = server_env();
    auto run = [&](std::vector<std::string> argv) {
      argv[0] = absolute_program(argv[0]);
      Spawned s = spawn(argv, env, false, false, true);
      if (s.pid > 0) children_.push_back(s.pid);
      return s.pid > 0;
    };
    if (!run({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + dir_ + "/bus"}))
      return "cannot start dbus-daemon";
    if (!wait_for_path(dir_ + "/bus")) return "the session bus did not start";
    if (!run({"pipewire"})) return "cannot start pipewire";
    if (!wait_for_path(dir_ + "/run/pipewire-0")) return "pipewire did not start";
    if (!run({"wireplumber"}) || !run({"pipewire-pulse"})) return "cannot start its services";
    // The sink, and the session manager ready to link streams to it: both are known to be there
    // once the sink can be made the default.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool loaded = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!loaded)
        loaded = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                        "rate=48000", "channels=1"});
      if (loaded && pactl({"set-default-sink", kSink})) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "PipeWire's PulseAudio server did not become ready within 20 s";
  }

  void stop() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      kill(*it, SIGTERM);
      wait_for(*it);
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

 private:
  std::vector<std::string> server_env() const {
    return {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus", "PATH=/usr/bin:/bin"};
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
  std::vector<pid_t> children_;
};

}  // namespace pulsetest
