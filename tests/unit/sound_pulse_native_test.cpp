// The PulseAudio client against a scripted fake server on a socket in a temporary directory: what
// it sends, and what it makes of each answer, exactly.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/pulse/pulse_native_sink.h"
#include "host/pulse/pulse_protocol.h"

namespace {

namespace pa = host::sound::pulse;
using host::sound::NativeOpen;
using host::sound::open_pulse_native_sink;
using host::sound::SoundSink;
using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMsNs = 1000000;

const char* name_of(NativeOpen r) {
  switch (r) {
    case NativeOpen::opened: return "opened";
    case NativeOpen::not_here: return "not_here";
    case NativeOpen::failed: return "failed";
  }
  return "?";
}

void put_be(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The fake server's own encoding, kept apart from the client's so that the two can disagree.
struct Values {
  Bytes b;
  Values& u8(uint8_t v) { return raw('B').raw(v); }
  Values& u32(uint32_t v) { return raw('L').be(v, 4); }
  Values& u64(uint64_t v) { return raw('R').be(v, 8); }
  Values& s64(int64_t v) { return raw('r').be(static_cast<uint64_t>(v), 8); }
  Values& usec(uint64_t v) { return raw('U').be(v, 8); }
  Values& boolean(bool v) { return raw(v ? '1' : '0'); }
  Values& timeval(uint32_t s, uint32_t us) { return raw('T').be(s, 4).be(us, 4); }
  Values& string(const char* s) {
    if (!s) return raw('N');
    raw('t');
    b.insert(b.end(), s, s + std::strlen(s) + 1);
    return *this;
  }
  Values& sampling(uint8_t format, uint8_t channels, uint32_t rate) {
    return raw('a').raw(format).raw(channels).be(rate, 4);
  }
  Values& mono_map() { return raw('m').raw(1).raw(0); }
  Values& empty_proplist() { return raw('P').raw('N'); }
  Values& pcm_format() { return raw('f').u8(1).empty_proplist(); }
  Values& raw(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Values& be(uint64_t v, int bytes) {
    put_be(b, v, bytes);
    return *this;
  }
};

// Reads a command as the server reads it: any mismatch clears ok.
class Parse {
 public:
  explicit Parse(const Bytes& b) : b_(b) {}
  bool ok = true;

  uint32_t u32() { return tag('L') ? static_cast<uint32_t>(be(4)) : 0; }
  uint8_t u8() { return tag('B') ? static_cast<uint8_t>(be(1)) : 0; }
  bool boolean() {
    if (ok && at_ < b_.size() && (b_[at_] == '1' || b_[at_] == '0')) return b_[at_++] == '1';
    ok = false;
    return false;
  }
  // As microseconds.
  uint64_t timeval() {
    if (!tag('T')) return 0;
    const uint64_t sec = be(4);
    return sec * 1000000 + be(4);
  }
  std::optional<std::string> string() {
    if (ok && at_ < b_.size() && b_[at_] == 'N') {
      ++at_;
      return std::nullopt;
    }
    if (!tag('t')) return std::nullopt;
    std::string s;
    while (at_ < b_.size() && b_[at_] != 0) s += static_cast<char>(b_[at_++]);
    if (at_ >= b_.size()) ok = false;
    ++at_;
    return s;
  }
  Bytes arbitrary() {
    if (!tag('x')) return {};
    const auto n = static_cast<size_t>(be(4));
    if (!ok || b_.size() - at_ < n) return fail<Bytes>();
    Bytes out(b_.begin() + static_cast<long>(at_), b_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return out;
  }
  struct Sampling {
    uint8_t format = 0, channels = 0;
    uint32_t rate = 0;
  };
  Sampling sampling() {
    Sampling s;
    if (!tag('a')) return s;
    s.format = static_cast<uint8_t>(be(1));
    s.channels = static_cast<uint8_t>(be(1));
    s.rate = static_cast<uint32_t>(be(4));
    return s;
  }
  Bytes channel_map() {
    if (!tag('m')) return {};
    Bytes m(be(1));
    for (auto& p : m) p = static_cast<uint8_t>(be(1));
    return m;
  }
  std::vector<uint32_t> cvolume() {
    if (!tag('v')) return {};
    std::vector<uint32_t> v(be(1));
    for (auto& x : v) x = static_cast<uint32_t>(be(4));
    return v;
  }
  // Values as sent, their terminating zero included.
  std::map<std::string, Bytes> proplist() {
    std::map<std::string, Bytes> p;
    if (!tag('P')) return p;
    for (;;) {
      const std::optional<std::string> key = string();
      if (!ok || !key) return p;
      const uint32_t n = u32();
      Bytes v = arbitrary();
      if (v.size() != n) ok = false;
      p[*key] = v;
    }
  }
  bool at_end() const { return ok && at_ == b_.size(); }

 private:
  template <typename T>
  T fail() {
    ok = false;
    return T{};
  }
  bool tag(uint8_t t) {
    if (!ok || at_ >= b_.size() || b_[at_] != t) return fail<bool>();
    ++at_;
    return true;
  }
  uint64_t be(int bytes) {
    if (!ok || b_.size() - at_ < static_cast<size_t>(bytes)) return fail<uint64_t>();
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b_[at_++];
    return v;
  }
  const Bytes b_;
  size_t at_ = 0;
};

struct Frame {
  uint32_t length = 0, channel = 0, offset_hi = 0, offset_lo = 0, flags = 0;
  Bytes body;
  bool is_command() const { return channel == pa::kCommandChannel; }
  uint32_t command() const {
    Parse p(body);
    return p.u32();
  }
  uint32_t tag() const {
    Parse p(body);
    p.u32();
    return p.u32();
  }
  // Past the command and the tag.
  Parse values() const {
    Parse p(body);
    p.u32();
    p.u32();
    return p;
  }
};

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// How the server answers.
struct Script {
  uint32_t version = 35;
  uint32_t auth_error = 0;    // answer AUTH with this error
  uint32_t create_error = 0;  // answer CREATE_PLAYBACK_STREAM with this error
  bool create_reply_empty = false;
  bool hang_up_on_name = false;     // close instead of answering SET_CLIENT_NAME
  bool hang_up_on_latency = false;
  bool stale_reply_first = false;  // before a latency reply, one with another tag
  bool silent = false;             // answer nothing at all
  int latency_delay_ms = 0;        // take this long over each latency answer
  bool held = false;               // answer only when the test lets it (release)
  uint32_t channel = 7;
};

struct Latency {
  uint64_t sink_usec = 0;
  bool playing = false;
  int64_t write_index = 0, read_index = 0;
  uint64_t underrun_for = 0, playing_for = 0;
  // When the server took its figures, after the time of day the client sent; negative: a time
  // of day that tells nothing.
  int64_t taken_after_us = -1;
};

// The sink's clock and waits: time moves only when the test moves it, or when a wait runs to
// its deadline. A wait on the socket still polls it for real, for up to a second, since the fake
// server answers from a thread of its own.
struct StepClock : host::sound::OsTime {
  std::atomic<uint64_t> now{1000000000};
  int poll_ms = 1000;  // how long a wait looks at the socket for real before it times out
  // Run once, by the next wait that acts on signals, as a signal's hooks would be; that wait
  // then returns, as the system's does.
  std::function<void()> on_next_wait;
  uint64_t now_ns() override { return now; }
  int wait(int fd, short events, uint64_t deadline) override {
    if (on_next_wait) {
      const std::function<void()> hooks = std::move(on_next_wait);
      on_next_wait = nullptr;
      hooks();
      return 0;
    }
    pollfd p{fd, events, 0};
    if (fd >= 0 && ::poll(&p, 1, poll_ms) > 0) return p.revents;
    timed_out(deadline);
    return 0;
  }
  int wait_unacted(pollfd* fds, nfds_t count, uint64_t deadline) override {
    const int r = ::poll(fds, count, poll_ms);
    if (r > 0) return r;
    timed_out(deadline);
    return 0;
  }
  void check() override {}
  void advance_ms(uint64_t ms) { now += ms * 1000000; }

 private:
  void timed_out(uint64_t deadline) {
    if (deadline != host::sound::kNoDeadline && deadline > now) now = deadline;
  }
};

// One client, served by a script on a thread of its own; everything it receives is kept.
class FakeServer {
 public:
  FakeServer(const std::string& path, Script script) : script_(script), holding_(script.held) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    listening_ = listen_fd_ >= 0 &&
                 bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                 listen(listen_fd_, 4) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool listening() const { return listening_; }

  void set_latency(const Latency& l) {
    std::lock_guard<std::mutex> g(m_);
    latency_ = l;
  }

  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
  }
  std::vector<Frame> commands(uint32_t command) {
    std::vector<Frame> out;
    for (const Frame& f : frames())
      if (f.is_command() && f.command() == command) out.push_back(f);
    return out;
  }
  size_t count(uint32_t command) { return commands(command).size(); }
  Bytes audio(uint32_t channel) {
    Bytes out;
    for (const Frame& f : frames())
      if (f.channel == channel) out.insert(out.end(), f.body.begin(), f.body.end());
    return out;
  }

  bool wait_for(const std::function<bool()>& done, int ms = 3000) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
      g.unlock();
      const bool d = done();
      g.lock();
      return d;
    });
  }
  bool wait_client_gone() {
    return wait_for([this] {
      std::lock_guard<std::mutex> g(m_);
      return client_gone_;
    });
  }

  // A message of the server's own, as it sends one between replies.
  void send_message(uint32_t command, const Values& v) {
    Values all;
    all.u32(command).u32(0xFFFFFFFF);
    all.b.insert(all.b.end(), v.b.begin(), v.b.end());
    send_command(all.b);
  }
  void hang_up() {
    std::lock_guard<std::mutex> g(write_m_);
    if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
  }
  // From now on commands wait for release, which answers them all and every later one at once.
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    holding_ = true;
  }
  void release() {
    std::vector<Frame> held;
    {
      std::lock_guard<std::mutex> g(m_);
      holding_ = false;
      held.swap(held_);
    }
    for (const Frame& f : held) answer(f);
  }

 private:
  void send_command(const Bytes& body) {
    Bytes f;
    put_be(f, body.size(), 4);
    put_be(f, pa::kCommandChannel, 4);
    for (int i = 0; i < 3; ++i) put_be(f, 0, 4);  // no offset, no flags
    f.insert(f.end(), body.begin(), body.end());
    std::lock_guard<std::mutex> g(write_m_);
    size_t at = 0;
    while (conn_fd_ >= 0 && at < f.size()) {
      const ssize_t r = send(conn_fd_, f.data() + at, f.size() - at, MSG_NOSIGNAL);
      if (r <= 0) break;
      at += static_cast<size_t>(r);
    }
  }
  void reply(uint32_t tag, const Values& v) {
    Values all;
    all.u32(pa::kReply).u32(tag);
    all.b.insert(all.b.end(), v.b.begin(), v.b.end());
    send_command(all.b);
  }
  void error(uint32_t tag, uint32_t code) {
    Values all;
    all.u32(pa::kError).u32(tag).u32(code);
    send_command(all.b);
  }

  void answer(const Frame& f) {
    if (script_.silent) return;
    const uint32_t tag = f.tag();
    switch (f.command()) {
      case pa::kAuth:
        if (script_.auth_error) return error(tag, script_.auth_error);
        return reply(tag, Values().u32(script_.version));
      case pa::kSetClientName:
        if (script_.hang_up_on_name) return hang_up();
        return reply(tag, Values().u32(3));
      case pa::kCreatePlaybackStream: {
        if (script_.create_error) return error(tag, script_.create_error);
        if (script_.create_reply_empty) return reply(tag, Values());
        // As a server of this version answers, with the stream as it was asked for.
        const Parse::Sampling asked = f.values().sampling();
        return reply(tag, Values()
                              .u32(script_.channel)
                              .u32(42)          // the stream's index
                              .u32(19200)       // missing
                              .u32(0x400000)    // buffer: maxlength, tlength, prebuf, minreq
                              .u32(19200)
                              .u32(480)
                              .u32(6400)
                              .sampling(asked.format, asked.channels, asked.rate)
                              .mono_map()
                              .u32(1)           // sink index
                              .string("fake_sink")
                              .boolean(false)   // not suspended
                              .usec(100000)
                              .pcm_format());
      }
      case pa::kGetPlaybackLatency: {
        if (script_.hang_up_on_latency) return hang_up();
        if (script_.latency_delay_ms)
          std::this_thread::sleep_for(std::chrono::milliseconds(script_.latency_delay_ms));
        Latency l;
        {
          std::lock_guard<std::mutex> g(m_);
          l = latency_;
        }
        Parse asked = f.values();
        asked.u32();
        const uint64_t sent_us = asked.timeval();
        const auto values = [sent_us](const Latency& x) {
          const uint64_t taken_us = sent_us + static_cast<uint64_t>(x.taken_after_us);
          return Values()
              .usec(x.sink_usec)
              .usec(0)
              .boolean(x.playing)
              .timeval(x.taken_after_us < 0 ? 1 : static_cast<uint32_t>(sent_us / 1000000),
                       x.taken_after_us < 0 ? 2 : static_cast<uint32_t>(sent_us % 1000000))
              .timeval(x.taken_after_us < 0 ? 1 : static_cast<uint32_t>(taken_us / 1000000),
                       x.taken_after_us < 0 ? 3 : static_cast<uint32_t>(taken_us % 1000000))
              .s64(x.write_index)
              .s64(x.read_index)
              .u64(x.underrun_for)
              .u64(x.playing_for);
        };
        if (script_.stale_reply_first) {
          Latency bogus;
          bogus.write_index = 1 << 24;
          bogus.playing = true;
          reply(tag + 1000, values(bogus));
          send_message(pa::kRequest, Values().u32(script_.channel).u32(4096));
        }
        return reply(tag, values(l));
      }
      case pa::kDeletePlaybackStream:
      case pa::kFlushPlaybackStream:
        return reply(tag, Values());
      default:
        return error(tag, 2);  // unknown command
    }
  }

  void run() {
    if (!listening_) return;
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> g(write_m_);
      conn_fd_ = fd;
    }
    Bytes in;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[65536];
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      in.insert(in.end(), buf, buf + r);
      size_t at = 0;
      while (in.size() - at >= pa::kHeaderBytes) {
        Frame f;
        f.length = be32(&in[at]);
        f.channel = be32(&in[at + 4]);
        f.offset_hi = be32(&in[at + 8]);
        f.offset_lo = be32(&in[at + 12]);
        f.flags = be32(&in[at + 16]);
        if (in.size() - at - pa::kHeaderBytes < f.length) break;
        const auto body = in.begin() + static_cast<long>(at + pa::kHeaderBytes);
        f.body.assign(body, body + f.length);
        at += pa::kHeaderBytes + f.length;
        bool later = false;
        {
          std::lock_guard<std::mutex> g(m_);
          frames_.push_back(f);
          later = holding_ && f.is_command();
          if (later) held_.push_back(f);
        }
        if (f.is_command() && !later) answer(f);
        cv_.notify_all();
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
    }
    {
      std::lock_guard<std::mutex> g(write_m_);
      conn_fd_ = -1;
    }
    close(fd);
    {
      std::lock_guard<std::mutex> g(m_);
      client_gone_ = true;
    }
    cv_.notify_all();
  }

  const Script script_;
  int listen_fd_ = -1;
  bool listening_ = false;
  int conn_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;  // frames_, latency_, client_gone_
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  bool holding_ = false;
  std::vector<Frame> held_;
  Latency latency_;
  bool client_gone_ = false;
  std::mutex write_m_;  // conn_fd_, and whole frames on it
  std::thread thread_;
};

constexpr const char* kEnvTouched[] = {"PULSE_SERVER", "PULSE_SINK", "PULSE_CLIENTCONFIG",
                                       "PULSE_COOKIE", "HOME"};

class PulseNative : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kEnvTouched)
      if (const char* v = getenv(n)) saved_[n] = v;
    char tmpl[] = "/tmp/zingtap-pulse-native-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ + "/native";
    std::ofstream(dir_ + "/client.conf") << "";
    for (int i = 0; i < 256; ++i) cookie_.push_back(static_cast<uint8_t>(i * 7 + 1));
    std::ofstream(dir_ + "/cookie", std::ios::binary)
        .write(reinterpret_cast<const char*>(cookie_.data()), 256);
    setenv("HOME", dir_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
    setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    unsetenv("PULSE_SINK");
  }

  void TearDown() override {
    close_sink();
    server_.reset();
    for (const char* n : kEnvTouched) {
      const auto it = saved_.find(n);
      if (it == saved_.end()) unsetenv(n);
      else setenv(n, it->second.c_str(), 1);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  FakeServer& serve(const Script& s = {}) {
    server_ = std::make_unique<FakeServer>(socket_, s);
    EXPECT_TRUE(server_->listening());
    return *server_;
  }

  NativeOpen open(uint32_t rate = 48000, uint32_t buffer_frames = 9600) {
    why_.clear();
    const NativeOpen r = open_pulse_native_sink(rate, buffer_frames, sink_, why_, clock_);
    open_ = r == NativeOpen::opened;
    return r;
  }

  // The sink opened on a playing stream whose latency the server reports as given, with as
  // much written as any of those reports has queued.
  void open_with(const Latency& l, const Script& s = {}, uint32_t rate = 48000) {
    serve(s).set_latency(l);
    ASSERT_STREQ(name_of(open(rate)), "opened") << why_;
    ASSERT_TRUE(write(std::vector<int16_t>(9600, 0)));
  }

  bool close_sink() {
    if (!open_) return true;
    open_ = false;
    return sink_.close(sink_.state);
  }

  int64_t pending() { return sink_.pending(sink_.state); }
  bool write(const std::vector<int16_t>& s) { return sink_.write(sink_.state, s.data(), s.size()); }
  size_t latency_asks() { return server_->count(pa::kGetPlaybackLatency); }

  StepClock clock_;
  std::string dir_, socket_;
  Bytes cookie_;
  std::unique_ptr<FakeServer> server_;
  SoundSink sink_;
  std::string why_;
  bool open_ = false;

 private:
  std::map<std::string, std::string> saved_;
};

constexpr uint8_t kS16Native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 3 : 4;

TEST_F(PulseNative, OpensAStreamAndSendsTheSamplesOnItsChannel) {
  FakeServer& server = serve({.channel = 9});
  ASSERT_STREQ(name_of(open(44100, 8820)), "opened") << why_;
  EXPECT_STREQ(sink_.name, "pulse");
  EXPECT_EQ(sink_.rate_samples, 44100u);
  EXPECT_TRUE(sink_.real_time);

  const std::vector<Frame> frames = server.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].command(), pa::kAuth);
  EXPECT_EQ(frames[1].command(), pa::kSetClientName);
  EXPECT_EQ(frames[2].command(), pa::kCreatePlaybackStream);
  EXPECT_NE(frames[0].tag(), frames[1].tag());
  EXPECT_NE(frames[1].tag(), frames[2].tag());
  EXPECT_NE(frames[0].tag(), frames[2].tag());

  Parse auth = frames[0].values();
  EXPECT_EQ(auth.u32(), 32u);  // no shared-memory flags: audio goes through the socket
  EXPECT_EQ(auth.arbitrary(), cookie_);
  EXPECT_TRUE(auth.at_end());

  Parse name = frames[1].values();
  const auto props = name.proplist();
  EXPECT_TRUE(name.at_end());
  ASSERT_EQ(props.count("application.name"), 1u);
  EXPECT_EQ(props.at("application.name").back(), 0);

  // Every value the server reads for this version, in its order, and nothing after.
  Parse st = frames[2].values();
  const Parse::Sampling sampling = st.sampling();
  EXPECT_EQ(sampling.format, kS16Native);
  EXPECT_EQ(sampling.channels, 1);
  EXPECT_EQ(sampling.rate, 44100u);
  EXPECT_EQ(st.channel_map(), Bytes{0});  // mono
  EXPECT_EQ(st.u32(), pa::kInvalidIndex);
  EXPECT_EQ(st.string(), std::nullopt);   // the server's default sink
  EXPECT_EQ(st.u32(), 0xFFFFFFFFu);       // maxlength
  EXPECT_FALSE(st.boolean());             // corked
  EXPECT_EQ(st.u32(), 8820u * 2);         // tlength: the buffer asked for, in bytes
  const uint32_t prebuf = st.u32();
  const uint32_t minreq = st.u32();
  EXPECT_LE(prebuf, 8820u * 2);
  EXPECT_LE(minreq, 8820u * 2);
  st.u32();                               // sync id
  EXPECT_EQ(st.cvolume().size(), 1u);
  for (int i = 0; i < 7; ++i) st.boolean();  // remap .. variable rate
  st.boolean();                           // muted
  st.boolean();                           // adjust latency
  st.proplist();
  for (int i = 0; i < 7; ++i) st.boolean();  // volume set .. passthrough
  EXPECT_EQ(st.u8(), 0);                  // no formats
  EXPECT_TRUE(st.at_end());

  std::vector<int16_t> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<int>(i) * 37 - 20000);
  ASSERT_TRUE(write(samples));
  // More than one frame can hold.
  std::vector<int16_t> many(40000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int16_t>(i ^ 0x5A5A);
  ASSERT_TRUE(write(many));
  samples.insert(samples.end(), many.begin(), many.end());
  const size_t bytes = samples.size() * 2;
  ASSERT_TRUE(server.wait_for([&] { return server.audio(9).size() >= bytes; }));
  const Bytes heard = server.audio(9);
  ASSERT_EQ(heard.size(), bytes);
  EXPECT_EQ(std::memcmp(heard.data(), samples.data(), bytes), 0);
  for (const Frame& f : server.frames()) {
    if (f.is_command()) continue;
    EXPECT_EQ(f.channel, 9u);
    EXPECT_EQ(f.offset_hi | f.offset_lo | f.flags, 0u);  // relative, no seek
  }

  EXPECT_TRUE(close_sink());
  EXPECT_TRUE(server.wait_client_gone());
  const std::vector<Frame> deletes = server.commands(pa::kDeletePlaybackStream);
  ASSERT_EQ(deletes.size(), 1u);
  Parse del = deletes[0].values();
  EXPECT_EQ(del.u32(), 9u);
  EXPECT_TRUE(del.at_end());
}

TEST_F(PulseNative, PulseSinkNamesTheSink) {
  setenv("PULSE_SINK", "my_sink", 1);
  FakeServer& server = serve();
  ASSERT_STREQ(name_of(open()), "opened") << why_;
  const std::vector<Frame> creates = server.commands(pa::kCreatePlaybackStream);
  ASSERT_EQ(creates.size(), 1u);
  Parse st = creates[0].values();
  st.sampling();
  st.channel_map();
  EXPECT_EQ(st.u32(), pa::kInvalidIndex);  // by name, not by index
  EXPECT_EQ(st.string(), std::optional<std::string>("my_sink"));
}

struct OpenCase {
  const char* name;
  Script script;
  const char* result;
  const char* why;       // when failed
  size_t commands_sent;  // before the client went away: 3, the introduction
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeOpen : public PulseNative, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PulseNativeOpen, Answers) {
  const OpenCase& c = GetParam();
  FakeServer& server = serve(c.script);
  const NativeOpen r = open();
  EXPECT_STREQ(name_of(r), c.result) << why_;
  if (r == NativeOpen::failed) {
    EXPECT_EQ(why_, c.why);
  }
  if (r == NativeOpen::opened) return;
  // Nothing is asked beyond the introduction (AUTH, the client's name and the stream, sent at
  // once) of a server that refused, or is too old.
  EXPECT_TRUE(server.wait_client_gone());
  size_t commands = 0;
  for (const Frame& f : server.frames()) commands += f.is_command();
  EXPECT_EQ(commands, c.commands_sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeOpen,
    ::testing::Values(
        OpenCase{"AuthAccessDenied", {.auth_error = pa::kErrAccess}, "failed", "Access denied", 3},
        OpenCase{"NoSuchSink", {.create_error = pa::kErrNoEntity}, "failed", "No such entity", 3},
        OpenCase{"StreamReplyWithoutChannel", {.create_reply_empty = true}, "failed",
                 "the server sent an impossible answer to CREATE_PLAYBACK_STREAM", 3},
        // Audio on the command channel would be taken for commands.
        OpenCase{"StreamOnTheCommandChannel", {.channel = pa::kCommandChannel}, "failed",
                 "the server sent an impossible answer to CREATE_PLAYBACK_STREAM", 3},
        OpenCase{"ClosedInsteadOfAnswering", {.hang_up_on_name = true}, "failed",
                 "Connection terminated", 3},
        OpenCase{"Version20", {.version = 20}, "not_here", "", 3},
        OpenCase{"Version20WithMemoryFlags", {.version = 0xC0000000 | 20}, "not_here", "", 3},
        OpenCase{"Version21", {.version = 21}, "opened", "", 0},
        OpenCase{"NewerVersionWithFlags", {.version = 0x80000000 | 35}, "opened", "", 0}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

struct AbsentCase {
  const char* name;
  std::function<std::string(const std::string& dir)> server;  // the PULSE_SERVER value
  std::string why;  // with @ for the directory: what was found where, for the note
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeAbsent : public PulseNative, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(PulseNativeAbsent, IsNotHere) {
  setenv("PULSE_SERVER", GetParam().server(dir_).c_str(), 1);
  EXPECT_STREQ(name_of(open()), "not_here") << why_;
  std::string why;
  for (const char c : GetParam().why) why += c == '@' ? dir_ : std::string(1, c);
  EXPECT_EQ(why_, why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeAbsent,
    ::testing::Values(
        // No socket at all is not a refusal.
        AbsentCase{"NoSocketFile", [](const std::string& d) { return "unix:" + d + "/none"; },
                   "no server at \"@/none\": No such file or directory"},
        // A socket left behind by a server that has gone.
        AbsentCase{"NobodyListening",
                   [](const std::string& d) {
                     const std::string path = d + "/stale";
                     const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                     sockaddr_un a{};
                     a.sun_family = AF_UNIX;
                     std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
                     EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
                     close(fd);
                     return "unix:" + path;
                   },
                   "no server at \"@/stale\": Connection refused"},
        AbsentCase{"NotASocket",
                   [](const std::string& d) {
                     std::ofstream(d + "/file") << "x";
                     return d + "/file";
                   },
                   "no server at \"@/file\": Connection refused"},
        AbsentCase{"PathTooLongForASocket",
                   [](const std::string& d) { return d + "/" + std::string(120, 'x'); },
                   "the socket path \"@/" + std::string(120, 'x') + "\" is too long"},
        // Left to the client library without a word: it says what it finds there.
        AbsentCase{"NetworkServer", [](const std::string&) { return "tcp:127.0.0.1:1"; }, ""}),
    [](const ::testing::TestParamInfo<AbsentCase>& i) { return std::string(i.param.name); });

// Bounds for a count that runs down from `at` samples, measured within [m0, m1] and read back
// within [r0, r1].
struct RunDown {
  int64_t low, high;
};
RunDown run_down(int64_t at, uint32_t rate, uint64_t m0, uint64_t m1, uint64_t r0, uint64_t r1) {
  const auto played = [rate](uint64_t ns) { return static_cast<int64_t>(ns * rate / 1000000000); };
  const uint64_t least = r0 > m1 ? r0 - m1 : 0;
  return {std::max<int64_t>(0, at - played(r1 - m0) - 1), at - played(least) + 1};
}

struct LatencyCase {
  const char* name;
  Latency latency;
  uint32_t rate;
  int64_t expected;
  bool runs_down;
};
void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeLatency : public PulseNative, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(PulseNativeLatency, FirstPendingIsTheServersCount) {
  const LatencyCase& c = GetParam();
  open_with(c.latency, {}, c.rate);
  const uint64_t t0 = clock_.now;
  const int64_t p = pending();
  const uint64_t t1 = clock_.now;
  ASSERT_EQ(latency_asks(), 1u);
  Parse ask = server_->commands(pa::kGetPlaybackLatency)[0].values();
  EXPECT_EQ(ask.u32(), 7u);
  ask.timeval();
  EXPECT_TRUE(ask.at_end());
  if (!c.runs_down) {
    EXPECT_EQ(p, c.expected);
    return;
  }
  const RunDown b = run_down(c.expected, c.rate, t0, t1, t0, t1);
  EXPECT_GE(p, b.low);
  EXPECT_LE(p, b.high);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeLatency,
    ::testing::Values(
        // 9600 bytes queued are 4800 samples, heard behind the sink's 10 ms (480 samples).
        LatencyCase{"QueuedAndPlaying", {.sink_usec = 10000, .playing = true, .write_index = 9600},
                    48000, 4800 + 480, true},
        LatencyCase{"QueuedNotYetPlaying", {.sink_usec = 10000, .write_index = 9600}, 48000,
                    4800 + 480, false},
        LatencyCase{"QueuedAt44100",
                    {.sink_usec = 10000, .playing = true, .write_index = 8820 + 1000,
                     .read_index = 1000},
                    44100, 4410 + 441, true},
        // Dry for 1000 samples: of the sink's 4800, only the first 3800 are still ours.
        LatencyCase{"RunDry",
                    {.sink_usec = 100000, .write_index = 9600, .read_index = 9600,
                     .underrun_for = 2000},
                    48000, 3800, true},
        LatencyCase{"DryLongerThanTheSinkHolds",
                    {.sink_usec = 10000, .write_index = 9600, .read_index = 9600,
                     .underrun_for = 20000},
                    48000, 0, false},
        // A stream that never played reports its underrun as all ones.
        LatencyCase{"NeverPlayed", {.sink_usec = 10000, .underrun_for = UINT64_MAX}, 48000, 0,
                    false}),
    [](const ::testing::TestParamInfo<LatencyCase>& i) { return std::string(i.param.name); });

TEST_F(PulseNative, PendingRunsDownWithTheClockAndAsksAgainOnlyAfterTwoSeconds) {
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  const uint64_t m0 = clock_.now;
  const int64_t p1 = pending();
  const uint64_t m1 = clock_.now;
  EXPECT_LE(p1, 5280);

  clock_.advance_ms(60);
  const uint64_t r0 = clock_.now;
  const int64_t p2 = pending();
  const uint64_t r1 = clock_.now;
  const RunDown b2 = run_down(5280, 48000, m0, m1, r0, r1);
  EXPECT_GE(p2, b2.low);
  EXPECT_LE(p2, b2.high);
  EXPECT_LT(p2, p1);
  EXPECT_EQ(latency_asks(), 1u);

  // What is written since is counted on top.
  ASSERT_TRUE(write(std::vector<int16_t>(960, 0)));
  const uint64_t w0 = clock_.now;
  const int64_t p3 = pending();
  const uint64_t w1 = clock_.now;
  const RunDown b3 = run_down(5280 + 960, 48000, m0, m1, w0, w1);
  EXPECT_GE(p3, b3.low);
  EXPECT_LE(p3, b3.high);
  EXPECT_EQ(latency_asks(), 1u);

  // Two seconds on, the server is asked again and its count replaces the carried one.
  server_->set_latency({.sink_usec = 10000, .playing = true, .write_index = 29200,
                        .read_index = 10000});
  clock_.now = m1 + 2050 * kMsNs;
  const uint64_t n0 = clock_.now;
  const int64_t p4 = pending();
  const uint64_t n1 = clock_.now;
  EXPECT_EQ(latency_asks(), 2u);
  const RunDown b4 = run_down(9600 + 480, 48000, n0, n1, n0, n1);
  EXPECT_GE(p4, b4.low);
  EXPECT_LE(p4, b4.high);
}

TEST_F(PulseNative, StreamNotYetPlayingHoldsItsCountAndIsAskedEachTime) {
  open_with({.sink_usec = 10000, .write_index = 9600});
  EXPECT_EQ(pending(), 5280);
  clock_.advance_ms(40);
  EXPECT_EQ(pending(), 5280);
  EXPECT_EQ(latency_asks(), 2u);

  server_->set_latency({.sink_usec = 10000, .playing = true, .write_index = 9600});
  const uint64_t m0 = clock_.now;
  const int64_t started = pending();
  const uint64_t m1 = clock_.now;
  EXPECT_EQ(latency_asks(), 3u);
  clock_.advance_ms(40);
  const uint64_t r0 = clock_.now;
  const int64_t later = pending();
  const uint64_t r1 = clock_.now;
  EXPECT_EQ(latency_asks(), 3u);
  EXPECT_LE(started, 5280);
  const RunDown b = run_down(5280, 48000, m0, m1, r0, r1);
  EXPECT_GE(later, b.low);
  EXPECT_LE(later, b.high);
}

struct MessageCase {
  const char* name;
  uint32_t command;
  Values values;
  bool asks_again;
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeMessage : public PulseNative, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(PulseNativeMessage, MeasuresAgainWhenThePositionNoLongerRunsAsItDid) {
  const MessageCase& c = GetParam();
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  const uint64_t m0 = clock_.now;
  pending();
  const uint64_t m1 = clock_.now;
  ASSERT_EQ(latency_asks(), 1u);

  server_->send_message(c.command, c.values);
  server_->set_latency({.sink_usec = 10000, .playing = true, .write_index = 19200});
  // The socket is read a few milliseconds apart at most, not on every call.
  clock_.advance_ms(5);
  const uint64_t r0 = clock_.now;
  const int64_t p = pending();
  const uint64_t r1 = clock_.now;
  EXPECT_GE(p, 0);
  if (c.asks_again) {
    EXPECT_EQ(latency_asks(), 2u);
    const RunDown b = run_down(9600 + 480, 48000, r0, r1, r0, r1);
    EXPECT_GE(p, b.low);
    EXPECT_LE(p, b.high);
  } else {
    EXPECT_EQ(latency_asks(), 1u);
    const RunDown b = run_down(5280, 48000, m0, m1, r0, r1);
    EXPECT_GE(p, b.low);
    EXPECT_LE(p, b.high);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeMessage,
    ::testing::Values(
        MessageCase{"Underflow", pa::kUnderflow, Values().u32(7).s64(9600), true},
        MessageCase{"Started", pa::kStarted, Values().u32(7), true},
        MessageCase{"Suspended", pa::kPlaybackStreamSuspended, Values().u32(7).boolean(true),
                    true},
        MessageCase{"Moved", pa::kPlaybackStreamMoved,
                    Values()
                        .u32(7)
                        .u32(2)
                        .string("other_sink")
                        .boolean(false)
                        .u32(0x400000)
                        .u32(19200)
                        .u32(480)
                        .u32(6400)
                        .usec(50000),
                    true},
        MessageCase{"BufferAttrChanged", pa::kPlaybackBufferAttrChanged,
                    Values().u32(7).u32(0x400000).u32(38400).u32(480).u32(6400).usec(100000),
                    true},
        // Requests for more and overflows leave the position as it ran.
        MessageCase{"Request", pa::kRequest, Values().u32(7).u32(4096), false},
        MessageCase{"Overflow", pa::kOverflow, Values().u32(7), false}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

TEST_F(PulseNative, WritingAfterTheCountRanOutMeasuresAgain) {
  open_with({.sink_usec = 0, .playing = true, .write_index = 96});  // 1 ms
  EXPECT_LE(pending(), 48);
  clock_.advance_ms(20);
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(latency_asks(), 1u);

  ASSERT_TRUE(write(std::vector<int16_t>(4800, 0)));
  server_->set_latency({.sink_usec = 10000, .write_index = 9696, .read_index = 96});
  EXPECT_EQ(pending(), 5280);  // not yet restarted: held
  EXPECT_EQ(latency_asks(), 2u);
}

TEST_F(PulseNative, ReplyCountsOnlyWithTheTagOfItsRequest) {
  open_with({.sink_usec = 10000, .write_index = 9600}, {.stale_reply_first = true});
  EXPECT_EQ(pending(), 5280);
  EXPECT_EQ(pending(), 5280);
}

// A stop taken while our client waits for an answer drops the stream from inside that wait (the
// hooks run there): each call still gets its own answer, and the position is measured afresh.
TEST_F(PulseNative, ADropFromInsideAWaitLeavesEachCallItsOwnAnswer) {
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600}, {.latency_delay_ms = 20});
  bool dropped = false;
  clock_.on_next_wait = [&] {
    dropped = true;
    sink_.drop(sink_.state);
  };
  EXPECT_GE(pending(), 0) << "the latency answer and the flush's were told apart";
  EXPECT_TRUE(dropped);
  // The flush is not waited for: it reaches the server in its own time.
  EXPECT_TRUE(server_->wait_for([&] { return server_->count(pa::kFlushPlaybackStream) == 1; }));
  server_->set_latency({.sink_usec = 10000, .write_index = 9600, .read_index = 9600});
  EXPECT_EQ(pending(), 480) << "measured again: only what the sink still holds";
  EXPECT_EQ(latency_asks(), 2u);
}

TEST_F(PulseNative, DropFlushesTheStreamAndMeasuresAgain) {
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  pending();
  sink_.drop(sink_.state);
  ASSERT_TRUE(server_->wait_for([&] { return server_->count(pa::kFlushPlaybackStream) > 0; }));
  const std::vector<Frame> flushes = server_->commands(pa::kFlushPlaybackStream);
  ASSERT_EQ(flushes.size(), 1u);
  Parse f = flushes[0].values();
  EXPECT_EQ(f.u32(), 7u);
  EXPECT_TRUE(f.at_end());

  server_->set_latency({.sink_usec = 10000, .write_index = 9600, .read_index = 9600});
  const uint64_t r0 = clock_.now;
  const int64_t p = pending();
  const uint64_t r1 = clock_.now;
  EXPECT_EQ(latency_asks(), 2u);
  // Nothing of ours queued: only what the sink still holds.
  const RunDown b = run_down(480, 48000, r0, r1, r0, r1);
  EXPECT_GE(p, b.low);
  EXPECT_LE(p, b.high);
}

struct EndCase {
  const char* name;
  bool killed;  // else the server hangs up
  bool write_first;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeEnd : public PulseNative, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PulseNativeEnd, FailsTheSink) {
  const EndCase& c = GetParam();
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  ASSERT_GE(pending(), 0);
  if (c.killed) server_->send_message(pa::kPlaybackStreamKilled, Values().u32(7));
  else server_->hang_up();
  clock_.advance_ms(5);  // past the socket's read interval
  const std::vector<int16_t> some(480, 1);
  if (c.write_first) {
    EXPECT_FALSE(write(some));
    EXPECT_LT(pending(), 0);
  } else {
    EXPECT_LT(pending(), 0);
    EXPECT_FALSE(write(some));
  }
  EXPECT_LT(pending(), 0);  // and stays failed
  close_sink();
  EXPECT_TRUE(server_->wait_client_gone());
  // A killed stream is not deleted again.
  EXPECT_EQ(server_->count(pa::kDeletePlaybackStream), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeEnd,
    ::testing::Values(EndCase{"KilledThenWrite", true, true},
                      EndCase{"KilledThenPending", true, false},
                      EndCase{"HungUpThenWrite", false, true},
                      EndCase{"HungUpThenPending", false, false}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

struct ImpossibleCase {
  const char* name;
  Latency latency;
  const char* why;
};
void PrintTo(const ImpossibleCase& c, std::ostream* os) { *os << c.name; }

class PulseNativeImpossible : public PulseNative,
                              public ::testing::WithParamInterface<ImpossibleCase> {};

// One second written; the server's answer cannot be true of it.
TEST_P(PulseNativeImpossible, FailsTheSinkWithWhy) {
  const ImpossibleCase& c = GetParam();
  open_with(c.latency);
  ASSERT_TRUE(write(std::vector<int16_t>(48000 - 9600, 0)));
  EXPECT_LT(pending(), 0);
  EXPECT_EQ(sink_.error(sink_.state), c.why);
  EXPECT_FALSE(write(std::vector<int16_t>(10, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseNativeImpossible,
    ::testing::Values(
        ImpossibleCase{"IndicesWhoseDifferenceOverflows",
                       {.playing = true, .write_index = INT64_MAX, .read_index = INT64_MIN},
                       "the server sent an impossible latency"},
        ImpossibleCase{"MoreQueuedThanWritten", {.playing = true, .write_index = 96002},
                       "the server sent an impossible latency"},
        ImpossibleCase{"SinkLatencyOfCenturies", {.sink_usec = UINT64_MAX / 2, .playing = true},
                       "the server sent an impossible latency"},
        // All of it heard at once, through a dry stream and a huge underrun, or a queue read to
        // its end: a second played in a moment.
        ImpossibleCase{"HugeUnderrun",
                       {.write_index = 96000, .read_index = 96000, .underrun_for = 1ull << 62},
                       "the server sent an impossible position"},
        ImpossibleCase{"AllReadAtOnce", {.playing = true, .write_index = 96000,
                                         .read_index = 96000},
                       "the server sent an impossible position"}),
    [](const ::testing::TestParamInfo<ImpossibleCase>& i) { return std::string(i.param.name); });

TEST_F(PulseNative, MessagesAboutAnotherStreamAreNotOurs) {
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  ASSERT_GE(pending(), 0);
  server_->send_message(pa::kPlaybackStreamKilled, Values().u32(8));
  server_->send_message(pa::kUnderflow, Values().u32(8).s64(0));
  clock_.advance_ms(5);  // past the socket's read interval
  EXPECT_GE(pending(), 0);
  EXPECT_EQ(latency_asks(), 1u);
  EXPECT_TRUE(write(std::vector<int16_t>(10, 0)));
  // A message that names no stream at all is a broken server.
  server_->send_message(pa::kPlaybackStreamKilled, Values());
  clock_.advance_ms(5);
  EXPECT_LT(pending(), 0);
  EXPECT_EQ(sink_.error(sink_.state), "the server sent an impossible stream message");
}

TEST_F(PulseNative, ServerHangingUpInsteadOfAnsweringFailsPending) {
  open_with({}, {.hang_up_on_latency = true});
  EXPECT_LT(pending(), 0);
  EXPECT_FALSE(write(std::vector<int16_t>(10, 0)));
}

// A server that never answers holds the open only a moment: the message goes on, what is
// written counts down by the clock, and the sink fails once the server has had its two seconds,
// also when the message ends first.
TEST_F(PulseNative, AServerThatNeverAnswersHoldsTheOpenOnlyAMomentAndTimesOut) {
  FakeServer& server = serve({.silent = true});
  clock_.poll_ms = 20;
  const uint64_t t0 = clock_.now;
  ASSERT_STREQ(name_of(open()), "opened") << why_;
  EXPECT_LE(clock_.now - t0, 200 * kMsNs);
  ASSERT_TRUE(write(std::vector<int16_t>(4800, 0)));
  EXPECT_EQ(pending(), 4800);
  clock_.advance_ms(50);
  EXPECT_EQ(pending(), 2400);
  clock_.advance_ms(50);
  EXPECT_EQ(pending(), 0);
  // The message has ended: whether the stream ever comes is waited for, within the bound.
  EXPECT_FALSE(sink_.settle(sink_.state));
  EXPECT_LT(pending(), 0);
  EXPECT_GE(clock_.now - t0, 2000 * kMsNs);
  EXPECT_LE(clock_.now - t0, 2100 * kMsNs);
  EXPECT_EQ(sink_.error(sink_.state), "Timeout");
  ASSERT_TRUE(server.wait_for([&] { return server.count(pa::kCreatePlaybackStream) == 1; }));
  EXPECT_EQ(server.count(pa::kAuth), 1u);
}

// A server slower than the open's short wait: the message does not wait for it. What is written
// meanwhile counts down by the clock, and once the stream is made it is given only what is
// still to be heard, so that the sound is in step with the message from there.
TEST_F(PulseNative, AStreamMadeLateJoinsAtWhatIsStillToBeHeard) {
  FakeServer& server = serve({.held = true});
  server.set_latency({.sink_usec = 10000, .playing = true, .write_index = 9600});
  clock_.poll_ms = 20;
  const uint64_t t0 = clock_.now;
  ASSERT_STREQ(name_of(open()), "opened") << why_;
  EXPECT_LE(clock_.now - t0, 200 * kMsNs);
  std::vector<int16_t> samples(9600);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  ASSERT_TRUE(write(samples));
  clock_.advance_ms(100);
  EXPECT_EQ(pending(), 4800);
  EXPECT_TRUE(server.audio(7).empty());

  server.release();
  EXPECT_GE(pending(), 0);
  ASSERT_TRUE(server.wait_for([&] { return server.audio(7).size() == 4800 * 2; }));
  const Bytes heard = server.audio(7);
  EXPECT_EQ(std::memcmp(heard.data(), samples.data() + 4800, heard.size()), 0);
  // The server's own count is asked for at once: it holds what its sink holds on top.
  EXPECT_EQ(latency_asks(), 1u);
}

// Nothing waits long on a server whose answers come late: a measure goes on by the clock and is
// taken when its answer comes, at the time the server says it took its figures; a drop and the
// end do not wait at all.
TEST_F(PulseNative, NothingWaitsOnLateAnswers) {
  open_with({.sink_usec = 10000, .playing = true, .write_index = 9600});
  clock_.poll_ms = 20;
  EXPECT_GE(pending(), 0);
  server_->hold();
  clock_.advance_ms(2000);
  // Written on a stream our count has seen run dry: it plays from now.
  ASSERT_TRUE(write(std::vector<int16_t>(96000, 0)));
  const uint64_t t1 = clock_.now;
  EXPECT_EQ(pending(), 96000 - 50 * 48);
  EXPECT_EQ(clock_.now - t1, 50 * kMsNs) << "waited longer than a moment";
  ASSERT_TRUE(server_->wait_for([&] { return latency_asks() == 2; }));
  clock_.advance_ms(100);
  const uint64_t t2 = clock_.now;
  EXPECT_EQ(pending(), 96000 - 150 * 48);
  EXPECT_EQ(clock_.now, t2) << "waited again for the same answer";
  EXPECT_EQ(latency_asks(), 2u);

  // Taken 30 ms after it was asked: 91200 samples queued behind the sink's 480.
  server_->set_latency({.sink_usec = 10000, .playing = true, .write_index = 2 * 105600,
                        .read_index = 2 * 14400, .taken_after_us = 30000});
  server_->release();
  ASSERT_TRUE(server_->wait_for([&] { return server_->count(pa::kGetPlaybackLatency) == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the answer on its way
  clock_.advance_ms(5);
  EXPECT_EQ(pending(), 91680 - 125 * 48);
  EXPECT_EQ(latency_asks(), 2u);

  server_->hold();
  const uint64_t t3 = clock_.now;
  sink_.drop(sink_.state);
  EXPECT_EQ(clock_.now, t3);
  EXPECT_TRUE(close_sink());
  EXPECT_EQ(clock_.now, t3);
  ASSERT_TRUE(server_->wait_client_gone());
  EXPECT_EQ(server_->count(pa::kFlushPlaybackStream), 1u);
  EXPECT_EQ(server_->count(pa::kDeletePlaybackStream), 1u);
}

}  // namespace
