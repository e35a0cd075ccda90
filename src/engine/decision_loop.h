#pragma once
// The rotation's decision loop: each pass picks the first rule whose checks
// pass and hands its hotkey to the input sender through `pending_key`.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "capture/probes.h"
#include "common/clock.h"
#include "common/locks.h"
#include "engine/hero_data.h"
#include "state/app_state.h"
#include "state/calibration.h"
#include "state/game_state.h"
#include "state/game_window.h"
#include "state/rules.h"

namespace quillon {

// The shared records the loop works on.
struct DecisionShared {
  std::shared_ptr<InputSwitch> input_enabled;
  std::shared_ptr<std::atomic<bool>> mount_paused;
  std::shared_ptr<RwLocked<HeroSettings>> hero_settings;
  std::shared_ptr<std::atomic<bool>> cooldown_mode;
  std::shared_ptr<Locked<PixelConfig>> calibration;
  std::shared_ptr<Locked<LastPress>> last_press;
  std::shared_ptr<Locked<std::optional<std::string>>> pending_key;
  std::shared_ptr<RwLocked<GameState>> game_state;
  // When set, a change of a slot's committed state ends an evaluation's pause early.
  std::shared_ptr<Wakeup> slots_committed;
  // When set, nudged each time a key is handed over.
  std::shared_ptr<Wakeup> key_handed;
  // When set, the rotation holds while the game cannot take keys or its
  // picture is not current.
  std::shared_ptr<Locked<GameWindowView>> game_window;
  std::shared_ptr<PictureClock> picture_clock;

  static DecisionShared from(const AppState& st);
};

struct DecisionPass {
  enum class Kind { Off, MountPause, Held, AwaitingConfirmation, Evaluation };
  Kind kind = Kind::Off;
  std::optional<std::string> hold_reason;  // why a Held pass chose nothing
  std::optional<std::string> choice;
  std::vector<std::string> reasons;
  std::vector<std::string> log;  // debug-log lines written by this pass
  std::chrono::milliseconds pause{0};
};

class DecisionLoop {
 public:
  // `table` maps numeric ability ids for the After condition; the process-wide
  // table when null.
  DecisionLoop(DecisionShared shared, const Clock& clock,
               std::chrono::milliseconds global_cooldown = std::chrono::milliseconds(700),
               const NumericAbilityTable* table = nullptr);

  // One pass, without its closing pause (returned in `pause`).
  DecisionPass step();

  // How the thread waits after `pass`: its pause, cut short by a change of a
  // slot's committed state when the next evaluation could act on it (after an
  // evaluation, outside the global cooldown).
  void wait_after(const DecisionPass& pass, const std::stop_token& stop = {});

  // For the thread: step, then wait_after, until `stop` is requested.
  void run(const std::stop_token& stop = {});

  std::uint64_t evaluations() const { return evaluations_; }
  const std::array<std::uint8_t, 16>& gold_counters() const { return gold_counters_; }

 private:
  // The readings one evaluation works on, copied under the game-state read lock.
  struct Readings {
    std::array<SlotReading, 16> slots;
    std::array<std::optional<TimePoint>, 16> cooldown_started;
    std::vector<std::uint8_t> party;
    std::uint8_t focus = 0, focus_max = 0, target_health_pct = 0, player_health_pct = 0;
    std::map<std::string, TimePoint> last_cast;
  };

  void log(DecisionPass& pass, std::string line);
  std::optional<std::string> select(DecisionPass& pass, const RuleSet& rules, const Readings& r, TimePoint now);
  // Checks one rule; false with or without a reason recorded.
  bool passes(DecisionPass& pass, const PriorityRule& rule, const Readings& r, TimePoint now);
  bool condition_passes(DecisionPass& pass, const PriorityRule& rule, const ActiveCondition& c, const Readings& r,
                        TimePoint now);

  DecisionShared shared_;
  const Clock& clock_;
  std::chrono::milliseconds global_cooldown_;
  const NumericAbilityTable* table_;

  std::map<std::string, std::uint32_t> hotkey_map_;
  std::map<std::uint32_t, std::uint32_t> ability_slots_;
  std::map<std::string, std::uint32_t> pull_counts_;
  std::optional<TimePoint> gcd_deadline_;
  std::array<std::uint8_t, 16> gold_counters_{};
  std::uint64_t evaluations_ = 0;
  std::optional<std::string> hold_;  // the hold last logged while input was on
};

// An ability id in the one spelling both the Cooldowns page and the rules
// reduce to: a number through the numeric table, then lower case with "-" and
// " " as "_".
std::string comparable_ability_id(const std::string& id, const NumericAbilityTable& table);

// The active rule set, less the rules cooldown mode withholds (matched by
// comparable ids).
RuleSet working_rules(const HeroSettings& hs, bool cooldown_mode, const NumericAbilityTable& table);

// Notes a cast of the ability in `slot` (the moment it went from ready to not
// ready) in `last_cast`, under its ability id; a numeric id is translated
// through the numeric table, so rules naming either spelling find it.
void record_cast(GameState& game, const PixelConfig& cal, std::uint32_t slot, TimePoint when,
                 const NumericAbilityTable& table = numeric_ability_table());

// The after_frame hook that notes casts in GameState.last_cast.
std::function<void(GameState&, const FrameOutcome&, TimePoint)> cast_recorder(
    std::shared_ptr<Locked<PixelConfig>> calibration);

}  // namespace quillon
