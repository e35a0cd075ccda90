#include "net/update_manifest.h"

#include <sodium.h>

#include <cctype>

#include "common/json.h"

namespace quillon {
namespace {

bool is_hex_digest(const std::string& text) {
  if (text.size() != crypto_hash_sha256_BYTES * 2) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<UpdateManifest> refuse(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return std::nullopt;
}

}  // namespace

std::optional<UpdateManifest> read_update_manifest(std::string_view text, std::string* error) {
  std::string parse_error;
  auto doc = parse_json_strict(text, &parse_error);
  if (!doc) return refuse(error, parse_error);
  if (!doc->is_object()) return refuse(error, "not an object");
  UpdateManifest m;
  auto text_field = [&](const char* key, std::string& out) {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("version", m.version) || m.version.empty()) return refuse(error, "no version");
  if (!text_field("channel", m.channel)) return refuse(error, "no channel");
  if (!text_field("sha256", m.sha256) || !is_hex_digest(m.sha256)) return refuse(error, "no sha256 digest");
  for (char& c : m.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto size = doc->find("size");
  auto bytes = size == doc->end() ? std::nullopt : json_unsigned(*size);
  if (!bytes || *bytes == 0) return refuse(error, "no size");
  m.size = *bytes;
  return m;
}

Sha256Stream::Sha256Stream() : state_(std::make_unique<crypto_hash_sha256_state>()) {
  crypto_hash_sha256_init(state_.get());
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
  crypto_hash_sha256_update(state_.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256Stream::hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state_.get(), digest);
  char text[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(text, sizeof text, digest, sizeof digest);
  return text;
}

}  // namespace quillon
