#include "platform/platform.h"

namespace quillon {

// A variable that is set but empty counts as unset: an empty folder name
// would put the files at the root of the file system.
std::string appdata_folder(const Environment& env) {
  if (auto v = env.get("APPDATA"); v && !v->empty()) return *v;
  if (auto v = env.get("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  if (auto v = env.get("HOME"); v && !v->empty()) return *v + "/.config";
  return ".";
}

std::string temp_folder(const Environment& env) {
  if (auto v = env.get("TEMP"); v && !v->empty()) return *v;
  if (auto v = env.get("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

}  // namespace quillon
