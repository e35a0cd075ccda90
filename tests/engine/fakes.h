#pragma once
// Test doubles for the engine's step tests: a clock that moves only when told
// to, a sleeper that moves it, recorded key events, scripted random draws.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "engine/key_input.h"
#include "platform/held_keys.h"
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
    if (after_sleep) after_sleep();
  }
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs after each sleep: another thread's turn while this one waits.
  std::function<void()> after_sleep;

 private:
  FakeClock& clock_;
};

// The side-less Shift, Ctrl and Alt codes stand for both sided keys.
inline std::vector<std::uint32_t> same_key_codes(std::uint32_t vk) {
  switch (vk) {
    case 0x10: return {0x10, 0xA0, 0xA1};
    case 0x11: return {0x11, 0xA2, 0xA3};
    case 0x12: return {0x12, 0xA4, 0xA5};
    default: return {vk};
  }
}

// Records what it sends and, like a real sender, which keys it holds.
class RecordingKeys : public KeySender {
 public:
  explicit RecordingKeys(const FakeClock& clock, std::chrono::milliseconds settle = std::chrono::milliseconds(0))
      : clock_(clock), held_(settle) {}
  void send(const KeyEvent& e) override {
    events.emplace_back(e, clock_.now());
    if (e.key_up) {
      held_.release(e.vk, clock_.now());
    } else {
      held_.press(e.vk);
    }
  }
  bool held_since(std::uint32_t vk, TimePoint since) override {
    for (std::uint32_t k : same_key_codes(vk)) {
      if (held_.held_since(k, since)) return true;
    }
    return false;
  }
  // Down at this moment through this sender.
  bool holding(std::uint32_t vk) { return held_since(vk, clock_.now() + std::chrono::hours(1)); }
  std::vector<std::pair<KeyEvent, TimePoint>> events;

 private:
  const FakeClock& clock_;
  HeldKeys held_;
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

// `down` is the user's hand; with `echo` set, keys that sender holds read as
// down too, as they do in a real keyboard state.
class FakeKeyboard : public KeyboardState {
 public:
  bool is_down(std::uint32_t vk) override { return down[vk] || (echo != nullptr && echo->holding(vk)); }
  // Told of presses only with `clock` set: each wait then records its length,
  // moves the clock by it, runs `on_wait` (presses keys, asks for a stop) and
  // reports input when that left `input` set.
  Wait wait_for_input(std::chrono::milliseconds timeout, const std::stop_token&) override {
    if (clock == nullptr) return Wait::Unsupported;
    waits.push_back(timeout);
    clock->advance(timeout);
    input = false;
    if (on_wait) on_wait();
    return input ? Wait::Input : Wait::Timeout;
  }
  std::map<std::uint32_t, bool> down;
  RecordingKeys* echo = nullptr;
  FakeClock* clock = nullptr;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> on_wait;
  bool input = false;
};

}  // namespace quillon::testing
