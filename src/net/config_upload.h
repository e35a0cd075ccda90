#pragma once
// The upload that follows every settings save.
#include <optional>
#include <string>

#include "engine/rules.h"
#include "net/service_settings.h"

namespace quillon {

inline constexpr const char* kBuiltinConfigName = "quillon";
inline constexpr const char* kBuiltinConfigRefusal = "Cannot save over the quillon config. Choose a different name.";

struct SavedConfig {
  std::optional<std::string> name;
  std::optional<bool> is_public;
  std::string hero;
  RuleSet rules_chill;
  RuleSet rules_spend;
};

// Returns the refusal text when the name is the built-in configuration's;
// network trouble never fails the save. Without a ticket nothing is sent.
std::optional<std::string> upload_saved_config(const ServiceSettings& service, const std::string& ticket,
                                               const SavedConfig& config);

// `Some("name")` / `None`, the way the save line shows an optional name.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace quillon
