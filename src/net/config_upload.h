#pragma once
// The upload that follows every settings save.
#include <cstddef>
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

// Longest configuration name the service keeps, in bytes.
inline constexpr std::size_t kConfigNameMaxBytes = 64;

// Why a name cannot be uploaded, in the words the save dialog shows, or
// nothing. With a ticket the built-in name is refused too (absent meaning the
// built-in one). Logs the check; makes no request.
std::optional<std::string> saved_config_refusal(const std::string& ticket, const std::optional<std::string>& name);

// What became of the upload after a save, for the save dialog.
struct UploadOutcome {
  // "not_sent" (no ticket), "refused" (by this program or the service),
  // "offline" (no answer), "uploaded", "published".
  std::string status;
  std::string message;  // plain words; empty when uploaded or published
};

// Sends the configuration to the service unless `refusal` is set. Without a
// ticket nothing is sent. Never throws; takes no lock.
UploadOutcome upload_saved_config(const ServiceSettings& service, const std::string& ticket, const SavedConfig& config,
                                  const std::optional<std::string>& refusal);

// `Some("name")` / `None`, the way the save line shows an optional name.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace quillon
