#pragma once
// libgcrypt must be initialised once, before its first use, from any thread.
namespace quillon {

// True when the library is ready (it always is after the first success).
bool gcrypt_ready();

}  // namespace quillon
