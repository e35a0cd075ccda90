/*
 * Reads the update channel from a small JSON file and builds the version label that goes with it.
 */
#include "net/update_channel.h"

#include "common/files.h"
#include "common/json.h"

namespace quillon {

std::string read_update_channel(const std::string& data_dir) {
  auto doc = read_json_file(data_dir + "/channel_mode.json");
  if (!doc || !doc->is_object()) return "stable";
  auto it = doc->find("channel");
  if (it == doc->end() || !it->is_string()) return "stable";
  // An unknown name is passed on unchanged, so a caller that puts it in a URL must escape it.
  return it->get<std::string>();
}

std::string update_label(const std::string& channel) {
  if (channel == "canary") return std::string("canary-") + kVersionText;
  if (channel == "debug") return std::string("debug-") + kVersionText;
  return std::string("beta-") + kVersionText;
}

}  // namespace quillon
