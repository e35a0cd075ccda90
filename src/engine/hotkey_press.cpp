#include "engine/hotkey_press.h"

#include "common/stop_wait.h"

namespace quillon {

using std::chrono::milliseconds;

void RealSleeper::sleep(milliseconds d) { sleep_unless_stopped(stop_, d); }

std::optional<HotkeyKey> parse_hotkey(std::string_view text) {
  HotkeyKey key;
  if (text.size() >= 2) {
    if (text.substr(0, 2) != "s-") return std::nullopt;
    key.shift = true;
    text.remove_prefix(2);
  }
  if (text.size() != 1) return std::nullopt;
  const char c = text[0];
  if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  key.vk = static_cast<std::uint16_t>(c);
  return key;
}

void press_hotkey(KeySender& keys, Sleeper& sleeper, std::string_view text) {
  auto key = parse_hotkey(text);
  if (!key) return;
  if (key->shift) {
    keys.send({kVkLeftShift, kScanLeftShift, false});
    sleeper.sleep(milliseconds(30));
  }
  keys.send({key->vk, 0, false});
  sleeper.sleep(milliseconds(50));
  keys.send({key->vk, 0, true});
  sleeper.sleep(milliseconds(10));
  if (key->shift) keys.send({kVkLeftShift, kScanLeftShift, true});
}

}  // namespace quillon
