/*
 * Finds embedded bytes by exact path in a table ended by a null path, returning an uncopied view.
 */
#include "common/embedded.h"

namespace quillon {

std::optional<std::string_view> find_embedded(const EmbeddedFile* table, std::string_view path) {
  for (const EmbeddedFile* e = table; e->path != nullptr; ++e) {
    if (path == e->path) return std::string_view(reinterpret_cast<const char*>(e->data), e->size);
  }
  return std::nullopt;
}

}  // namespace quillon
