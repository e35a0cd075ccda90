// Windows virtual-key codes from the page's key and mouse events. Both shells
// report the code as keyCode for most keys; where they give 0 (or 229 while
// an input method composes) the physical key names it.

const BY_CODE = {
  Backquote: 0xC0, Minus: 0xBD, Equal: 0xBB, BracketLeft: 0xDB, BracketRight: 0xDD, Backslash: 0xDC,
  Semicolon: 0xBA, Quote: 0xDE, Comma: 0xBC, Period: 0xBE, Slash: 0xBF, IntlBackslash: 0xE2,
  Backspace: 0x08, Tab: 0x09, Enter: 0x0D, NumpadEnter: 0x0D, Escape: 0x1B, Space: 0x20,
  CapsLock: 0x14, Pause: 0x13, PageUp: 0x21, PageDown: 0x22, End: 0x23, Home: 0x24,
  ArrowLeft: 0x25, ArrowUp: 0x26, ArrowRight: 0x27, ArrowDown: 0x28, PrintScreen: 0x2C,
  Insert: 0x2D, Delete: 0x2E, ContextMenu: 0x5D, NumLock: 0x90, ScrollLock: 0x91,
  NumpadMultiply: 0x6A, NumpadAdd: 0x6B, NumpadSubtract: 0x6D, NumpadDecimal: 0x6E, NumpadDivide: 0x6F,
};

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS']);
const MODIFIER_CODES = new Set([0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5]);

export function isModifierOnly(e) {
  return MODIFIER_KEYS.has(e.key) || MODIFIER_CODES.has(e.keyCode);
}

function fromPhysicalKey(code) {
  if (!code) return 0;
  if (code in BY_CODE) return BY_CODE[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return 0x30 + Number(m[1]);
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return 0x60 + Number(m[1]);
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 24) return 0x6F + Number(m[1]);
  return 0;
}

// 0 when the key has no code a hotkey could use.
export function vkFromKeyEvent(e) {
  const k = e.keyCode;
  if (Number.isInteger(k) && k > 0 && k < 0xFF && k !== 229) return k;
  return fromPhysicalKey(e.code);
}

// The fourth and fifth mouse buttons as the codes the game knows them by
// (XBUTTON1, XBUTTON2); 0 for the others.
export function vkFromMouseEvent(e) {
  if (e.button === 3) return 0x05;
  if (e.button === 4) return 0x06;
  return 0;
}

// The Hide Menu hotkey's modifier: Alt 1, else Ctrl 2, else Shift 4, else 0.
export function heldModifier(e) {
  if (e.altKey) return 1;
  if (e.ctrlKey) return 2;
  if (e.shiftKey) return 4;
  return 0;
}
