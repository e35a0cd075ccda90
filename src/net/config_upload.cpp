#include "net/config_upload.h"

#include <algorithm>
#include <cctype>

#include "common/log.h"
#include "net/http_client.h"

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

std::optional<std::string> saved_config_refusal(const std::string& ticket, const std::optional<std::string>& name) {
  log_line("[save_settings] ticket_len=" + std::to_string(ticket.size()) + " name=" + debug_optional_text(name));
  if (ticket.empty()) return std::nullopt;
  if (equals_ignoring_ascii_case(name.value_or(kBuiltinConfigName), kBuiltinConfigName)) {
    return std::string(kBuiltinConfigRefusal);
  }
  return std::nullopt;
}

void upload_saved_config(const ServiceSettings& service, const std::string& ticket, const SavedConfig& config) {
  if (ticket.empty()) return;
  const std::string name = config.name.value_or(kBuiltinConfigName);
  // The caller checked the name first; a refused one is never sent.
  if (equals_ignoring_ascii_case(name, kBuiltinConfigName)) return;

  OrderedJson body = OrderedJson::object();
  body["hero"] = config.hero;
  body["name"] = name;
  body["rules_chill"] = rule_list_to_json(config.rules_chill);
  body["rules_spend"] = rule_list_to_json(config.rules_spend);
  body["is_public"] = config.is_public.value_or(false) ? 1 : 0;
  HttpRequest request{"POST", service.base_url + "/v1/configs", {{"X-Ticket", ticket}}, dump_json(body)};
  Result<HttpResponse> result = http_send(request, service.timeouts);
  if (!result.ok()) {
    console_line("[save_settings] server POST failed: " + result.message());
    return;
  }
  const std::string status = std::to_string(result->status);
  console_line("[save_settings] server returned " + status);
  if (result->status != 200 && result->status != 201) {
    console_line("[save_settings] server rejected save: status=" + status);
  }
}

}  // namespace quillon
