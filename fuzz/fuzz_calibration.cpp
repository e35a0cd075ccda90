// Any text read as calibration.json: never crashes, and a record it accepts
// writes a file that reads back, cleanly, to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = quillon::parse_calibration(text);
  if (!config) return 0;

  const std::string first = quillon::serialize_calibration(*config);
  // A written file never counts as damaged, so it is never kept aside again.
  if (!quillon::calibration_reads_cleanly(first)) std::abort();
  auto again = quillon::parse_calibration(first);
  if (!again) std::abort();
  if (quillon::serialize_calibration(*again) != first) std::abort();
  if (again->slot_centers != config->slot_centers || again->hotkey_map != config->hotkey_map) std::abort();
  return 0;
}
