// Any calibration regions over any small frame: the probes never read outside
// the frame, and the fast buff score matches the formula.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/support/naive_ncc.h"
#include "capture/buff_match.h"
#include "capture/probes.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Mostly small coordinates, sometimes huge ones.
  std::uint32_t coord() {
    const std::uint8_t b = byte();
    if (b == 0xFF) return 0xFFFFFFF0u + (byte() & 0x0F);
    return b;
  }
  quillon::Region region() { return {coord(), coord(), coord(), coord()}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  Reader r{data, size};
  CapturedFrame f;
  f.resize(1 + r.byte() % 96, 1 + r.byte() % 64);
  PixelConfig c;
  for (auto& s : c.slot_centers) s = {r.coord(), r.coord()};
  c.resource_bar = r.region();
  c.hp_bar = r.region();
  c.cast_bar = r.region();
  c.party_frames = r.region();
  c.enemy_hp_bar = r.region();
  Region bar = r.region();
  bar.w %= 128;
  bar.h %= 80;
  const std::uint32_t tw = 1 + r.byte() % 12, th = 1 + r.byte() % 12;
  for (auto& b : f.pixels) b = r.byte();

  Locked<PixelConfig> config(c);
  RwLocked<GameState> gs;
  CaptureState state;
  state.frame_count = 1;
  analyse_frame(state, f, gs, config, SteadyClock::now());

  std::vector<std::uint8_t> rgb(std::size_t{tw} * th * 3);
  for (auto& b : rgb) b = r.byte();
  const BuffTemplate t = make_buff_template("1", rgb.data(), tw, th);
  BuffScratch scratch;
  prepare_buff_bar(f, bar, scratch);
  const double fast = buff_score(f, bar, t, scratch);
  const double slow = quillon::testing::naive_buff_score(f, bar, t);
  // Near-flat patches make the formula itself noisy; compare where it is well defined.
  if (std::fabs(fast - slow) > 1e-6) std::abort();
  return 0;
}
