/*
 * Checks a configuration's name and sends the configuration to the service after a save, turning
 * each result into a status and a sentence for the save dialog. The answer of saved_config_refusal
 * is handed to upload_saved_config, which sends nothing when it is set. Without a ticket the name
 * is not judged and no request is made.
 */
#include "net/config_upload.h"

#include <algorithm>
#include <cctype>

#include "common/log.h"
#include "net/http_client.h"

namespace quillon {
namespace {

bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
  // The sizes are compared first because this form of std::equal reads as many characters from `b`
  // as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The trailing space joins this to the reason that follows it.
constexpr const char* kKeptLocally = "Saved on this computer only. ";

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  // Escaping keeps a name with line breaks on one log line: a"b comes out as Some("a\"b").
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
  // An absent name becomes the built-in one and is refused with it. So is "Quillon", since case is
  // ignored.
  const std::string text = name.value_or(kBuiltinConfigName);
  if (equals_ignoring_ascii_case(text, kBuiltinConfigName)) return std::string(kBuiltinConfigRefusal);
  // An empty name is caught here too, as the search then finds nothing.
  if (text.find_first_not_of(" \t") == std::string::npos) return std::string("Give the configuration a name.");
  // Bytes count, not letters: 64 plain letters pass, while 33 two-byte letters make 66 and do not.
  if (text.size() > kConfigNameMaxBytes) {
    return std::string("The name is too long: at most 64 characters, fewer with accented letters.");
  }
  // Without the cast, bytes from 0x80 up, as in accented UTF-8 letters, would be negative where
  // char is signed and pass for control characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::string("A name cannot hold line breaks or control characters.");
  }
  return std::nullopt;
}

UploadOutcome upload_saved_config(const ServiceSettings& service, const std::string& ticket, const SavedConfig& config,
                                  const std::optional<std::string>& refusal) {
  // Tested before the refusal, so without a ticket the outcome is "not_sent" even if a refusal is
  // given.
  if (ticket.empty()) return {"not_sent", ""};
  if (refusal) return {"refused", std::string(kKeptLocally) + *refusal};
  const bool is_public = config.is_public.value_or(false);

  OrderedJson body = OrderedJson::object();
  body["hero"] = config.hero;
  body["name"] = config.name.value_or(kBuiltinConfigName);
  body["rules_chill"] = rule_list_to_json(config.rules_chill);
  body["rules_spend"] = rule_list_to_json(config.rules_spend);
  body["is_public"] = is_public ? 1 : 0;
  HttpRequest request{"POST", service.base_url + "/v1/configs", {{"X-Ticket", ticket}}, dump_json(body)};
  Result<HttpResponse> result = http_send(request, service.timeouts);
  if (!result.ok()) {
    console_line("[save_settings] server POST failed: " + result.message());
    // Refused means the service did answer, with its status in the error code; the other kinds are
    // reported as offline.
    if (result.kind() == ErrorKind::Refused) {
      return {"refused", std::string(kKeptLocally) + "The configuration service refused it (status " +
                             std::to_string(result.error().code) + ")."};
    }
    return {"offline", std::string(kKeptLocally) + "The configuration service could not be reached."};
  }
  const std::string status = std::to_string(result->status);
  console_line("[save_settings] server returned " + status);
  if (result->status == 200 || result->status == 201) return {is_public ? "published" : "uploaded", ""};

  // Any other success status is not the answer of a save that was kept.
  console_line("[save_settings] server rejected save: status=" + status);
  return {"refused", std::string(kKeptLocally) + "The configuration service did not keep it (status " + status + ")."};
}

}  // namespace quillon
