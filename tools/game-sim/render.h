#pragma once
// Draws the stand-in's interface into a 0x00RRGGBB pixel buffer, one element
// at a time, so that only what changed is sent to the X server.
#include <cstdint>
#include <vector>

#include "game.h"
#include "layout.h"

namespace gamesim {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB, rows top to bottom

  Frame(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  void fill(Rect r, std::uint32_t colour);
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

inline constexpr std::uint32_t rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}

// Columns of a bar lit for a percentage, chosen so that the probes, which read
// the last lit column's index over the width, give back the same percentage.
int health_fill_columns(int pct, int width);
int resource_fill_columns(int pct, int width);

// The area each element covers (what to resend after drawing it).
Rect slot_area(int slot);
Rect bar_area(Rect bar);
Rect party_area();

void draw_background(Frame& f);
void draw_slot(Frame& f, const Game& g, int slot);
void draw_resource(Frame& f, const Game& g);
void draw_hp(Frame& f, const Game& g);
void draw_enemy(Frame& f, const Game& g);
void draw_cast(Frame& f, const Game& g);
void draw_buffs(Frame& f, const Game& g);
void draw_party(Frame& f, const Game& g);
void draw_all(Frame& f, const Game& g);

// Draws what `d` names and returns the areas to resend.
std::vector<Rect> draw_dirty(Frame& f, const Game& g, const Dirty& d);

}  // namespace gamesim
