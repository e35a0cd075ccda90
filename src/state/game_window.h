#pragma once
// What is known of the game's window besides its picture: whether it is there,
// whether keys typed now would reach it, and which read parts of it this
// program's own windows cover. Written by the game watch; read by the decision
// loop, the capture thread and the state the pages poll.
#include <atomic>
#include <cstdint>
#include <optional>

#include "common/clock.h"

namespace quillon {

// The parts of the game's interface that are read, one bit each.
enum class ReadElement : std::uint8_t { ActionBar, ResourceBar, HpBar, CastBar, BuffBar, PartyFrames, EnemyHpBar };
inline constexpr std::size_t kReadElementCount = 7;
using ElementSet = std::uint8_t;
inline constexpr ElementSet element_bit(ReadElement e) { return static_cast<ElementSet>(1u << static_cast<unsigned>(e)); }

struct GameWindowView {
  enum class Presence { Unknown, Missing, Unfocused, Focused };
  Presence presence = Presence::Unknown;
  std::uint64_t window = 0;  // the game window's handle while it is there
  ElementSet covered = 0;    // read parts under one of this program's windows
};

// When the capture last confirmed that the picture it holds shows the game as it
// is now (a new frame, or a look that found nothing changed). Nanoseconds of
// the monotonic clock; 0 until the first.
class PictureClock {
 public:
  void seen(TimePoint t) { ns_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
  std::optional<TimePoint> last() const {
    const auto v = ns_.load(std::memory_order_relaxed);
    if (v == 0) return std::nullopt;
    return TimePoint(TimePoint::duration(v));
  }

 private:
  std::atomic<TimePoint::rep> ns_{0};
};

}  // namespace quillon

namespace quillon {

// A look at the game window's focus at this very moment, for whoever is about
// to type into it.
class GameFocusProbe {
 public:
  virtual ~GameFocusProbe() = default;
  virtual GameWindowView::Presence presence_now() = 0;
};

}  // namespace quillon
