// Which game hotkey text a key or mouse press gives, for a slot of the action bar.

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS']);

// Shift changes the character a key types ("!" for 1): the slot wants the
// key itself, which the physical key code still names.
function unshifted(e) {
  const code = String(e.code || '');
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return e.key;
}

// For a keydown: { cancel: true } for Escape, null for a press to ignore
// (a modifier alone), else { hotkey }.
export function hotkeyForKey(e) {
  const key = e.key;
  if (!key || MODIFIERS.has(key) || key === 'Unidentified' || key === 'Dead') return null;
  if (key === 'Escape') return { cancel: true };
  if (key === ' ') return { hotkey: 'Space' };
  if (key.length === 1) {
    return { hotkey: e.shiftKey ? 's-' + unshifted(e).toUpperCase() : key.toUpperCase() };
  }
  return { hotkey: key };
}

// The fourth and fifth mouse buttons, as the game's keys name them; other
// buttons give null.
export function hotkeyForMouseButton(button) {
  if (button === 3) return 'M3';
  if (button === 4) return 'M4';
  return null;
}
