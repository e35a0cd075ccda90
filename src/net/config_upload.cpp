#include "net/config_upload.h"

#include <algorithm>
#include <cctype>

#include "common/log.h"

namespace quillon {
namespace {

bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\")";
}

std::optional<std::string> upload_saved_config(const std::string& ticket, const SavedConfig& config) {
  log_line("[save_settings] ticket_len=" + std::to_string(ticket.size()) + " name=" + debug_optional_text(config.name));
  if (ticket.empty()) return std::nullopt;
  const std::string name = config.name.value_or(kBuiltinConfigName);
  if (equals_ignoring_ascii_case(name, kBuiltinConfigName)) return std::string(kBuiltinConfigRefusal);
  // No service client in this build yet: the save stays local.
  console_line("[save_settings] server POST failed: no configuration service client in this build");
  return std::nullopt;
}

}  // namespace quillon
