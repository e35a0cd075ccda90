/*
 * Takes a picture of the game window, draws calibration marks on it and saves it as a JPEG.
 * capture_window_picture runs the whole sequence: find the window, grab its pixels, convert them
 * to RGB, hand them to annotate_picture, then encode and write. Each step that fails ends the call
 * with a message in the result. The marks use window coordinates, so cropping comes last.
 */
#include "capture/screenshot.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>

#include "common/files.h"
#include "common/log.h"

namespace quillon {
namespace {

// The clamp comes before the cast, since converting an out-of-range double to an integer is
// undefined. Fractions are cut off: 98.9 becomes 98.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Each channel becomes v * keep + add[k] over the rectangle, cut to the picture.
void tint(RgbImage& p, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, double keep,
          const double add[3]) {
  // x1 and y1 are exclusive. Clipping here lets callers pass marks that overhang the picture, and
  // keeps the index below from going negative.
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, p.width);
  y1 = std::min<std::int64_t>(y1, p.height);
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) {
      std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 3;
      for (int k = 0; k < 3; ++k) px[k] = channel(px[k] * keep + add[k]);
    }
  }
}

// The sums are 64-bit so that large values cannot wrap. A region touching the right or bottom edge
// is refused: at width 1920, x = 1900 passes with w = 19 but not with w = 20.
bool strictly_inside(const Region& r, const RgbImage& p) {
  return std::uint64_t{r.x} + r.w < p.width && std::uint64_t{r.y} + r.h < p.height && r.h > 0;
}

// Names become part of a file name in TEMP: nothing that could leave the folder.
bool safe_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::optional<WindowHandle> find_game_window(ScreenConnection& screen) {
  // Titles are tried in their listed order and the first one that finds a window wins.
  for (const char* title : kGameWindowTitles) {
    if (auto w = screen.find_window(title)) return w;
  }
  return std::nullopt;
}

void annotate_picture(RgbImage& p, const PictureRequest& req) {
  if (req.slot_markers) {
    // The added values are a colour already multiplied by 1 - keep, which makes each tint a plain
    // blend. With keep 0.75, 50 stands for a grey of 200; the teal is (38, 166, 154) times 0.3.
    // Changing a keep factor means rescaling its colour too.
    static const double kLighten[3] = {50, 50, 50};
    static const double kTeal[3] = {11.4, 49.8, 46.2};
    for (const SlotCenter& s : *req.slot_markers) {
      // A zero coordinate marks a slot without a centre.
      if (s.x == 0 || s.y == 0 || s.x >= p.width || s.y >= p.height) continue;
      const std::int64_t x = s.x, y = s.y;
      tint(p, x - 15, y - 15, x + 16, y + 16, 0.75, kLighten);
      // Overlaps the upper right of the square just drawn, so those pixels are tinted twice and
      // the order affects their colour.
      tint(p, x + 10, y - 22, x + 23, y - 9, 0.7, kTeal);
    }
  }
  if (req.zone && strictly_inside(*req.zone, p)) {
    static const double kGold[3] = {76.5, 60, 15};
    const Region& z = *req.zone;
    tint(p, z.x, z.y, std::int64_t{z.x} + z.w, std::int64_t{z.y} + z.h, 0.7, kGold);
  }
  for (const Region& s : req.strips) {
    if (!strictly_inside(s, p)) continue;
    // The same teal as the corner marker, scaled by 0.45 to go with keep 0.55.
    static const double kStrip[3] = {17.1, 74.7, 69.3};
    tint(p, s.x, s.y, std::int64_t{s.x} + s.w, std::int64_t{s.y} + s.h, 0.55, kStrip);
  }
  if (req.crop) {
    const Region& c = *req.crop;
    // Unlike the marks, a crop may reach the picture's edge. One that does not fit is ignored and
    // the picture stays whole.
    if (std::uint64_t{c.x} + c.w <= p.width && std::uint64_t{c.y} + c.h <= p.height) {
      // Larger crops lose their right and bottom parts and are not scaled: 1000x300 becomes
      // 800x300.
      const std::uint32_t w = std::min<std::uint32_t>(c.w, 800), h = std::min<std::uint32_t>(c.h, 400);
      std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
      for (std::uint32_t r = 0; r < h; ++r) {
        // Source rows are still spaced by the old width, so p.width may change only after the
        // copy.
        const std::uint8_t* src = p.pixels.data() + (static_cast<std::size_t>(c.y + r) * p.width + c.x) * 3;
        std::copy(src, src + std::size_t{w} * 3, out.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * w * 3));
      }
      p.pixels = std::move(out);
      p.width = w;
      p.height = h;
    }
  }
}

PictureResult capture_window_picture(ScreenAccess& access, const std::string& temp_dir, const PictureRequest& req) {
  // Checked first, because the name goes into a path that is deleted a few lines on.
  if (!safe_name(req.name)) return {false, "Invalid picture name: " + req.name};
  const std::string path = temp_dir + "/orvex_calibrate_" + req.name + ".jpg";
  // Removes the entry itself, a link included; a failed capture then leaves no old picture behind.
  std::remove(path.c_str());

  auto connected = access.connect();
  // No screen to look at means no game window either.
  if (!connected) return {false, "Game window not found"};
  ScreenConnection& screen = **connected;

  auto window = find_game_window(screen);
  if (!window) return {false, "Game window not found"};
  auto rect_or_error = screen.window_rect(*window);
  if (!rect_or_error) return {false, "GetWindowRect: " + rect_or_error.message()};
  const ScreenRect rect = *rect_or_error;
  const std::int64_t width = std::int64_t{rect.right} - rect.left, height = std::int64_t{rect.bottom} - rect.top;
  if (width <= 0 || height <= 0) return {false, "Window has zero size"};

  std::vector<std::uint8_t> bgra;
  if (auto grabbed = screen.grab(rect, bgra); !grabbed) return {false, grabbed.message()};

  RgbImage picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // Grabbed pixels are four bytes in blue, green, red order; the fourth is dropped and the other
  // three are reversed.
  for (std::size_t i = 0, n = picture.pixels.size() / 3; i < n; ++i) {
    picture.pixels[i * 3] = bgra[i * 4 + 2];
    picture.pixels[i * 3 + 1] = bgra[i * 4 + 1];
    picture.pixels[i * 3 + 2] = bgra[i * 4];
  }
  annotate_picture(picture, req);

  // Encoded in memory and written through a fresh temporary: the folder may be
  // shared with other users, and a name opened directly could be a planted link.
  std::string jpeg;
  // The encoder delivers its output in pieces, so each call appends. The lambda captures nothing,
  // as it must convert to a C function pointer; the string arrives through `sink`.
  const auto append = [](void* sink, void* data, int size) {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  // The order matters: a crop of zero width or height is caught before encoding, and the file is
  // written only once `jpeg` is complete.
  if (picture.width == 0 || picture.height == 0 ||
      stbi_write_jpg_to_func(append, &jpeg, static_cast<int>(picture.width), static_cast<int>(picture.height), 3,
                             picture.pixels.data(), 90) == 0 ||
      !write_file_atomic(path, jpeg)) {
    return {false, "save jpeg: cannot write " + path};
  }
  console_line("[calibrate] Screenshot saved: " + path + " (" + std::to_string(width) + "x" + std::to_string(height) +
               ")");
  return {true, path};
}

}  // namespace quillon
