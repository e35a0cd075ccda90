#pragma once
// Pixel probes: turn one frame into the readings published in GameState.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/buff_match.h"
#include "capture/frame.h"
#include "common/clock.h"
#include "common/locks.h"
#include "state/calibration.h"
#include "state/game_state.h"

namespace quillon {

// The parts of the calibration record the per-frame probes read. Copied every
// frame, so it holds no heap memory.
struct ProbeConfig {
  std::array<SlotCenter, 16> slot_centers{};
  double sat_threshold = 25.0;
  double center_ratio = 0.35;
  Region resource_bar{}, hp_bar{}, cast_bar{}, party_frames{}, enemy_hp_bar{};
  Region buff_bar{};  // read on every 30th frame only
  bool operator==(const ProbeConfig&) const = default;
};
ProbeConfig probe_config(const PixelConfig& c);

// Memory of the analysis, owned by the capture thread.
struct CaptureState {
  std::vector<BuffTemplate> templates;
  std::array<bool, 16> committed_ready{};
  std::array<std::uint8_t, 16> change_count{};
  std::array<std::uint8_t, 16> gold_hold{};
  std::uint8_t last_player_hp = 100;
  bool hp_rise_pending = false;  // the previous frame's large rise was held back
  std::uint64_t frame_count = 0;

  std::string icon_folder;          // "{APPDATA}/quillon/game-data/heroes"
  bool debug_buff_snapshot = false;  // QUILLON_DEBUG_BUFF_BAR=1
  std::string snapshot_path = "debug_buff_bar.bmp";
  BuffScratch buff_scratch;
};

// What one analysed frame changed in the debounced slot states: bit i set when
// slot i was committed this frame.
struct FrameOutcome {
  std::uint16_t became_ready = 0;
  std::uint16_t became_not_ready = 0;  // cooldown_started[i] was set to `now`
};

// Writes every reading of one frame into `gs`. The caller has already counted
// the frame in state.frame_count. `pixel_config` is locked only to copy it.
FrameOutcome analyse_frame_locked(CaptureState& state, const CapturedFrame& frame, GameState& gs,
                                  Locked<PixelConfig>& pixel_config, TimePoint now);

// Takes the GameState write lock for the whole analysis, then the calibration.
FrameOutcome analyse_frame(CaptureState& state, const CapturedFrame& frame, RwLocked<GameState>& game_state,
                           Locked<PixelConfig>& pixel_config, TimePoint now);

// Share of columns, 0..100, up to the last one holding a blue health pixel.
std::uint8_t bar_fill_percent(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                              std::uint32_t h);

}  // namespace quillon
