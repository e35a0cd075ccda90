#pragma once
#include <string_view>

namespace quillon {

// Ed25519 check of a detached 64-byte signature over `message` with a raw
// 32-byte public key. Anything of another length fails, and so does a
// signature whose scalar is not reduced (the same signature written twice).
bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view public_key);

}  // namespace quillon
