#include "state/rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillon {
namespace {

constexpr std::array<std::string_view, 14> kConditionTypeNames = {
    "MyHP", "EnemyHP", "PartyHP", "Delay", "After", "Buff", "Boss", "Interrupt", "MobCount", "InCombat",
    "NotLastCast", "CdRemaining", "HasTarget", "Resource"};
constexpr std::array<std::string_view, 7> kConditionOpNames = {
    "Below", "Above", "Active", "NotActive", "AnyBelow", "AllAbove", "NA"};
constexpr std::array<std::string_view, 3> kResourceConditionNames = {"Above", "Below", "Ignore"};

constexpr const char* kRuleShape = "struct Raw with 17 elements";
constexpr const char* kConditionShape = "struct ActiveCondition with 4 elements";

// `path` locates the value ("fury_threshold", "active_conditions[2].ct");
// the finished text is "{path}: {text}", or just the text at the rule level.
struct ReadError {
  std::string path;
  std::string text;

  std::string message() const { return path.empty() ? text : path + ": " + text; }
};

[[noreturn]] void fail(std::string text) { throw ReadError{{}, std::move(text)}; }

// Runs `read` and puts `segment` in front of the path of any error it raises.
template <class F>
void within(const std::string& segment, F&& read) {
  try {
    std::forward<F>(read)();
  } catch (ReadError& e) {
    if (e.path.empty()) {
      e.path = segment;
    } else {
      e.path = segment + (e.path.front() == '[' ? "" : ".") + e.path;
    }
    throw;
  }
}

std::string unexpected(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_float()) return "floating point `" + dump_json(v) + "`";
  if (v.is_number()) return "integer `" + dump_json(v) + "`";
  if (v.is_string()) return "string " + dump_json(v);
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return json_type_name(v);
}

[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  fail("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

[[noreturn]] void invalid_length(std::size_t n, std::string_view shape) {
  fail("invalid length " + std::to_string(n) + ", expected " + std::string(shape));
}

template <class T>
T read_uint(const Json& v) {
  static_assert(std::is_unsigned_v<T>);
  constexpr const char* name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : "u32";
  if (!v.is_number_integer()) invalid_type(v, name);
  auto u = json_unsigned(v);
  if (!u || *u > std::numeric_limits<T>::max()) {
    fail("invalid value: integer `" + dump_json(v) + "`, expected " + name);
  }
  return static_cast<T>(*u);
}

std::string read_string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

template <class E, std::size_t N>
E read_variant(const Json& v, const std::array<std::string_view, N>& names) {
  const std::string text = read_string(v);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  std::string msg = "unknown variant `" + text + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) msg += ", ";
    msg += "`" + std::string(names[i]) + "`";
  }
  fail(std::move(msg));
}

// Pages still send words other than the two that mean something; they all mean "no condition".
ResourceCondition read_resource_condition(const Json& v) {
  const std::string text = read_string(v);
  if (text == "Above") return ResourceCondition::Above;
  if (text == "Below") return ResourceCondition::Below;
  return ResourceCondition::Ignore;
}

// One record's fields in declaration order, shared by the object and the array form.
template <class T>
struct Field {
  const char* name;
  bool required;
  void (*read)(const Json&, T&);
};

template <class T, std::size_t N>
T read_record(const Json& v, const std::array<Field<T>, N>& fields, const char* struct_name, const char* shape,
              bool exact_length) {
  T out{};
  if (v.is_object()) {
    // Bad values are reported before missing keys, whatever order the keys came in.
    for (const Field<T>& f : fields) {
      auto it = v.find(f.name);
      if (it != v.end()) within(f.name, [&] { f.read(*it, out); });
    }
    for (const Field<T>& f : fields) {
      if (f.required && !v.contains(f.name)) fail(std::string("missing field `") + f.name + "`");
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() > N || (exact_length && v.size() != N)) invalid_length(v.size(), shape);
    for (std::size_t i = 0; i < N; ++i) {
      const Field<T>& f = fields[i];
      if (i < v.size()) {
        within(f.name, [&] { f.read(v[i], out); });
      } else if (f.required) {
        invalid_length(v.size(), shape);
      }
    }
    return out;
  }
  invalid_type(v, std::string("struct ") + struct_name);
}

const std::array<Field<ActiveCondition>, 4> kConditionFields = {{
    {"ct", true, [](const Json& v, ActiveCondition& c) { c.ct = read_variant<ConditionType>(v, kConditionTypeNames); }},
    {"op", true, [](const Json& v, ActiveCondition& c) { c.op = read_variant<ConditionOp>(v, kConditionOpNames); }},
    {"val", true, [](const Json& v, ActiveCondition& c) { c.val = read_uint<std::uint32_t>(v); }},
    {"extra_id", true, [](const Json& v, ActiveCondition& c) { c.extra_id = read_uint<std::uint32_t>(v); }},
}};

std::vector<ActiveCondition> read_conditions(const Json& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<ActiveCondition> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    within("[" + std::to_string(i) + "]", [&] {
      out.push_back(read_record(v[i], kConditionFields, "ActiveCondition", kConditionShape, true));
    });
  }
  return out;
}

using R = PriorityRule;
const std::array<Field<PriorityRule>, 17> kRuleFields = {{
    {"ability_id", true, [](const Json& v, R& r) { r.ability_id = read_string(v); }},
    {"hotkey", true, [](const Json& v, R& r) { r.hotkey = read_string(v); }},
    {"target_mode", false, [](const Json& v, R& r) { r.target_mode = read_string(v); }},
    {"condition", true, [](const Json& v, R& r) { r.condition = read_resource_condition(v); }},
    {"fury_threshold", true, [](const Json& v, R& r) { r.fury_threshold = read_uint<std::uint8_t>(v); }},
    {"delay_ms", false, [](const Json& v, R& r) { r.delay_ms = read_uint<std::uint16_t>(v); }},
    {"hp_min", false, [](const Json& v, R& r) { r.hp_min = read_uint<std::uint8_t>(v); }},
    {"hp_max", false, [](const Json& v, R& r) { r.hp_max = read_uint<std::uint8_t>(v); }},
    {"enemy_hp_above", false, [](const Json& v, R& r) { r.enemy_hp_above = read_uint<std::uint8_t>(v); }},
    {"buff_stack_id", false, [](const Json& v, R& r) { r.buff_stack_id = read_uint<std::uint32_t>(v); }},
    {"buff_stack_min", false, [](const Json& v, R& r) { r.buff_stack_min = read_uint<std::uint8_t>(v); }},
    {"requires_after_ability", false, [](const Json& v, R& r) { r.requires_after_ability = read_string(v); }},
    {"requires_after_secs", false, [](const Json& v, R& r) { r.requires_after_secs = read_uint<std::uint8_t>(v); }},
    {"max_per_pull", false, [](const Json& v, R& r) { r.max_per_pull = read_uint<std::uint32_t>(v); }},
    {"cooldown_ms", false, [](const Json& v, R& r) { r.cooldown_ms = read_uint<std::uint32_t>(v); }},
    {"channel_ms", false, [](const Json& v, R& r) { r.channel_ms = read_uint<std::uint32_t>(v); }},
    {"active_conditions", false, [](const Json& v, R& r) { r.active_conditions = read_conditions(v); }},
}};

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
  auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view{};
}

// An enum holding a number outside its spellings has no text form.
std::string checked_name(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("rule holds an enumeration value without a spelling");
  return std::string(name);
}

}  // namespace

std::string_view condition_type_name(ConditionType t) { return name_of(t, kConditionTypeNames); }
std::string_view condition_op_name(ConditionOp op) { return name_of(op, kConditionOpNames); }
std::string_view resource_condition_name(ResourceCondition c) { return name_of(c, kResourceConditionNames); }

bool read_rule_list(const Json& value, RuleSet& out, std::string& error) {
  RuleListError detail;
  if (read_rule_list(value, out, detail)) return true;
  error = detail.message;
  return false;
}

bool read_rule_list(const Json& value, RuleSet& out, RuleListError& error) {
  std::size_t index = 0;
  try {
    if (!value.is_array()) invalid_type(value, "a sequence");
    if (value.size() > kMaxRulesPerSet) {
      error.message = "a rule set can hold at most " + std::to_string(kMaxRulesPerSet) + " rules; this one has " +
                      std::to_string(value.size());
      error.rule_index.reset();
      error.ability_id.clear();
      return false;
    }
    RuleSet rules;
    rules.reserve(value.size());
    for (; index < value.size(); ++index) {
      rules.push_back(read_record(value[index], kRuleFields, "Raw", kRuleShape, false));
    }
    out = std::move(rules);
    return true;
  } catch (const ReadError& e) {
    error.message = e.message();
    error.rule_index = value.is_array() ? std::optional<std::size_t>(index) : std::nullopt;
    error.ability_id.clear();
    if (error.rule_index && value[index].is_object()) {
      auto it = value[index].find("ability_id");
      if (it != value[index].end() && it->is_string()) error.ability_id = it->get<std::string>();
    } else if (error.rule_index && value[index].is_array() && !value[index].empty() && value[index][0].is_string()) {
      error.ability_id = value[index][0].get<std::string>();
    }
    return false;
  }
}

bool read_rule_list_text(std::string_view text, RuleSet& out, std::string& error) {
  auto value = parse_json_strict(text, &error);
  if (!value) return false;
  return read_rule_list(*value, out, error);
}

bool read_string_list_text(std::string_view text, std::vector<std::string>& out, std::string& error) {
  auto value = parse_json_strict(text, &error);
  if (!value) return false;
  try {
    if (!value->is_array()) invalid_type(*value, "a sequence");
    std::vector<std::string> list;
    list.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
      within("[" + std::to_string(i) + "]", [&] { list.push_back(read_string((*value)[i])); });
    }
    out = std::move(list);
    return true;
  } catch (const ReadError& e) {
    error = e.message();
    return false;
  }
}

OrderedJson rule_to_json(const PriorityRule& r) {
  OrderedJson conditions = OrderedJson::array();
  for (const ActiveCondition& c : r.active_conditions) {
    OrderedJson o = OrderedJson::object();
    o["ct"] = checked_name(condition_type_name(c.ct));
    o["op"] = checked_name(condition_op_name(c.op));
    o["val"] = c.val;
    o["extra_id"] = c.extra_id;
    conditions.push_back(std::move(o));
  }
  OrderedJson o = OrderedJson::object();
  o["ability_id"] = r.ability_id;
  o["hotkey"] = r.hotkey;
  o["target_mode"] = r.target_mode;
  o["condition"] = checked_name(resource_condition_name(r.condition));
  o["fury_threshold"] = r.fury_threshold;
  o["delay_ms"] = r.delay_ms;
  o["hp_min"] = r.hp_min;
  o["hp_max"] = r.hp_max;
  o["enemy_hp_above"] = r.enemy_hp_above;
  o["buff_stack_id"] = r.buff_stack_id;
  o["buff_stack_min"] = r.buff_stack_min;
  o["requires_after_ability"] = r.requires_after_ability;
  o["requires_after_secs"] = r.requires_after_secs;
  o["max_per_pull"] = r.max_per_pull;
  o["cooldown_ms"] = r.cooldown_ms;
  o["channel_ms"] = r.channel_ms;
  o["active_conditions"] = std::move(conditions);
  return o;
}

OrderedJson rule_list_to_json(const RuleSet& rules) {
  OrderedJson list = OrderedJson::array();
  for (const PriorityRule& r : rules) list.push_back(rule_to_json(r));
  return list;
}

std::string write_rule_list(const RuleSet& rules) {
  try {
    return dump_json(rule_list_to_json(rules));
  } catch (const std::exception&) {
    return "[]";
  }
}

OrderedJson rule_summary(const PriorityRule& rule) {
  OrderedJson o = OrderedJson::object();
  o["ability_id"] = rule.ability_id;
  o["hotkey"] = rule.hotkey;
  o["active_conditions"] = rule.active_conditions.size();
  return o;
}

HeroSettings default_hero_settings(std::string_view hero) {
  std::string lower(hero);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  HeroSettings hs;
  if (lower == "tariq") {
    hs.hero = "Tariq";
  } else if (lower == "elarion") {
    hs.hero = "Elarion";
  } else {
    hs.hero = std::string(hero);
  }
  hs.mode = "Chill";
  return hs;
}

const RuleSet& active_rule_set(const HeroSettings& hs) {
  return hs.mode == "Spend" ? hs.rules_spend : hs.rules_chill;
}

RuleSet& active_rule_set(HeroSettings& hs) { return hs.mode == "Spend" ? hs.rules_spend : hs.rules_chill; }

RuleSet working_rules(const HeroSettings& hs, bool cooldown_mode) {
  RuleSet rules = active_rule_set(hs);
  if (cooldown_mode) {
    const auto& held = hs.cooldown_abilities;
    std::erase_if(rules, [&](const PriorityRule& r) {
      return std::find(held.begin(), held.end(), r.ability_id) != held.end();
    });
  }
  return rules;
}

}  // namespace quillon
