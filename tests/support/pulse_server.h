#pragma once
// A private PulseAudio daemon for tests and benchmarks: a 48 kHz mono null sink whose monitor
// can be recorded, reached only through a socket in its own short temporary directory. Also the
// small process helpers they need. Header-only, so the benchmarks can use it too.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded_wait.h"

extern char** environ;

namespace pulsetest {

inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(at, end - at) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output, when asked for
  int err = -1;  // read end of its standard error, when asked for
};

// In a child just forked: it ends with the test that made it, so that a test killed at its
// time limit leaves no server or sender running behind it. False: that test is gone already.
inline bool dies_with_parent(pid_t parent) {
  return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent;
}

// Runs argv with the environment given (added to a copy of ours unless clean). Standard output
// and error go to pipes when asked for, otherwise to /dev/null. own_group: in a process group of
// its own, under ours, so that a stop signal stops it wherever the tests run: the system
// ignores one sent to a group with no parent outside it in the session (an orphaned group).
// out_fd, when given: standard output goes there (a terminal, say) instead.
inline Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     bool pipe_out = false, bool pipe_err = false, bool clean_env = false,
                     bool own_group = false, int out_fd = -1) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe_out && pipe2(out, O_CLOEXEC) != 0) return {};
  if (pipe_err && pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> envs;
  if (!clean_env)
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool replaced = false;
      for (const auto& n : env)
        if (kv.substr(0, kv.find('=') + 1) == n.substr(0, n.find('=') + 1)) replaced = true;
      if (!replaced) envs.push_back(kv);
    }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    if (!dies_with_parent(parent)) _exit(127);
    if (own_group) setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : pipe_out ? out[1] : null, 1);
    dup2(pipe_err ? err[1] : null, 2);
    execve(av[0], av.data(), ev.data());
    execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  Spawned s;
  s.pid = pid;
  if (pipe_out) {
    close(out[1]);
    s.out = out[0];
  }
  if (pipe_err) {
    close(err[1]);
    s.err = err[0];
  }
  return s;
}

// Everything the child writes on fd, to its end, and the child's exit status as waitpid gives it
// (usage filled in when asked): each within the bound of bounded_wait.h, past which the wait
// says so and a child is killed.
inline std::string read_all(int fd, const std::string& what = "a child's output") {
  return bounded::read_to_end(fd, what);
}
inline int wait_for(pid_t pid, rusage* usage = nullptr, const std::string& what = "a child") {
  return bounded::wait_exit(pid, what, bounded::kChildBound, usage);
}
// What a child spawned with its output and error in pipes wrote on each, and its end.
inline bounded::Finished finish(const Spawned& c, const std::string& what = "the program") {
  return bounded::finish(c.pid, c.out, c.err, what);
}

inline std::string absolute_program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

class PulseServer {
 public:
  static constexpr const char* kSink = "zingtap_test";

  // Why the machine cannot run one, or empty when it can.
  static std::string missing() {
    for (const char* p : {"pulseaudio", "pactl", "parec"})
      if (!on_path(p)) return std::string(p) + " is not installed (scripts/setup.sh installs it)";
    return {};
  }

  PulseServer() = default;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() { stop(); }

  // Starts the daemon and waits until it answers. Returns an explanation on failure.
  std::string start() {
    char tmpl[] = "/tmp/ztpa.XXXXXX";  // the socket path must stay short
    if (!mkdtemp(tmpl)) return std::string("mkdtemp: ") + std::strerror(errno);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/runtime");
    std::filesystem::create_directories(dir_ + "/state");
    std::ofstream(dir_ + "/daemon.conf") << "enable-shm = no\nexit-idle-time = -1\n";
    std::ofstream(dir_ + "/client.conf") << "autospawn = no\nenable-shm = no\n";
    std::ofstream(dir_ + "/asound.conf")
        << "pcm.!default { type plug slave.pcm \"zt\" }\n"
        << "pcm.zt { type pulse server \"unix:" << dir_ << "/native\" }\n"
        << "ctl.!default { type pulse server \"unix:" << dir_ << "/native\" }\n";
    Spawned d = spawn(
        {absolute_program("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1",
         "--log-target=file:" + dir_ + "/daemon.log", "-L",
         std::string("module-null-sink sink_name=") + kSink +
             " rate=48000 format=s16le channels=1 channel_map=mono norewinds=1",
         "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"},
        {"HOME=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
         "PULSE_STATE_PATH=" + dir_ + "/state", "PULSE_CONFIG=" + dir_ + "/daemon.conf",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus", "PATH=/usr/bin:/bin"},
        // A group of its own: a test that stops the daemon must find it still stopped, and the
        // system continues every stopped member of a group that becomes orphaned, which the
        // group the tests run in can become on a busy machine.
        false, false, true, true);
    if (d.pid < 0) return "cannot start pulseaudio";
    daemon_ = d.pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Spawned q = spawn({absolute_program("pactl"), "info"}, client_env());
      int st = bounded::wait_exit(q.pid, "pactl info", std::chrono::seconds(10));
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
      int dst = 0;
      if (waitpid(daemon_, &dst, WNOHANG) == daemon_) {
        daemon_ = -1;
        return "pulseaudio exited at start; see its log in " + dir_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "pulseaudio did not answer within 20 s";
  }

  // Ends the daemon as a crash would, leaving its clients to find it gone.
  void kill_daemon() {
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      wait_for(daemon_, nullptr, "the killed PulseAudio daemon");
      daemon_ = -1;
    }
  }

  // Stops the daemon and returns once it has stopped, so that it is there but answers nothing.
  // False if it could not be stopped.
  bool pause() {
    if (daemon_ <= 0 || kill(daemon_, SIGSTOP) != 0) return false;
    const int status = bounded::wait_stop(daemon_, "the PulseAudio daemon sent SIGSTOP",
                                          std::chrono::seconds(10));
    if (status == -1 || !WIFSTOPPED(status)) daemon_ = -1;  // it ended instead
    return status != -1 && WIFSTOPPED(status);
  }
  // Whether it is stopped now (and nobody has continued it since pause()).
  bool paused() const {
    if (daemon_ <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(daemon_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
  }
  void resume() {
    if (daemon_ > 0) kill(daemon_, SIGCONT);
  }
  pid_t pid() const { return daemon_; }

  void stop() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      kill(daemon_, SIGCONT);  // a stopped daemon would hold the SIGTERM, and us with it
      wait_for(daemon_, nullptr, "the PulseAudio daemon sent SIGTERM");
      daemon_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // What a client needs in its environment to reach this server and nothing else. ALSA clients
  // reach it through the pulse plugin behind a plug.
  std::vector<std::string> client_env() const {
    return {"PULSE_SERVER=unix:" + dir_ + "/native", "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf",
            "PULSE_COOKIE=" + dir_ + "/cookie", std::string("PULSE_SINK=") + kSink,
            "ALSA_CONFIG_PATH=" + dir_ + "/asound.conf"};
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t daemon_ = -1;
};

// parec on the sink's monitor, into a WAV file.
class Recorder {
 public:
  Recorder(const PulseServer& server, const std::string& path)
      : Recorder(server.client_env(), PulseServer::kSink, path, 10) {}
  // The monitor of that sink, on the server the environment names, read every latency_ms.
  Recorder(const std::vector<std::string>& env, const std::string& sink, const std::string& path,
           int latency_ms) {
    child_ = spawn({absolute_program("parec"), "-d" + sink + ".monitor", "--format=s16le",
                    "--rate=48000", "--channels=1", "--file-format=wav",
                    "--latency-msec=" + std::to_string(latency_ms), path},
                   env)
                 .pid;
    // Recording only once sound is arriving: a loaded machine can take a while to connect, and
    // a fixed wait then loses the start of what is played.
    bounded::poll_for(
        [&] {
          struct stat st{};
          return ::stat(path.c_str(), &st) == 0 && st.st_size > 44 + 4800;
        },
        "parec's first sound in " + path, std::chrono::seconds(10));
  }
  ~Recorder() { stop(); }
  // SIGINT, so that parec writes the WAV sizes.
  void stop() {
    if (child_ > 0) {
      kill(child_, SIGINT);
      wait_for(child_, nullptr, "parec sent SIGINT");
      child_ = -1;
    }
  }

 private:
  pid_t child_ = -1;
};

}  // namespace pulsetest
