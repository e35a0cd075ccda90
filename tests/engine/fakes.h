#pragma once
// A clock that moves only when told to, for the engine's step tests.
#include <chrono>

#include "common/clock.h"

namespace quillon::testing {

class FakeClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  void set(TimePoint t) { now_ = t; }

 private:
  TimePoint now_ = TimePoint(std::chrono::hours(1000));
};

}  // namespace quillon::testing
