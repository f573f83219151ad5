#pragma once
// What leaves the virtual PC for the user (terminal text, bytes on standard output) carries its
// virtual time and waits here until the listener has heard the sound of that moment.
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>

namespace host {

class ReleaseQueue {
 public:
  using Action = std::function<void()>;

  // Actions are pushed in time order.
  void push(uint64_t time_clocks, Action action) {
    if (immediate_) {
      action();
      return;
    }
    pending_.push_back({time_clocks, std::move(action)});
  }
  // Run every action due before t, in order.
  void release_before(uint64_t t) { release_while([t](uint64_t time) { return time < t; }); }
  void release_all() { release_while([](uint64_t) { return true; }); }
  bool empty() const { return pending_.empty(); }
  uint64_t next_time() const {
    return pending_.empty() ? std::numeric_limits<uint64_t>::max() : pending_.front().time;
  }
  // With no real clock to wait for (a WAV file), everything goes out as it comes.
  void set_immediate(bool on) {
    immediate_ = on;
    if (on) release_all();
  }

 private:
  template <class Due>
  void release_while(Due due) {
    while (!pending_.empty() && due(pending_.front().time)) {
      Action a = std::move(pending_.front().action);
      pending_.pop_front();
      a();
    }
  }

  struct Item {
    uint64_t time;
    Action action;
  };
  std::deque<Item> pending_;
  bool immediate_ = false;
};

}  // namespace host
