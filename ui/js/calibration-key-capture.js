// Which hotkey text a key or mouse press gives, for a slot of the action bar.
// Only texts the key sender can press come out of here.
import { hotkeyText } from './hotkey-text.js';

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS', 'Hyper', 'Super']);

// KeyboardEvent.code names the physical key whatever the layout or Shift
// (Shift+1 types "!" but is still Digit1), so the slot gets the key itself.
const BY_CODE = {
  Space: 'Space', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\',
  Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
  NumpadAdd: 'NumAdd', NumpadSubtract: 'NumSub', NumpadMultiply: 'NumMul', NumpadDivide: 'NumDiv',
  NumpadDecimal: 'NumDecimal', NumpadEnter: 'NumEnter',
  Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Tab: 'Tab', Enter: 'Enter', Backspace: 'Backspace',
};

// DOM mouse buttons (0 left, 1 middle, 2 right, 3 back, 4 forward) as the
// game's names count them: Mouse 3 is the middle one.
const BY_BUTTON = { 1: 'M3', 3: 'M4', 4: 'M5' };

function keyNameForCode(code) {
  if (typeof code !== 'string' || !code) return null;
  if (Object.hasOwn(BY_CODE, code)) return BY_CODE[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return (code.startsWith('Numpad') ? 'Num' : '') + m[1];
  m = /^F([1-9][0-9]?)$/.exec(code);
  if (m && Number(m[1]) <= 24) return code;
  return null;
}

function modifiers(e) {
  return { ctrl: !!e.ctrlKey, alt: !!e.altKey, shift: !!e.shiftKey };
}

// What a user calls the key the page cannot take.
function refusedName(e) {
  if (e.metaKey) return 'keys held with the Windows key';
  const key = typeof e.key === 'string' && e.key.trim() && e.key !== 'Unidentified' ? e.key : '';
  return key || e.code || 'this key';
}

// For a keydown: null for a press to ignore (a modifier alone), { cancel: true }
// for Escape, { hotkey } for a key of the grammar, else { refused: name }.
export function hotkeyForKey(e) {
  const key = e.key;
  if (MODIFIER_KEYS.has(key) || key === 'Dead' || key === 'Process') return null;
  if (key === 'Escape' || e.code === 'Escape') return { cancel: true };
  const name = e.metaKey ? null : keyNameForCode(e.code);
  const hotkey = name === null ? null : hotkeyText({ ...modifiers(e), key: name });
  if (hotkey === null) return { refused: refusedName(e) };
  return { hotkey };
}

// For a mousedown: the middle and side buttons give their hotkey text (with
// the modifiers held), the others null.
export function hotkeyForMouseButton(e) {
  const name = BY_BUTTON[e.button];
  if (!name || e.metaKey) return null;
  return hotkeyText({ ...modifiers(e), key: name });
}

// The buttons a capture takes, so the page can keep them from scrolling or
// going back in its history.
export function isCapturedButton(button) {
  return Object.hasOwn(BY_BUTTON, button);
}
