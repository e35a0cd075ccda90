#pragma once
// Why the rotation may not act now: the game's window is gone, does not have
// the keyboard, shows no fresh picture, or is partly covered by this program's
// own windows. One text for the pages, the log and the decision loop alike.
#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"
#include "state/game_window.h"

namespace quillon {

// A live capture confirms its picture several times a second, even on a still screen.
inline constexpr std::chrono::milliseconds kPictureStaleAfter{1000};

// "focused", "unfocused" or "missing" (also before the first look).
const char* presence_text(GameWindowView::Presence presence);

// "action bar", "HP bar", ...
const char* element_name(ReadElement element);

// Whether the readings show the game as it is now.
bool readings_live(const GameWindowView& view, std::optional<TimePoint> picture, TimePoint now);

// Nothing when keys may go to the game; otherwise why not, in words a player understands.
std::optional<std::string> hold_reason(const GameWindowView& view, std::optional<TimePoint> picture, TimePoint now);

}  // namespace quillon
