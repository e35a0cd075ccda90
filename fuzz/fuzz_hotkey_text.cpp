// Hotkey texts and icon file names come from pages, shared configurations and
// folders on disk. A hotkey text either names one key (every down followed by
// its up, Shift wrapped around it) or sends nothing; a file name gives an
// entry with a non-empty id and a label, or none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/hero_data.h"
#include "engine/key_input.h"

namespace {

struct Keys : quillon::KeySender {
  std::vector<quillon::KeyEvent> events;
  void send(const quillon::KeyEvent& e) override { events.push_back(e); }
};
struct NoSleep : quillon::Sleeper {
  void sleep(std::chrono::milliseconds) override {}
};

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  Keys keys;
  NoSleep sleeper;
  quillon::press_hotkey(keys, sleeper, text);
  auto key = quillon::parse_hotkey(text);
  const std::size_t expected = !key ? 0 : key->shift ? 4 : 2;
  if (keys.events.size() != expected) fail("unexpected event count", text);
  if (key) {
    const auto& ev = keys.events;
    std::size_t k = key->shift ? 1 : 0;
    if (ev[k].key_up || !ev[k + 1].key_up || ev[k].vk != ev[k + 1].vk) fail("key not pressed then released", text);
    if (key->shift && (ev[0].vk != quillon::kVkLeftShift || ev[3].vk != quillon::kVkLeftShift || !ev[3].key_up)) {
      fail("shift not wrapped around the key", text);
    }
  }

  if (auto e = quillon::ability_entry(text, "relics", "Relic")) {
    if (e->id.empty()) fail("entry without an id", text);
    if (e->icon_path != "game-data/relics/" + text) fail("icon path does not name the file", text);
  }
  (void)quillon::ability_label(text);
  (void)quillon::normalised_ability_id(text);
  return 0;
}
