/*
 * Parses an update manifest field by field, stopping at the first bad one, and computes SHA-256
 * digests piece by piece. Both give the digest as lower-case hex, so the updater can compare the
 * two as plain strings. The manifest reader does not check a signature; its caller must do that
 * first.
 */
#include "net/update_manifest.h"

#include <gcrypt.h>

#include <cctype>

#include "common/json.h"
#include "net/gcrypt_init.h"

namespace quillon {
namespace {

bool is_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Lets a failing check set the reason and return nothing in one statement; `error` may be null.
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
  // Zero is refused too, since the updater divides by this size to get its percentage.
  if (!bytes || *bytes == 0) return refuse(error, "no size");
  m.size = *bytes;
  return m;
}

struct Sha256Stream::Digest {
  gcry_md_hd_t handle = nullptr;
  ~Digest() { gcry_md_close(handle); }
};

Sha256Stream::Sha256Stream() : digest_(std::make_unique<Digest>()) {
  // Without a handle (the library failed to start) nothing is added and the
  // digest is empty, which matches no manifest.
  if (gcrypt_ready()) gcry_md_open(&digest_->handle, GCRY_MD_SHA256, 0);
}

// Defined here because unique_ptr needs the complete Digest type to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
  if (digest_->handle != nullptr) gcry_md_write(digest_->handle, bytes.data(), bytes.size());
}

std::string Sha256Stream::hex() {
  if (digest_->handle == nullptr) return {};
  // Reading finalises the digest, so nothing may be added after this.
  const unsigned char* digest = gcry_md_read(digest_->handle, GCRY_MD_SHA256);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < 32; ++i) {
    // The high half comes first: 0x3f gives "3f".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace quillon
