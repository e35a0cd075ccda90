// Hotkey texts: how slots and rules name a key of the game. The back end
// reads the same grammar, spelled the same (src/common/hotkey_text.h):
//
//   [c-][a-][s-]key    Ctrl, Alt, Shift: each at most once, in this order only
//
// key: 0..9, A..Z, F1..F24, Space, the unshifted punctuation - = [ ] \ ; ' , . / `,
// Num0..Num9, NumAdd, NumSub, NumMul, NumDiv, NumDecimal, NumEnter, Insert,
// Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right, Tab, Enter,
// Backspace, and the mouse buttons M3 (middle), M4 (back), M5 (forward).
// Shift+1 is "s-1", Shift+- is "s--": the key, not the character it types.

const MODIFIERS = [['ctrl', 'c-'], ['alt', 'a-'], ['shift', 's-']];

// [name, Windows virtual-key code, extended key, mouse button]
const NAMED = [
  ['Space', 0x20], ['-', 0xBD], ['=', 0xBB], ['[', 0xDB], [']', 0xDD], ['\\', 0xDC], [';', 0xBA],
  ["'", 0xDE], [',', 0xBC], ['.', 0xBE], ['/', 0xBF], ['`', 0xC0],
  ['NumAdd', 0x6B], ['NumSub', 0x6D], ['NumMul', 0x6A], ['NumDiv', 0x6F, true], ['NumDecimal', 0x6E],
  ['NumEnter', 0x0D, true],
  ['Insert', 0x2D, true], ['Delete', 0x2E, true], ['Home', 0x24, true], ['End', 0x23, true],
  ['PageUp', 0x21, true], ['PageDown', 0x22, true], ['Up', 0x26, true], ['Down', 0x28, true],
  ['Left', 0x25, true], ['Right', 0x27, true],
  ['Tab', 0x09], ['Enter', 0x0D], ['Backspace', 0x08],
  ['M3', 0x04, false, true], ['M4', 0x05, false, true], ['M5', 0x06, false, true],
];

const KEYS = new Map();
for (let c = 0x30; c <= 0x39; c++) KEYS.set(String.fromCharCode(c), { vk: c, extended: false, mouse: false });
for (let c = 0x41; c <= 0x5A; c++) KEYS.set(String.fromCharCode(c), { vk: c, extended: false, mouse: false });
for (let i = 1; i <= 24; i++) KEYS.set('F' + i, { vk: 0x6F + i, extended: false, mouse: false });
for (let i = 0; i <= 9; i++) KEYS.set('Num' + i, { vk: 0x60 + i, extended: false, mouse: false });
for (const [name, vk, extended = false, mouse = false] of NAMED) KEYS.set(name, { vk, extended, mouse });

// Every key name of the grammar, in order.
export const KEY_NAMES = Object.freeze([...KEYS.keys()]);

// { ctrl, alt, shift, key, vk, extended, mouse } for a text of the grammar, else null.
export function parseHotkeyText(text) {
  if (typeof text !== 'string') return null;
  let rest = text;
  const out = {};
  for (const [flag, prefix] of MODIFIERS) {
    out[flag] = rest.startsWith(prefix);
    if (out[flag]) rest = rest.slice(prefix.length);
  }
  const key = KEYS.get(rest);
  if (!key) return null;
  return { ...out, key: rest, ...key };
}

// The text for a key name with modifiers, or null when the name is no key.
export function hotkeyText({ ctrl = false, alt = false, shift = false, key }) {
  if (!KEYS.has(key)) return null;
  let out = '';
  if (ctrl) out += 'c-';
  if (alt) out += 'a-';
  if (shift) out += 's-';
  return out + key;
}

export function isHotkeyText(text) {
  return parseHotkeyText(text) !== null;
}

const SHORT = {
  NumAdd: 'Num+', NumSub: 'Num-', NumMul: 'Num*', NumDiv: 'Num/', NumDecimal: 'Num.', NumEnter: 'NumEnt',
  Insert: 'Ins', Delete: 'Del', PageUp: 'PgUp', PageDown: 'PgDn', Backspace: 'Bksp',
};

// A shorter form of a text of the grammar to show where space is small
// ("c-PgDn" for "c-PageDown"); other texts as they are.
export function shortHotkeyLabel(text) {
  const k = parseHotkeyText(text);
  if (!k || !Object.hasOwn(SHORT, k.key)) return typeof text === 'string' ? text : '';
  return text.slice(0, text.length - k.key.length) + SHORT[k.key];
}
