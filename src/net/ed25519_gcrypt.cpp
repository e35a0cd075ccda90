#include "net/ed25519.h"

#include <gcrypt.h>

#include <array>
#include <cstdint>

#include "net/gcrypt_init.h"

namespace quillon {
namespace {

struct Sexp {
  gcry_sexp_t p = nullptr;
  ~Sexp() { gcry_sexp_release(p); }
};

// The group order L, little-endian as the scalar is stored.
constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool scalar_is_reduced(std::string_view s) {
  for (std::size_t i = kOrder.size(); i-- > 0;) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b != kOrder[i]) return b < kOrder[i];
  }
  return false;
}

}  // namespace

// libgcrypt's S-expressions hold at most 64 KiB of data and abort the process
// beyond it; longer messages are refused instead.
constexpr std::size_t kLongestMessage = 65000;

bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key) {
  if (signature.size() != 64 || public_key.size() != 32 || message.size() > kLongestMessage) return false;
  if (!scalar_is_reduced(signature.substr(32)) || !gcrypt_ready()) return false;
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(public_key.size()), public_key.data()) != 0 ||
      gcry_sexp_build(&sig.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0 ||
      gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.p, data.p, key.p) == 0;
}

}  // namespace quillon
