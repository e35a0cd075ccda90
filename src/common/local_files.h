#pragma once
// Which files on disk pages may load: only those inside a few allowed folders.
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// The real path of `requested` when it names an existing regular file that,
// after resolving `.`, `..` and symbolic links, lies inside one of `roots`
// (empty roots are ignored); nothing otherwise.
std::optional<std::string> resolve_local_file(const std::string& requested, const std::vector<std::string>& roots);

}  // namespace quillon
