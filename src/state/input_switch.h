#pragma once
// Whether key pressing is on, shared by the commands, the hotkeys, the
// decision loop and the input sender. Every store is counted, so whoever
// switches input off for a while (a pause, the burst) can switch it back on
// only when nobody made a choice of their own meanwhile.
#include <atomic>
#include <cstdint>
#include <optional>

namespace quillon {

class InputSwitch {
 public:
  // Identifies one store; any later store gives a different stamp.
  using Stamp = std::uint64_t;

  bool load() const { return (word_.load() & 1u) != 0; }
  Stamp stamp() const { return word_.load(); }
  void store(bool on) {
    Stamp w = word_.load();
    while (!word_.compare_exchange_weak(w, next(w, on))) {
    }
  }

  // Switches input off when it is on and returns the stamp of that store;
  // nothing when it was already off.
  std::optional<Stamp> suspend() {
    Stamp w = word_.load();
    while ((w & 1u) != 0) {
      const Stamp off = next(w, false);
      if (word_.compare_exchange_weak(w, off)) return off;
    }
    return std::nullopt;
  }

  // Switches input back on, unless someone stored a value since `suspended`.
  // True when it did.
  bool resume(Stamp suspended) {
    Stamp w = suspended;
    return word_.compare_exchange_strong(w, next(suspended, true));
  }

 private:
  static Stamp next(Stamp w, bool on) { return (((w >> 1) + 1) << 1) | (on ? 1u : 0u); }

  // Count of stores in the high bits, the switch in bit 0.
  std::atomic<Stamp> word_{0};
};

}  // namespace quillon
