// The end-time error of a message under each stall of its sound device, for one build or two
// (before and after). Usage: stall_figures PATH_TO_ZINGTAP [PATH_TO_ANOTHER_ZINGTAP]
//   sink suspended 3 s      a private PulseAudio server's null sink, suspended 1 s in
//   daemon stopped 5 s      PipeWire's daemon SIGSTOPped 0.7 s in (its PulseAudio server runs)
//   slow answers            every answer of the server 1.5 s late (a proxy in front of it)
// The error is the run's time less that of the same message through the same server undisturbed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/support/pipewire_server.h"
#include "tests/support/pulse_server.h"
#include "tests/support/slow_server.h"

namespace {

const std::string kMessage = "PARIS PARIS";

struct Run {
  double seconds = 0;
  std::string note;
};

Run send(const std::string& binary, const std::vector<std::string>& server_env,
         const std::function<void()>& stall) {
  std::vector<std::string> env = server_env;
  env.push_back("ZINGTAP_SOUND=pulse");
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pulsetest::Spawned c = pulsetest::spawn({binary, "PARIS", "PARIS"}, env, true, true);
  std::thread staller(stall);
  r.note = pulsetest::finish(c).err;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  staller.join();
  if (!r.note.empty() && r.note.back() == '\n') r.note.pop_back();
  return r;
}

void report(const char* stall, const Run& undisturbed, const Run& stalled) {
  std::printf("  %-20s %+6.2f s   (%.2f s against %.2f s)  %s\n", stall,
              stalled.seconds - undisturbed.seconds, stalled.seconds, undisturbed.seconds,
              stalled.note.empty() ? "no note" : ("note: " + stalled.note).c_str());
}

void pulse_figures(const std::string& binary) {
  pulsetest::PulseServer server;
  if (!server.start().empty()) return;
  const auto env = server.client_env();
  const Run undisturbed = send(binary, env, [] {});
  const Run suspended = send(binary, env, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pulsetest::wait_for(pulsetest::spawn({pulsetest::absolute_program("pactl"), "suspend-sink",
                                          pulsetest::PulseServer::kSink, "1"}, env).pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    pulsetest::wait_for(pulsetest::spawn({pulsetest::absolute_program("pactl"), "suspend-sink",
                                          pulsetest::PulseServer::kSink, "0"}, env).pid);
  });
  report("sink suspended 3 s", undisturbed, suspended);

  const std::string proxy = server.dir() + "/slow";
  pulsetest::SlowServer slow(server.dir() + "/native", proxy, 1500);
  std::vector<std::string> slow_env = env;
  for (std::string& e : slow_env)
    if (e.rfind("PULSE_SERVER=", 0) == 0) e = "PULSE_SERVER=unix:" + proxy;
  report("slow answers", undisturbed, send(binary, slow_env, [] {}));
}

void pipewire_figures(const std::string& binary) {
  pulsetest::PipeWireServer server;
  if (!server.start().empty()) return;
  const pid_t daemon = server.pid_of("pipewire");
  const Run undisturbed = send(binary, server.client_env(), [] {});
  const Run stopped = send(binary, server.client_env(), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(daemon, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    kill(daemon, SIGCONT);
  });
  report("daemon stopped 5 s", undisturbed, stopped);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH_TO_ZINGTAP [PATH_TO_ANOTHER_ZINGTAP]\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (access(argv[i], X_OK) != 0) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], std::strerror(errno));
      return 2;
    }
    std::printf("End-time error of \"%s\" under each stall, %s:\n", kMessage.c_str(), argv[i]);
    if (pulsetest::PulseServer::missing().empty()) pulse_figures(argv[i]);
    if (pulsetest::PipeWireServer::missing().empty()) pipewire_figures(argv[i]);
  }
  return 0;
}
