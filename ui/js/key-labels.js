// What a key capsule shows for a Windows virtual-key code.

const NAMES = new Map([
  [0x6B, 'N+'], [0x6D, 'N-'], [0xC0, '`'],
  [0x1B, 'Esc'], [0x09, 'Tab'], [0x20, 'Space'], [0x0D, 'Enter'],
  // As the slots name them: the middle button, then back and forward.
  [0x04, 'M3'], [0x05, 'M4'], [0x06, 'M5'],
  // Codes whose character would name another key (0x60 is the backquote,
  // 0x61 an "a"), so they get a name of their own.
  [0x08, 'Backspace'], [0x13, 'Pause'], [0x14, 'Caps'],
  [0x21, 'PgUp'], [0x22, 'PgDn'], [0x23, 'End'], [0x24, 'Home'],
  [0x25, 'Left'], [0x26, 'Up'], [0x27, 'Right'], [0x28, 'Down'],
  [0x2C, 'PrtSc'], [0x2D, 'Ins'], [0x2E, 'Del'], [0x5D, 'Menu'],
  [0x6A, 'N*'], [0x6E, 'N.'], [0x6F, 'N/'], [0x90, 'NumLk'], [0x91, 'ScrLk'],
  [0xBA, ';'], [0xBB, '='], [0xBC, ','], [0xBD, '-'], [0xBE, '.'], [0xBF, '/'],
  [0xDB, '['], [0xDC, '\\'], [0xDD, ']'], [0xDE, "'"], [0xE2, '<'],
]);

const MODIFIERS = { 1: 'Alt+', 2: 'Ctrl+', 4: 'Shift+' };

export function keyName(code) {
  if (NAMES.has(code)) return NAMES.get(code);
  if (code >= 0x70 && code <= 0x87) return 'F' + (code - 0x6F);
  if (code >= 0x60 && code <= 0x69) return 'N' + (code - 0x60);
  return String.fromCharCode(code);
}

// `modifier` is the Hide Menu hotkey's: 1 Alt, 2 Ctrl, 4 Shift, 0 none.
export function keyLabel(code, modifier = 0) {
  const n = Number(code);
  if (!Number.isInteger(n) || n <= 0) return 'None';
  return (MODIFIERS[modifier] || '') + keyName(n);
}
