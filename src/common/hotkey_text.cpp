/*
 * Translates between hotkey text such as "c-a-F5" and a Hotkey holding modifiers, device and
 * virtual-key code. Parsing strips the modifier prefixes and hands the rest to key_named; writing
 * gets the name from name_of and puts the prefixes back in the same order. Both directions use the
 * same ranges and the same kNamed table, so a change to one must be matched in the other.
 */
#include "common/hotkey_text.h"

namespace quillon {
namespace {

using Device = Hotkey::Device;

// The code alone does not identify a key: Enter and NumEnter are both 0x0D and differ only in
// `extended`. Lookups by code must compare the code, the flag and the device.
struct Named {
  std::string_view name;
  std::uint16_t vk;
  bool extended;
  Device device;
};

// The keys with a name of their own; digits, letters, F1..F24 and Num0..Num9
// are ranges, handled apart.
constexpr Named kNamed[] = {
    {"Space", 0x20, false, Device::Keyboard},
    {"-", 0xBD, false, Device::Keyboard},
    {"=", 0xBB, false, Device::Keyboard},
    {"[", 0xDB, false, Device::Keyboard},
    {"]", 0xDD, false, Device::Keyboard},
    {"\\", 0xDC, false, Device::Keyboard},
    {";", 0xBA, false, Device::Keyboard},
    {"'", 0xDE, false, Device::Keyboard},
    {",", 0xBC, false, Device::Keyboard},
    {".", 0xBE, false, Device::Keyboard},
    {"/", 0xBF, false, Device::Keyboard},
    {"`", 0xC0, false, Device::Keyboard},
    {"NumAdd", 0x6B, false, Device::Keyboard},
    {"NumSub", 0x6D, false, Device::Keyboard},
    {"NumMul", 0x6A, false, Device::Keyboard},
    {"NumDiv", 0x6F, true, Device::Keyboard},
    {"NumDecimal", 0x6E, false, Device::Keyboard},
    {"NumEnter", 0x0D, true, Device::Keyboard},
    {"Insert", 0x2D, true, Device::Keyboard},
    {"Delete", 0x2E, true, Device::Keyboard},
    {"Home", 0x24, true, Device::Keyboard},
    {"End", 0x23, true, Device::Keyboard},
    {"PageUp", 0x21, true, Device::Keyboard},
    {"PageDown", 0x22, true, Device::Keyboard},
    {"Up", 0x26, true, Device::Keyboard},
    {"Down", 0x28, true, Device::Keyboard},
    {"Left", 0x25, true, Device::Keyboard},
    {"Right", 0x27, true, Device::Keyboard},
    {"Tab", 0x09, false, Device::Keyboard},
    {"Enter", 0x0D, false, Device::Keyboard},
    {"Backspace", 0x08, false, Device::Keyboard},
    {"M3", 0x04, false, Device::Mouse},
    {"M4", 0x05, false, Device::Mouse},
    {"M5", 0x06, false, Device::Mouse},
};

// "1".."24" without a leading zero.
std::optional<unsigned> small_number(std::string_view s) {
  if (s.empty() || s.size() > 2 || s[0] == '0') return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Names are case-sensitive: "A" is a key and "a" is not. Modifiers are left for parse_hotkey_text
// to set.
std::optional<Hotkey> key_named(std::string_view name) {
  Hotkey key;
  if (name.size() == 1 && ((name[0] >= '0' && name[0] <= '9') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    // Virtual-key codes of digits and capital letters equal their ASCII codes.
    key.vk = static_cast<std::uint16_t>(name[0]);
    return key;
  }
  // A lone "F" was already taken as the letter above. F1 becomes 0x70 and F24 becomes 0x87; "F25"
  // falls through to the table and finds nothing.
  if (name.size() >= 2 && name[0] == 'F') {
    if (auto n = small_number(name.substr(1)); n && *n <= 24) {
      key.vk = static_cast<std::uint16_t>(0x6F + *n);
      return key;
    }
  }
  if (name.size() == 4 && name.substr(0, 3) == "Num" && name[3] >= '0' && name[3] <= '9') {
    key.vk = static_cast<std::uint16_t>(0x60 + (name[3] - '0'));
    return key;
  }
  for (const Named& n : kNamed) {
    if (n.name == name) return Hotkey{false, false, false, n.device, n.vk, n.extended};
  }
  return std::nullopt;
}

// The reverse of key_named, giving an empty string for a key without a name. The ranges apply only
// to keyboard keys that are not extended; everything else must match a table row in full.
std::string name_of(const Hotkey& key) {
  const std::uint16_t vk = key.vk;
  if (key.device == Device::Keyboard && !key.extended) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
    if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x6F);
    if (vk >= 0x60 && vk <= 0x69) return "Num" + std::to_string(vk - 0x60);
  }
  for (const Named& n : kNamed) {
    if (n.vk == vk && n.extended == key.extended && n.device == key.device) return std::string(n.name);
  }
  return "";
}

}  // namespace

std::optional<Hotkey> parse_hotkey_text(std::string_view text) {
  // Removes a matching two-character prefix from `text` itself, so each call sees what the last
  // one left. "c--" loses "c-" and leaves "-", the minus key.
  auto take = [&text](std::string_view prefix) {
    if (text.substr(0, 2) != prefix) return false;
    text.remove_prefix(2);
    return true;
  };
  // In this order: "s-c-4" leaves "c-4", which is no key.
  const bool ctrl = take("c-");
  const bool alt = take("a-");
  const bool shift = take("s-");
  auto key = key_named(text);
  // Also refuses text with nothing after the prefixes, such as "c-".
  if (!key) return std::nullopt;
  key->ctrl = ctrl;
  key->alt = alt;
  key->shift = shift;
  return key;
}

std::string hotkey_text(const Hotkey& key) {
  std::string name = name_of(key);
  // Modifiers alone are not written out, so a key without a name gives empty text even with ctrl
  // held.
  if (name.empty()) return "";
  std::string out;
  // The order must be the one parse_hotkey_text reads, or the text would not parse back: ctrl, alt
  // and shift with 4 give "c-a-s-4".
  if (key.ctrl) out += "c-";
  if (key.alt) out += "a-";
  if (key.shift) out += "s-";
  return out + name;
}

bool hotkey_pressable(std::string_view text) { return parse_hotkey_text(text).has_value(); }

// Lists the names key_named accepts, without modifiers. The list is built on the first call and
// then shared by reference, so a new range in key_named needs its own loop here, while a new
// kNamed row appears by itself.
const std::vector<std::string>& hotkey_key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (char c = '0'; c <= '9'; ++c) out.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) out.emplace_back(1, c);
    for (int i = 1; i <= 24; ++i) out.push_back("F" + std::to_string(i));
    for (int i = 0; i <= 9; ++i) out.push_back("Num" + std::to_string(i));
    for (const Named& n : kNamed) out.emplace_back(n.name);
    return out;
  }();
  return names;
}

}  // namespace quillon
