// Any text read as ui_settings.json: never crashes, and a record it accepts
// writes a file that reads back, cleanly, to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/ui_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = quillon::parse_ui_settings(text);
  if (!settings) return 0;

  const std::string first = quillon::serialize_ui_settings(*settings);
  // A written file never counts as damaged, so it is never kept aside again.
  if (!quillon::ui_settings_read_cleanly(first)) std::abort();
  auto again = quillon::parse_ui_settings(first);
  if (!again) std::abort();
  if (quillon::serialize_ui_settings(*again) != first) std::abort();
  return 0;
}
