#pragma once
// Buff icons: templates read from the icon folder, found in the buff bar by
// normalised cross-correlation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "state/calibration.h"
#include "state/game_state.h"

namespace quillon {

struct BuffTemplate {
  std::string id_text;
  std::vector<double> samples;       // r, g, b per pixel, each byte / 255
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;   // the same pixels as bytes, for the integer scoring
  std::int64_t byte_sum = 0;         // sum of all bytes
  std::int64_t spread = 0;           // n * sum(b^2) - sum(b)^2; 0 for a flat icon
};

// Builds a template from packed 8-bit RGB pixels.
BuffTemplate make_buff_template(std::string id_text, const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h);

struct BuffSpectra;

// Buffers reused from one scoring pass to the next.
struct BuffScratch {
  // The bar's and the templates' spectra for the correlation by FFT.
  std::shared_ptr<BuffSpectra> spectra;
  std::vector<std::uint8_t> rgb;      // in-frame part of the bar, packed r, g, b
  std::vector<std::int64_t> sum;      // integral image of r + g + b
  std::vector<std::int64_t> sum_sq;   // integral image of r^2 + g^2 + b^2
  std::uint32_t cols = 0, rows = 0;   // size of the in-frame part
};

// Prepares `scratch` for scoring templates against `bar` of this frame.
void prepare_buff_bar(const CapturedFrame& frame, const Region& bar, BuffScratch& scratch);

// Best correlation, at least 0, of the template over every placement in `bar`.
// `scratch` must have been prepared for the same frame and bar.
double buff_score(const CapturedFrame& frame, const Region& bar, const BuffTemplate& t, const BuffScratch& scratch);

// Pixels of the bar in the 54-byte-header, bottom-up, 32-bit bitmap layout;
// pixels outside the frame are opaque black.
std::string buff_bar_bitmap(const CapturedFrame& frame, const Region& bar);

struct CaptureState;

// Loads a template for every tracked id that lacks one, with its log lines.
void load_buff_templates(CaptureState& state, const std::vector<std::string>& tracked);

// Scores every loaded template and records its BuffState in gs.buffs.
void match_buffs(CaptureState& state, const CapturedFrame& frame, GameState& gs, const Region& bar);

// The every-30th-frame step: snapshot (when enabled), loading and matching.
void buff_step(CaptureState& state, const CapturedFrame& frame, GameState& gs, const PixelConfig& config);

// Decodes a PNG, JPEG or other picture into packed 8-bit RGB.
struct RgbImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};
std::optional<RgbImage> decode_image_rgb(const std::string& path);
// Same, keeping four bytes a pixel in blue, green, red, alpha order.
std::optional<CapturedFrame> decode_image_bgra(const std::string& path);

}  // namespace quillon
