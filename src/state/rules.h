#pragma once
// Priority rules, their two JSON forms and the per-hero settings that hold them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillon {

enum class ConditionType : std::uint8_t {
  MyHP, EnemyHP, PartyHP, Delay, After, Buff, Boss, Interrupt, MobCount, InCombat,
  NotLastCast, CdRemaining, HasTarget, Resource
};
enum class ConditionOp : std::uint8_t { Below, Above, Active, NotActive, AnyBelow, AllAbove, NA };
enum class ResourceCondition : std::uint8_t { Above, Below, Ignore };

struct ActiveCondition {
  ConditionType ct = ConditionType::MyHP;
  ConditionOp op = ConditionOp::Below;
  std::uint32_t val = 0;
  std::uint32_t extra_id = 0;
  bool operator==(const ActiveCondition&) const = default;
};

struct PriorityRule {
  std::string ability_id;
  std::string hotkey;
  std::string target_mode;
  ResourceCondition condition = ResourceCondition::Ignore;
  std::uint8_t fury_threshold = 0;
  std::uint16_t delay_ms = 0;
  std::uint8_t hp_min = 0;
  std::uint8_t hp_max = 0;
  std::uint8_t enemy_hp_above = 0;
  std::uint32_t buff_stack_id = 0;
  std::uint8_t buff_stack_min = 0;
  std::string requires_after_ability;
  std::uint8_t requires_after_secs = 0;
  std::uint32_t max_per_pull = 0;
  std::uint32_t cooldown_ms = 0;
  std::uint32_t channel_ms = 0;
  std::vector<ActiveCondition> active_conditions;
  bool operator==(const PriorityRule&) const = default;
};

using RuleSet = std::vector<PriorityRule>;

struct HeroSettings {
  std::string hero;
  std::string mode = "Chill";
  RuleSet rules_chill;
  RuleSet rules_spend;
  std::vector<std::string> burst_sequence;
  std::vector<std::string> cooldown_abilities;
  std::vector<std::string> slot_abilities;
  std::array<std::uint32_t, 16> slot_ability_ids{};
};

std::string_view condition_type_name(ConditionType t);
std::string_view condition_op_name(ConditionOp op);
std::string_view resource_condition_name(ResourceCondition c);

// The most rules one set may hold. Every reading of a list refuses a longer
// one, so no entry (a save, a stored file, a service answer, a share) can
// bring in a set that would freeze the pages or the loop.
inline constexpr std::size_t kMaxRulesPerSet = 500;

// Reads a rule list in either element form. Any error rejects the whole list:
// returns false and sets `error` to a text naming the key, spelling or count.
bool read_rule_list(const Json& value, RuleSet& out, std::string& error);

// The same error with the rule it was found in, so that a user can be told which.
struct RuleListError {
  std::string message;
  std::optional<std::size_t> rule_index;  // none when the list itself is not a list
  std::string ability_id;                 // the failing rule's, when it names one
};
bool read_rule_list(const Json& value, RuleSet& out, RuleListError& error);
// The same from JSON text; a key given twice in the text is an error too.
bool read_rule_list_text(std::string_view text, RuleSet& out, std::string& error);

// JSON text that must be one array of strings (burst sequences); same error style.
bool read_string_list_text(std::string_view text, std::vector<std::string>& out, std::string& error);

// Compact JSON text: every rule an object with all 17 keys in declaration order.
std::string write_rule_list(const RuleSet& rules);
OrderedJson rule_to_json(const PriorityRule& rule);
OrderedJson rule_list_to_json(const RuleSet& rules);
// {"ability_id", "hotkey", "active_conditions": count}
OrderedJson rule_summary(const PriorityRule& rule);

HeroSettings default_hero_settings(std::string_view hero);

// `rules_spend` when the mode is exactly "Spend", else `rules_chill`.
const RuleSet& active_rule_set(const HeroSettings& hs);
RuleSet& active_rule_set(HeroSettings& hs);

// Copy of the active set without the cooldown-held abilities when cooldown mode is on.
RuleSet working_rules(const HeroSettings& hs, bool cooldown_mode);

}  // namespace quillon
