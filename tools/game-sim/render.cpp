/*
 * Paints the state of a Game into the Frame's pixel array, without changing the Game. draw_all
 * paints the whole picture, while draw_dirty repaints just the parts flagged in a Dirty and
 * returns their rectangles, so that the caller can bring the same areas to the window. Each part's
 * draw function first covers its own area and then paints inwards, which lets it run again over an
 * old picture without clearing the rest. The area functions must therefore enclose whatever their
 * draw function touches.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gamesim {
namespace {

constexpr std::uint32_t kBackground = rgb(22, 24, 30);
constexpr std::uint32_t kSlotFrame = rgb(52, 52, 58);
constexpr std::uint32_t kEmptySlot = rgb(38, 38, 42);
constexpr std::uint32_t kBarBorder = rgb(70, 70, 78);
constexpr std::uint32_t kGold = rgb(255, 244, 125);
constexpr std::uint32_t kMarker = rgb(240, 180, 20);
constexpr std::uint32_t kHealthFill = rgb(40, 110, 230);
constexpr std::uint32_t kHealthEmpty = rgb(24, 26, 34);
constexpr std::uint32_t kEnemyFill = rgb(200, 32, 32);
constexpr std::uint32_t kEnemyEmpty = rgb(40, 20, 20);
// The resource probe sets its threshold from the brightest pixel it sees, so
// the empty part must be black or an empty bar would read full.
constexpr std::uint32_t kResourceFill = rgb(230, 170, 30);
constexpr std::uint32_t kResourceEmpty = rgb(0, 0, 0);
constexpr std::uint32_t kCastLit = rgb(230, 190, 90);
constexpr std::uint32_t kCastDark = rgb(28, 28, 32);
constexpr std::uint32_t kPanel = rgb(34, 34, 40);

std::uint32_t hsv(double hue_deg, double s, double v) {
  double h = std::fmod(hue_deg, 360.0) / 60.0;
  double c = v * s;
  double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
  }
  double m = v - c;
  auto ch = [&](double u) { return static_cast<int>(std::lround((u + m) * 255.0)); };
  return rgb(ch(r), ch(g), ch(b));
}

// Equal channels leave no chroma, and the brightness drops to 55 percent: white becomes 140 in
// each channel.
std::uint32_t grey_of(std::uint32_t c) {
  int r = static_cast<int>((c >> 16) & 0xff), g = static_cast<int>((c >> 8) & 0xff), b = static_cast<int>(c & 0xff);
  int y = (r * 30 + g * 59 + b * 11) / 100 * 55 / 100;
  return rgb(y, y, y);
}

// A procedural icon: a full-colour ground shaded top to bottom and a shape in
// a contrasting colour; style picks the shape, hue the colours.
std::uint32_t icon_pixel(int style, double hue, int dx, int dy, int half) {
  double v = 0.95 - 0.25 * (dy + half) / (2.0 * half);
  std::uint32_t ground = hsv(hue, 0.85, v);
  std::uint32_t shape = hsv(hue + 150.0, 0.6, 1.0);
  int ax = std::abs(dx), ay = std::abs(dy);
  // Integer division: 16 for a slot icon (half 24) and 8 for a buff icon (half 12).
  int r = half * 2 / 3;
  bool in = false;
  // The remainder picks the shape and the quotient the stripes: style 6 is a cross with every
  // second 4-pixel diagonal band striped, while styles 0 to 3 have none. The 64 added in the
  // stripe test keeps the sum positive, as dx + dy goes down to -48.
  switch (style % 4) {
    case 0: in = dx * dx + dy * dy <= r * r; break;                      // disc
    case 1: in = ax + ay <= r; break;                                     // diamond
    case 2: in = (ax <= r / 3 && ay <= r) || (ay <= r / 3 && ax <= r); break;  // cross
    // Widens downwards from a point at dy = -r to a half width of r at dy = r.
    default: in = dy >= -r && dy <= r && ax <= (dy + r) / 2; break;       // triangle
  }
  // Stripes on the ground tell apart icons that share a shape.
  if (!in && style / 4 > 0 && ((dx + dy + 64) / 4) % (style / 4 + 1) == 0) ground = hsv(hue + 20.0, 0.9, v * 0.8);
  return in ? shape : ground;
}

// Fills the inside as well as the one-pixel border, so it has to run before the bar's own colours
// are painted.
void draw_bar_frame(Frame& f, Rect bar) {
  f.fill({bar.x - 1, bar.y - 1, bar.w + 2, bar.h + 2}, kBarBorder);
}

}  // namespace

void Frame::fill(Rect r, std::uint32_t colour) {
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
  for (int y = y0; y < y1; ++y) {
    std::fill(px.begin() + static_cast<std::ptrdiff_t>(y) * width + x0,
              px.begin() + static_cast<std::ptrdiff_t>(y) * width + x1, colour);
  }
}

// Two columns are added to the exact share, so 50 percent of 300 gives 152, and the cap holds 100
// percent at 300. On a 160-pixel party strip 99 percent already fills the full width (158 + 2).
// Zero or less stays empty.
int health_fill_columns(int pct, int width) {
  if (pct <= 0) return 0;
  return std::min(width, pct * width / 100 + 2);
}

// One extra column here instead of two: 50 percent of 300 gives 151.
int resource_fill_columns(int pct, int width) {
  if (pct <= 0) return 0;
  return std::min(width, pct * width / 100 + 1);
}

// The centre pixel plus 30 on each side makes 61 x 61. With a pitch of 68, a gap of 7 pixels
// remains, so redrawing one slot leaves its neighbours alone.
Rect slot_area(int slot) {
  return {slot_center_x(slot) - kRingOuter, slot_center_y(slot) - kRingOuter, 2 * kRingOuter + 1,
          2 * kRingOuter + 1};
}

Rect bar_area(Rect bar) { return {bar.x - 1, bar.y - 1, bar.w + 2, bar.h + 2}; }

// Wider than the frames by 4 pixels on each side, because draw_party's panels stick out that far
// from the strips.
Rect party_area() { return {kPartyFrames.x - 4, kPartyFrames.y, kPartyFrames.w + 8, kPartyFrames.h}; }

void draw_background(Frame& f) { f.fill({0, 0, f.width, f.height}, kBackground); }

void draw_slot(Frame& f, const Game& g, int slot) {
  int cx = slot_center_x(slot), cy = slot_center_y(slot);
  Rect area = slot_area(slot);
  f.fill(area, g.ring_lit(slot) ? kGold : kBackground);
  // Covers up to 25 pixels from the centre, leaving the 5-pixel band from 26 to 30 in the ring's
  // colour. An unlit ring was filled with the background and so disappears.
  f.fill({cx - kRingInner + 1, cy - kRingInner + 1, 2 * kRingInner - 1, 2 * kRingInner - 1}, kBackground);
  f.fill({cx - kIconHalf - 1, cy - kIconHalf - 1, 2 * kIconHalf + 2, 2 * kIconHalf + 2}, kSlotFrame);
  // An unbound slot still shows its ring state but gets neither icon nor marker.
  if (!g.bound(slot)) {
    f.fill({cx - kIconHalf, cy - kIconHalf, 2 * kIconHalf, 2 * kIconHalf}, kEmptySlot);
    return;
  }
  bool ready = g.ready(slot);
  // Hues from 60 degrees on: orange and yellow grounds would read as the
  // corner marker.
  double hue = 60.0 + slot * 18.75;
  // Runs from -24 to 23, giving 48 pixels. The writes go straight into px, so each coordinate is
  // checked against the frame here.
  for (int dy = -kIconHalf; dy < kIconHalf; ++dy) {
    int y = cy + dy;
    if (y < 0 || y >= f.height) continue;
    for (int dx = -kIconHalf; dx < kIconHalf; ++dx) {
      int x = cx + dx;
      if (x < 0 || x >= f.width) continue;
      std::uint32_t c = icon_pixel(slot, hue, dx, dy, kIconHalf);
      f.px[static_cast<std::size_t>(y) * f.width + x] = ready ? c : grey_of(c);
    }
  }
  // Has to follow the icon, whose upper right corner it overlaps; it keeps its colour even when
  // the icon is grey.
  if (g.marker_shown(slot)) f.fill(marker_rect(slot), kMarker);
}

void draw_resource(Frame& f, const Game& g) {
  Rect b = kResourceBar;
  draw_bar_frame(f, b);
  f.fill(b, kResourceEmpty);
  f.fill({b.x, b.y, resource_fill_columns(g.resource(), b.w), b.h}, kResourceFill);
}

void draw_hp(Frame& f, const Game& g) {
  Rect b = kHpBar;
  draw_bar_frame(f, b);
  f.fill(b, kHealthEmpty);
  f.fill({b.x, b.y, health_fill_columns(g.player_hp(), b.w), b.h}, kHealthFill);
}

void draw_enemy(Frame& f, const Game& g) {
  Rect b = kEnemyBar;
  draw_bar_frame(f, b);
  f.fill(b, kEnemyEmpty);
  f.fill({b.x, b.y, health_fill_columns(g.enemy_pct(), b.w), b.h}, kEnemyFill);
}

// The bar is lit over its full width or dark; it shows no progress.
void draw_cast(Frame& f, const Game& g) {
  draw_bar_frame(f, kCastBar);
  f.fill(kCastBar, g.casting() ? kCastLit : kCastDark);
}

void draw_buffs(Frame& f, const Game& g) {
  Rect b = kBuffBar;
  f.fill(b, kPanel);
  int k = 0;
  for (int proc : g.buff_icons()) {
    int x0 = b.x + 2 + k * kBuffStep;
    // Ten icons fit: the tenth ends at 2 + 9 * 28 + 24 = 278 of 300, an eleventh would end at 306.
    // The rest of the list is dropped.
    if (x0 + kBuffIcon > b.x + b.w) break;
    int half = kBuffIcon / 2;
    for (int dy = -half; dy < half; ++dy) {
      for (int dx = -half; dx < half; ++dx) {
        int x = x0 + half + dx, y = b.y + 2 + half + dy;
        if (x < 0 || y < 0 || x >= f.width || y >= f.height) continue;
        // Shape and hue come from proc, not from the position k, so an icon looks the same when it
        // moves along the bar.
        f.px[static_cast<std::size_t>(y) * f.width + x] = icon_pixel(proc + 1, 40.0 + proc * 67.0, dx, dy, half);
      }
    }
    ++k;
  }
}

void draw_party(Frame& f, const Game& g) {
  f.fill(party_area(), kBackground);
  for (int m = 0; m < 3; ++m) {
    Rect s = party_strip(m);
    f.fill({s.x - 4, s.y - 3, s.w + 8, s.h + 6}, kPanel);
    f.fill(s, kHealthEmpty);
    f.fill({s.x, s.y, health_fill_columns(g.party_hp(m), s.w), s.h}, kHealthFill);
  }
}

void draw_all(Frame& f, const Game& g) {
  // Must come first, as it paints over the entire frame.
  draw_background(f);
  for (int i = 0; i < kSlotCount; ++i) draw_slot(f, g, i);
  draw_resource(f, g);
  draw_hp(f, g);
  draw_enemy(f, g);
  draw_cast(f, g);
  draw_buffs(f, g);
  draw_party(f, g);
}

// Relies on an earlier draw_all for everything outside the flagged parts. With no flag set it
// draws nothing and returns an empty list.
std::vector<Rect> draw_dirty(Frame& f, const Game& g, const Dirty& d) {
  std::vector<Rect> out;
  for (int i = 0; i < kSlotCount; ++i) {
    // Bit i stands for slot i: a value of 5 redraws slots 0 and 2.
    if (d.slots & (1u << i)) {
      draw_slot(f, g, i);
      out.push_back(slot_area(i));
    }
  }
  if (d.resource) {
    draw_resource(f, g);
    out.push_back(bar_area(kResourceBar));
  }
  if (d.hp) {
    draw_hp(f, g);
    out.push_back(bar_area(kHpBar));
  }
  if (d.enemy) {
    draw_enemy(f, g);
    out.push_back(bar_area(kEnemyBar));
  }
  if (d.cast) {
    draw_cast(f, g);
    out.push_back(bar_area(kCastBar));
  }
  if (d.buffs) {
    draw_buffs(f, g);
    // This bar has no border, so its own rectangle covers all that was drawn.
    out.push_back(kBuffBar);
  }
  if (d.party) {
    draw_party(f, g);
    out.push_back(party_area());
  }
  return out;
}

}  // namespace gamesim
