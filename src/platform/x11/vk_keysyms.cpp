#include "platform/x11/vk_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace quillon {
namespace {

struct Entry {
  std::uint32_t vk;
  std::array<unsigned long, 3> syms;  // unused places are 0
};

// Codes with a key of their own, as a US keyboard reports them. Digits,
// letters, the numeric keypad digits and the function keys are ranges (see
// below), and the side-less modifiers are made from the sided ones. Every
// keysym appears once, so the table reads both ways. Navigation keys include
// their keypad twins, which report these codes while Num Lock is off.
constexpr Entry kTable[] = {
    {0x03, {XK_Break, XK_Cancel}},  // Ctrl+Pause
    {0x08, {XK_BackSpace}},
    {0x09, {XK_Tab, XK_ISO_Left_Tab}},
    {0x0C, {XK_Clear, XK_KP_Begin}},
    {0x0D, {XK_Return, XK_KP_Enter}},
    {0x13, {XK_Pause}},
    {0x14, {XK_Caps_Lock}},
    {0x15, {XK_Hangul, XK_Kana_Lock}},
    {0x17, {XK_Hangul_Jeonja}},
    {0x18, {XK_Hangul_End}},
    {0x19, {XK_Hangul_Hanja, XK_Kanji}},
    {0x1B, {XK_Escape}},
    {0x1C, {XK_Henkan}},
    {0x1D, {XK_Muhenkan}},
    {0x1F, {XK_Mode_switch}},
    {0x20, {XK_space, XK_KP_Space}},
    {0x21, {XK_Prior, XK_KP_Prior}},
    {0x22, {XK_Next, XK_KP_Next}},
    {0x23, {XK_End, XK_KP_End}},
    {0x24, {XK_Home, XK_KP_Home}},
    {0x25, {XK_Left, XK_KP_Left}},
    {0x26, {XK_Up, XK_KP_Up}},
    {0x27, {XK_Right, XK_KP_Right}},
    {0x28, {XK_Down, XK_KP_Down}},
    {0x29, {XK_Select}},
    {0x2B, {XK_Execute}},
    {0x2C, {XK_Print, XK_Sys_Req}},
    {0x2D, {XK_Insert, XK_KP_Insert}},
    {0x2E, {XK_Delete, XK_KP_Delete}},
    {0x2F, {XK_Help}},
    {0x5B, {XK_Super_L}},
    {0x5C, {XK_Super_R}},
    {0x5D, {XK_Menu}},
    {0x5F, {XF86XK_Sleep}},
    {0x6A, {XK_KP_Multiply}},
    {0x6B, {XK_KP_Add}},
    {0x6C, {XK_KP_Separator}},
    {0x6D, {XK_KP_Subtract}},
    {0x6E, {XK_KP_Decimal}},
    {0x6F, {XK_KP_Divide}},
    {0x90, {XK_Num_Lock}},
    {0x91, {XK_Scroll_Lock}},
    {0xA0, {XK_Shift_L}},
    {0xA1, {XK_Shift_R}},
    {0xA2, {XK_Control_L}},
    {0xA3, {XK_Control_R}},
    {0xA4, {XK_Alt_L}},
    {0xA5, {XK_Alt_R, XK_ISO_Level3_Shift}},  // AltGr on many layouts
    {0xA6, {XF86XK_Back}},
    {0xA7, {XF86XK_Forward}},
    {0xA8, {XF86XK_Refresh}},
    {0xA9, {XF86XK_Stop}},
    {0xAA, {XF86XK_Search}},
    {0xAB, {XF86XK_Favorites}},
    {0xAC, {XF86XK_HomePage}},
    {0xAD, {XF86XK_AudioMute}},
    {0xAE, {XF86XK_AudioLowerVolume}},
    {0xAF, {XF86XK_AudioRaiseVolume}},
    {0xB0, {XF86XK_AudioNext}},
    {0xB1, {XF86XK_AudioPrev}},
    {0xB2, {XF86XK_AudioStop}},
    {0xB3, {XF86XK_AudioPlay, XF86XK_AudioPause}},
    {0xB4, {XF86XK_Mail}},
    {0xB5, {XF86XK_AudioMedia}},
    {0xB6, {XF86XK_MyComputer}},
    {0xB7, {XF86XK_Calculator}},
    // Punctuation by its unshifted symbol: the shifted ones sit on other keys
    // on other layouts, and the lookup would find those.
    {0xBA, {XK_semicolon}},
    {0xBB, {XK_equal}},
    {0xBC, {XK_comma}},
    {0xBD, {XK_minus}},
    {0xBE, {XK_period}},
    {0xBF, {XK_slash}},
    {0xC0, {XK_grave}},
    {0xDB, {XK_bracketleft}},
    {0xDC, {XK_backslash}},
    {0xDD, {XK_bracketright}},
    {0xDE, {XK_apostrophe}},
    {0xDF, {XK_notsign}},  // the key left of 1 on a UK keyboard
    {0xE2, {XK_less}},     // the extra key beside left Shift
};

// Side-less modifier code and its two sided codes.
constexpr std::pair<std::uint32_t, std::array<std::uint32_t, 2>> kSideless[] = {
    {0x10, {0xA0, 0xA1}}, {0x11, {0xA2, 0xA3}}, {0x12, {0xA4, 0xA5}}};

constexpr std::pair<std::uint32_t, unsigned> kButtons[] = {{0x01, 1}, {0x02, 3}, {0x04, 2}, {0x05, 8}, {0x06, 9}};

void append(std::vector<unsigned long>& out, const Entry& e) {
  for (unsigned long s : e.syms) {
    if (s != 0) out.push_back(s);
  }
}

const Entry* find(std::uint32_t vk) {
  for (const Entry& e : kTable) {
    if (e.vk == vk) return &e;
  }
  return nullptr;
}

}  // namespace

std::vector<unsigned long> keysyms_for_vk(std::uint32_t vk) {
  if (vk >= '0' && vk <= '9') return {XK_0 + (vk - '0')};
  if (vk >= 'A' && vk <= 'Z') return {XK_A + (vk - 'A'), XK_a + (vk - 'A')};
  if (vk >= 0x60 && vk <= 0x69) return {XK_KP_0 + (vk - 0x60)};
  if (vk >= 0x70 && vk <= 0x87) return {XK_F1 + (vk - 0x70)};  // F1..F24
  std::vector<unsigned long> out;
  for (const auto& [code, sides] : kSideless) {
    if (code != vk) continue;
    for (std::uint32_t side : sides) append(out, *find(side));
    return out;
  }
  if (const Entry* e = find(vk)) append(out, *e);
  return out;
}

std::vector<unsigned long> keysyms_for_event(std::uint32_t vk, bool extended) {
  // The other extended keys have an X key of their own, the first keysym.
  if (extended && vk == 0x0D) return {XK_KP_Enter};
  return keysyms_for_vk(vk);
}

std::uint32_t vk_for_keysym(unsigned long keysym) {
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<std::uint32_t>('0' + (keysym - XK_0));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<std::uint32_t>('A' + (keysym - XK_A));
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<std::uint32_t>('A' + (keysym - XK_a));
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<std::uint32_t>(0x60 + (keysym - XK_KP_0));
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<std::uint32_t>(0x70 + (keysym - XK_F1));
  for (const Entry& e : kTable) {
    for (unsigned long s : e.syms) {
      if (s != 0 && s == keysym) return e.vk;
    }
  }
  return 0;
}

unsigned x_button_for_vk(std::uint32_t vk) {
  for (const auto& [code, button] : kButtons) {
    if (code == vk) return button;
  }
  return 0;
}

std::uint32_t vk_for_x_button(unsigned button) {
  for (const auto& [code, b] : kButtons) {
    if (b == button && button != 0) return code;
  }
  return 0;
}

}  // namespace quillon
