// The updater's readers of service answers: version texts, signatures and manifests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/update_manifest.h"
#include "net/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // One input serves as two texts, with an odd byte going to the second: 5 bytes split into 2 and
  // 3. The halves act as two versions, then as data and its signature.
  const std::size_t cut = size / 2;
  const std::string a(text.substr(0, cut));
  const std::string b(text.substr(cut));
  if (quillon::version_is_newer(a, a)) {
    std::fprintf(stderr, "a version is newer than itself: %s\n", a.c_str());
    std::abort();
  }
  (void)quillon::version_is_newer(a, b);
  static const std::string key(32, '\x11');
  if (quillon::signature_matches(a, b, key)) {
    std::fprintf(stderr, "random bytes passed as a signature\n");
    std::abort();
  }
  // Refusing is fine for any text; an accepted manifest needs a size, a version and 64 digest
  // characters, the hex form of SHA-256's 32 bytes.
  if (auto m = quillon::read_update_manifest(text)) {
    if (m->size == 0 || m->version.empty() || m->sha256.size() != 64) {
      std::fprintf(stderr, "a manifest without its fields was accepted\n");
      std::abort();
    }
  }
  return 0;
}
