#pragma once
// Test doubles for the engine's step tests: a clock that moves only when told
// to, a sleeper that moves it, recorded key events, scripted random draws.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "engine/key_input.h"
#include "platform/keyboard.h"

namespace quillon::testing {

class FakeClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  void set(TimePoint t) { now_ = t; }

 private:
  TimePoint now_ = TimePoint(std::chrono::hours(1000));
};

class ClockSleeper : public Sleeper {
 public:
  explicit ClockSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    clock_.advance(d);
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  FakeClock& clock_;
};

class RecordingKeys : public KeySender {
 public:
  explicit RecordingKeys(const FakeClock& clock) : clock_(clock) {}
  void send(const KeyEvent& e) override { events.emplace_back(e, clock_.now()); }
  std::vector<std::pair<KeyEvent, TimePoint>> events;

 private:
  const FakeClock& clock_;
};

// Draws come from the queue; an empty queue gives the lowest value.
class ScriptedRandom : public RandomSource {
 public:
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) override {
    if (draws.empty()) return lo;
    std::uint32_t v = draws.front();
    draws.pop_front();
    return v < lo ? lo : v > hi ? hi : v;
  }
  std::deque<std::uint32_t> draws;
};

class FakeKeyboard : public KeyboardState {
 public:
  bool is_down(std::uint32_t vk) override { return down[vk]; }
  std::map<std::uint32_t, bool> down;
};

}  // namespace quillon::testing
