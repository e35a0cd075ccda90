#pragma once
// Files compiled into the executables (see cmake/embed.cmake).
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillon {

struct EmbeddedFile {
  const char* path;  // relative to the embedded folder, forward slashes; nullptr ends a table
  const unsigned char* data;
  std::size_t size;
};

// The pages under ui/.
const EmbeddedFile* ui_assets();
// The sample game data set under game-data/.
const EmbeddedFile* game_data_files();
// The shipped per-hero default rule files under configs/.
const EmbeddedFile* shipped_config_files();

std::optional<std::string_view> find_embedded(const EmbeddedFile* table, std::string_view path);

}  // namespace quillon
