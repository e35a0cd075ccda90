#include <sodium.h>

#include "net/ed25519.h"

namespace quillon {

bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key) {
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  static const bool ready = sodium_init() >= 0;
  // libsodium refuses a signature whose scalar is not reduced, and takes a
  // message of any size (a launcher of many megabytes).
  return ready && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                              reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                              reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

}  // namespace quillon
