#pragma once
// The upload that follows every settings save.
#include <optional>
#include <string>

#include "state/rules.h"
#include "state/service_settings.h"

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

// The name check that comes before the upload, with its log line: the refusal
// text when a ticket is held and the name (absent meaning the built-in one) is
// the built-in configuration's. Makes no request.
std::optional<std::string> saved_config_refusal(const std::string& ticket, const std::optional<std::string>& name);

// Sends the configuration to the service; network trouble is logged and never
// fails the save. Without a ticket nothing is sent. Takes no lock.
void upload_saved_config(const ServiceSettings& service, const std::string& ticket, const SavedConfig& config);

// `Some("name")` / `None`, the way the save line shows an optional name.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace quillon
