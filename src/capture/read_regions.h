#pragma once
// Which pixels of the game window the analysis reads: capture takes only these.
#include <cstdint>
#include <vector>

#include "capture/probes.h"
#include "platform/screen.h"

namespace quillon {

// Every rectangle the probes and the buff matching read under `cfg`, cut to a
// window of w x h pixels, in window pixels; one lying inside another is left
// out. Reads of regions that are not probed (width 0, slots without a centre)
// are left out too.
std::vector<ScreenRect> read_areas(const ProbeConfig& cfg, std::uint32_t w, std::uint32_t h);

// The read areas merged where one larger rectangle costs less than taking
// two: what is asked of the screen.
std::vector<ScreenRect> read_regions(const ProbeConfig& cfg, std::uint32_t w, std::uint32_t h);

// Merges rectangles whose bounding box holds at most `slack` pixels more than
// the two of them; the result covers every pixel of the input.
std::vector<ScreenRect> merge_regions(std::vector<ScreenRect> rects, std::int64_t slack);

}  // namespace quillon
