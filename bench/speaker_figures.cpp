// Prints the PC speaker's figures: how far each event lands from the exact schedule over the
// longest message, read from a FIFO in the device's place as a reader at normal priority sees it;
// the CPU the whole process costs; and how often it wakes.
// Usage: speaker_figures ZINGTAP_BINARY [--quick] [--real-time] [--real-time-reader] [--terminal]
//   [--load] [--each] [--message TEXT]
//   --real-time: the program and the reader at real-time priority, so that other work on the
//   machine does not show in the figures: what is left is the program's own timing.
//   --real-time-reader: the reader alone at real-time priority, so that an arrival is late only
//   where the write was (under --load a reader at normal priority is woken late itself).
//   --terminal: standard output on a terminal (a pseudo-terminal read and dropped), as a user
//   runs it; otherwise it goes to /dev/null, which counts as redirected.
//   --load: every core kept busy meanwhile. --each: every event's error on standard error.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/longest_message.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/pulse_server.h"
#include "tests/support/speaker_events.h"

namespace {

void figure(const char* name, const std::string& value, const char* how) {
  std::printf("%-36s %-18s %s\n", name, value.c_str(), how);
}
template <class... Args>
std::string fmt(const char* f, Args... args) {
  char b[160];
  std::snprintf(b, sizeof b, f, args...);
  return b;
}
double ms(double ns) { return ns / 1e6; }
double tv_ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// The program with its standard output on the slave side of a pseudo-terminal whose master is
// read and dropped, standard input and error from and to /dev/null.
pid_t spawn_on_terminal(const std::string& binary, const std::string& message,
                        const std::string& setting, std::thread& reader) {
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(slave, 1);
    dup2(null, 2);
    close(master);
    setenv("ZINGTAP_SOUND", setting.c_str(), 1);
    setenv("TERM", "dumb", 1);  // nothing asked of the terminal, which nobody answers
    execl(binary.c_str(), binary.c_str(), message.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  reader = std::thread([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
    close(master);
  });
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s ZINGTAP_BINARY [--quick] [--real-time] [--real-time-reader] [--terminal] "
                 "[--load] [--each] [--message TEXT]\n",
                 argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  bool quick = false, real_time = false, real_time_reader = false, terminal = false, each = false,
       loaded = false;
  std::string given;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--message" && i + 1 < argc) given = argv[++i];
    each = each || std::string(argv[i]) == "--each";
    loaded = loaded || std::string(argv[i]) == "--load";
    quick = quick || std::string(argv[i]) == "--quick";
    real_time = real_time || std::string(argv[i]) == "--real-time";
    real_time_reader = real_time_reader || std::string(argv[i]) == "--real-time-reader";
    terminal = terminal || std::string(argv[i]) == "--terminal";
  }
  const std::string message = !given.empty() ? given : quick ? "PARIS PARIS" : longest_message();
  const speakertest::Schedule schedule = speakertest::schedule_of(message);

  char name[] = "/tmp/zspkbXXXXXX";
  const std::string dir = mkdtemp(name);
  std::vector<speakertest::Arrival> got;
  int status = 0;
  rusage usage{};
  double wall_ns = 0;
  // Every core kept busy at normal priority for the whole run.
  std::atomic<bool> stop_load{false};
  std::vector<std::thread> load;
  if (loaded)
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      load.emplace_back([&stop_load] {
        volatile uint64_t x = 0;
        while (!stop_load) x = x + 1;
      });
  {
    speakertest::FifoRecorder fifo(dir, {}, real_time || real_time_reader);
    // The child inherits the priority it starts with.
    if ((real_time || real_time_reader) && !speakertest::can_take_real_time_priority()) {
      std::fprintf(stderr, "real-time priority is not allowed here\n");
      return 1;
    }
    if (real_time && !speakertest::take_real_time_priority()) {
      std::fprintf(stderr, "real-time priority is not allowed here\n");
      return 1;
    }
    const uint64_t t0 = speakertest::now_ns();
    std::thread terminal_reader;
    const pid_t pid = terminal ? spawn_on_terminal(binary, message, "speaker:" + fifo.path(), terminal_reader)
                               : pulsetest::spawn({binary, message}, {"ZINGTAP_SOUND=speaker:" + fifo.path()}).pid;
    // The longest message sends for well over a minute, past the tests' bound for a child.
    status = bounded::wait_exit(pid, "the program", std::chrono::minutes(5), &usage);
    wall_ns = static_cast<double>(speakertest::now_ns() - t0);
    if (terminal_reader.joinable()) terminal_reader.join();
    got = fifo.finish();
  }
  stop_load = true;
  for (std::thread& t : load) t.join();
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() != schedule.events.size()) {
    std::fprintf(stderr, "the run failed: status %d, %zu events of %zu\n", status, got.size(),
                 schedule.events.size());
    return 1;
  }

  // Nothing is released before its moment: the event that arrived least late marks the origin.
  int64_t origin = INT64_MAX, stamp_origin = INT64_MAX;
  auto stamp_ns = [](const input_event& e) {
    return static_cast<int64_t>(e.input_event_sec) * 1000000000 + static_cast<int64_t>(e.input_event_usec) * 1000;
  };
  for (size_t i = 0; i < got.size(); ++i) {
    const int64_t due = speakertest::clocks_ns(schedule.events[i].clocks);
    origin = std::min(origin, static_cast<int64_t>(got[i].ns) - due);
    stamp_origin = std::min(stamp_origin, stamp_ns(got[i].event) - due);
  }
  std::vector<double> sent_errors;
  double worst = 0, sum = 0, worst_sent = 0, sum_sent = 0;
  size_t worst_at = 0;
  size_t wrong_values = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int64_t due = speakertest::clocks_ns(schedule.events[i].clocks);
    const double late = static_cast<double>(static_cast<int64_t>(got[i].ns) - origin - due);
    const double sent = static_cast<double>(stamp_ns(got[i].event) - stamp_origin - due);
    if (each) std::fprintf(stderr, "%zu %.3f %.3f\n", i, ms(late), ms(sent));
    if (late > worst) worst_at = i;
    worst = std::max(worst, late);
    sum += late;
    sent_errors.push_back(sent);
    worst_sent = std::max(worst_sent, sent);
    sum_sent += sent;
    if (got[i].event.value != schedule.events[i].hz) ++wrong_values;
  }
  const double n = static_cast<double>(got.size());
  const double cpu_ms = tv_ms(usage.ru_utime) + tv_ms(usage.ru_stime);
  const double seconds = wall_ns / 1e9;

  std::printf("PC speaker through a FIFO, %zu characters, %zu events over %.1f s, %s priority, "
              "output %s%s\n",
              message.size(), got.size(), seconds,
              real_time ? "real-time" : real_time_reader ? "normal (reader real-time)" : "normal",
              terminal ? "on a terminal" : "redirected", loaded ? ", every core busy" : "");
  figure("event time error, worst", fmt("%.3f ms", ms(worst)),
         fmt("arrival at the reader against the schedule (event %zu)", worst_at).c_str());
  figure("event time error, mean", fmt("%.3f ms", ms(sum / n)), "the same, over every event");
  figure("write time error, worst", fmt("%.3f ms", ms(worst_sent)), "the program's own stamp on each record");
  figure("write time error, mean", fmt("%.3f ms", ms(sum_sent / n)), "");
  std::sort(sent_errors.begin(), sent_errors.end());
  const size_t over = static_cast<size_t>(std::count_if(sent_errors.begin(), sent_errors.end(),
                                                        [](double e) { return e > 500000; }));
  figure("write time error, median", fmt("%.3f ms", ms(sent_errors[sent_errors.size() / 2])), "");
  const size_t over_2ms = static_cast<size_t>(std::count_if(
      sent_errors.begin(), sent_errors.end(), [](double e) { return e > 2000000; }));
  figure("events written 0.5 ms late or more", fmt("%zu", over), "");
  figure("events written 2 ms late or more", fmt("%zu", over_2ms), "");
  figure("events with a wrong value", fmt("%zu", wrong_values), "against the schedule");
  figure("CPU", fmt("%.3f %% of a core", 100.0 * cpu_ms / (wall_ns / 1e6)),
         fmt("user+system %.1f ms, start-up included", cpu_ms).c_str());
  figure("wakes per second", fmt("%.1f", static_cast<double>(usage.ru_nvcsw) / seconds),
         "voluntary context switches of the process");
  return wrong_values == 0 ? 0 : 1;
}
