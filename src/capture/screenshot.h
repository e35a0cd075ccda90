#pragma once
// Still pictures of the game window, optionally annotated, saved as JPEG.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "capture/buff_match.h"
#include "platform/screen.h"
#include "state/calibration.h"

namespace quillon {

struct PictureRequest {
  std::optional<std::array<SlotCenter, 16>> slot_markers;
  std::optional<Region> zone;
  std::optional<Region> crop;
  std::vector<Region> strips;
  std::string name;
};

// Paints the markers, zone and strips and applies the crop, in place.
void annotate_picture(RgbImage& picture, const PictureRequest& request);

struct PictureResult {
  bool ok = false;
  std::string text;  // the file path, or the error text
};

// "{temp_dir}/orvex_calibrate_{name}.jpg" from the game window on the screen.
PictureResult capture_window_picture(ScreenAccess& screen, const std::string& temp_dir, const PictureRequest& request);

// Titles the game's main window goes by, in the order they are tried.
inline const std::array<const char*, 4> kGameWindowTitles = {"fellowship  ", "Fellowship  ", "Fellowship",
                                                             "fellowship"};
std::optional<WindowHandle> find_game_window(ScreenConnection& screen);

}  // namespace quillon
