/*
 * Judges from the game window's state and the time of the last picture whether the readings are
 * current and whether keys may go out. Both answers share present() and fresh(), but
 * readings_live() accepts an unfocused window, while hold_reason() also demands focus and
 * uncovered elements. Nothing is stored between calls.
 */
#include "engine/rotation_hold.h"

namespace quillon {

const char* presence_text(GameWindowView::Presence presence) {
  switch (presence) {
    case GameWindowView::Presence::Focused:
      return "focused";
    case GameWindowView::Presence::Unfocused:
      return "unfocused";
    default:
      return "missing";
  }
}

const char* element_name(ReadElement element) {
  switch (element) {
    case ReadElement::ActionBar:
      return "action bar";
    case ReadElement::ResourceBar:
      return "resource bar";
    case ReadElement::HpBar:
      return "HP bar";
    case ReadElement::CastBar:
      return "cast bar";
    case ReadElement::BuffBar:
      return "buff bar";
    case ReadElement::PartyFrames:
      return "party frames";
    case ReadElement::EnemyHpBar:
      return "enemy HP bar";
  }
  return "game";
}

namespace {

bool present(const GameWindowView& view) {
  return view.presence == GameWindowView::Presence::Focused || view.presence == GameWindowView::Presence::Unfocused;
}

// A missing picture is never fresh. The limit is inclusive: 1000 ms old still counts, 1001 ms does
// not.
bool fresh(std::optional<TimePoint> picture, TimePoint now) { return picture && now - *picture <= kPictureStaleAfter; }

}  // namespace

bool readings_live(const GameWindowView& view, std::optional<TimePoint> picture, TimePoint now) {
  return present(view) && fresh(picture, now);
}

// The first failing check wins, so a missing window is reported ahead of a stale picture.
std::optional<std::string> hold_reason(const GameWindowView& view, std::optional<TimePoint> picture, TimePoint now) {
  if (!present(view)) return "Game window not found";
  if (view.presence != GameWindowView::Presence::Focused) return "Game not focused";
  if (!picture) return "No picture of the game yet";
  if (!fresh(picture, now)) {
    // Whole seconds, rounded down: 2700 ms reads as "2 s".
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *picture).count();
    return "No picture of the game for " + std::to_string(secs < 1 ? 1 : secs) + " s";
  }
  // Elements are tried by enum value, so when several are covered only the lowest one is named.
  for (std::size_t i = 0; i < kReadElementCount; ++i) {
    const auto e = static_cast<ReadElement>(i);
    if ((view.covered & element_bit(e)) != 0) return std::string("Quillon's window covers the ") + element_name(e);
  }
  return std::nullopt;
}

}  // namespace quillon
