#include "platform/platform.h"

namespace quillon {

std::string appdata_folder(const Environment& env) {
  if (auto v = env.get("APPDATA")) return *v;
  if (auto v = env.get("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  if (auto v = env.get("HOME"); v && !v->empty()) return *v + "/.config";
  return ".";
}

std::string temp_folder(const Environment& env) {
  if (auto v = env.get("TEMP")) return *v;
  if (auto v = env.get("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

}  // namespace quillon
