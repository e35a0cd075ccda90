#pragma once
// Where the stand-in draws its interface in the default 1600 x 900 window.
// calibration.json beside this file holds the same numbers; the tests check
// that the drawing and that file agree.
#include <cstdint>

namespace gamesim {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

inline constexpr int kDefaultWidth = 1600;
inline constexpr int kDefaultHeight = 900;
inline constexpr int kSlotCount = 16;

// Two rows of eight. The pitch keeps each slot's ring band (26..30 pixels out)
// clear of its neighbours' probes.
inline constexpr int kSlotPitch = 68;
inline constexpr int kSlotX0 = 562;
inline constexpr int kSlotY0 = 760;
inline constexpr int kIconHalf = 24;  // icons are 48 x 48
inline constexpr int kRingInner = 26;
inline constexpr int kRingOuter = 30;

inline constexpr int slot_center_x(int slot) { return kSlotX0 + kSlotPitch * (slot % 8); }
inline constexpr int slot_center_y(int slot) { return kSlotY0 + kSlotPitch * (slot / 8); }

// The yellow "usable" marker in a slot's upper right corner, outside the
// 30 x 30 readiness square so it never changes the chroma reading.
inline constexpr Rect marker_rect(int slot) {
  return {slot_center_x(slot) + 14, slot_center_y(slot) - 22, 8, 7};
}

inline constexpr Rect kActionBarBox{528, 726, 544, 136};
inline constexpr Rect kEnemyBar{650, 60, 300, 12};
inline constexpr Rect kCastBar{700, 560, 200, 10};
inline constexpr Rect kBuffBar{650, 628, 300, 28};
inline constexpr Rect kHpBar{650, 668, 300, 10};
inline constexpr Rect kResourceBar{650, 688, 300, 8};
// Three member strips inside this block, where the party probe samples them:
// rows y + h/8 - 5 + i * h/4, each min(h/4, 10) high.
inline constexpr Rect kPartyFrames{40, 300, 160, 80};
inline constexpr Rect party_strip(int member) {
  return {kPartyFrames.x, kPartyFrames.y + kPartyFrames.h / 8 - 5 + member * (kPartyFrames.h / 4), kPartyFrames.w,
          10};
}

inline constexpr int kBuffIcon = 24;
inline constexpr int kBuffStep = 28;

}  // namespace gamesim
