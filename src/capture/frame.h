#pragma once
// One cropped picture of the game window, 4 bytes a pixel: blue, green, red, alpha.
#include <cstdint>
#include <vector>

namespace quillon {

struct CapturedFrame {
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no gap between rows
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // always width * 4

  // Keeps the buffer when the size is unchanged, so a capture loop reusing one
  // frame allocates only when the window changes size.
  void resize(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    stride = w * 4;
    pixels.resize(static_cast<std::size_t>(stride) * h);
  }
};

}  // namespace quillon
