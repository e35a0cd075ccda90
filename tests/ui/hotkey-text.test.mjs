// The pages' hotkey grammar against the cases the back end's grammar is
// tested with, and what the slot capture makes of each physical key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { KEY_NAMES, parseHotkeyText, hotkeyText, isHotkeyText, shortHotkeyLabel } from '../../ui/js/hotkey-text.js';
import { hotkeyForKey, hotkeyForMouseButton } from '../../ui/js/calibration-key-capture.js';

const cases = JSON.parse(readFileSync(new URL('../common/hotkey_text_cases.json', import.meta.url), 'utf8'));

test('every key of the grammar reads as its code and writes back as the same text', () => {
  assert.deepEqual(KEY_NAMES, cases.keys.map((k) => k.text), 'the same keys in the same order');
  for (const k of cases.keys) {
    const got = parseHotkeyText(k.text);
    assert.deepEqual(got, { ctrl: false, alt: false, shift: false, key: k.text, vk: k.vk,
      extended: k.extended === true, mouse: k.mouse === true }, k.text);
    assert.equal(hotkeyText({ key: k.text }), k.text);
  }
});

test('modifiers lead in their one order, and every combination goes round', () => {
  for (const c of cases.with_modifiers) {
    const flags = { ctrl: c.ctrl === true, alt: c.alt === true, shift: c.shift === true };
    assert.deepEqual(parseHotkeyText(c.text), { ...parseHotkeyText(c.key), ...flags }, c.text);
    assert.equal(hotkeyText({ ...flags, key: c.key }), c.text);
  }
  for (const key of KEY_NAMES) {
    for (let m = 0; m < 8; m++) {
      const flags = { ctrl: (m & 1) !== 0, alt: (m & 2) !== 0, shift: (m & 4) !== 0 };
      const text = hotkeyText({ ...flags, key });
      assert.deepEqual(parseHotkeyText(text), { ...parseHotkeyText(key), ...flags }, text);
    }
  }
});

test('texts outside the grammar name no key', () => {
  for (const text of [...cases.refused, null, undefined, 4, {}]) {
    assert.equal(parseHotkeyText(text), null, JSON.stringify(text));
    assert.equal(isHotkeyText(text), false, JSON.stringify(text));
  }
  assert.equal(hotkeyText({ key: 'Escape' }), null);
  assert.equal(hotkeyText({ shift: true, key: 'q' }), null);
});

test('short labels shorten only the long key names, and keep the modifiers', () => {
  const table = [['NumEnter', 'NumEnt'], ['c-a-s-PageDown', 'c-a-s-PgDn'], ['s-Backspace', 's-Bksp'], ['Q', 'Q'],
    ['s--', 's--'], ['F24', 'F24'], ['ArrowUp', 'ArrowUp'], ['', ''], [null, '']];
  for (const [text, label] of table) assert.equal(shortHotkeyLabel(text), label, String(text));
  const labels = KEY_NAMES.map(shortHotkeyLabel);
  assert.equal(new Set(labels).size, labels.length, 'no two keys look the same');
  assert.ok(labels.every((l) => l.length <= 6), 'every label fits a cell');
});

// A keydown as the browser reports it: `code` is the physical key.
const down = (code, { key = 'x', ...mods } = {}) => ({ code, key, ctrlKey: false, altKey: false, shiftKey: false,
  metaKey: false, ...mods });

test('capture: each physical key gives its key of the grammar, with the modifiers held', () => {
  const byCode = [
    ['KeyA', 'A'], ['KeyZ', 'Z'], ['Digit0', '0'], ['Digit9', '9'], ['F1', 'F1'], ['F12', 'F12'], ['F13', 'F13'],
    ['F24', 'F24'], ['Space', 'Space'], ['Minus', '-'], ['Equal', '='], ['BracketLeft', '['], ['BracketRight', ']'],
    ['Backslash', '\\'], ['Semicolon', ';'], ['Quote', "'"], ['Comma', ','], ['Period', '.'], ['Slash', '/'],
    ['Backquote', '`'], ['Numpad0', 'Num0'], ['Numpad9', 'Num9'], ['NumpadAdd', 'NumAdd'],
    ['NumpadSubtract', 'NumSub'], ['NumpadMultiply', 'NumMul'], ['NumpadDivide', 'NumDiv'],
    ['NumpadDecimal', 'NumDecimal'], ['NumpadEnter', 'NumEnter'], ['Insert', 'Insert'], ['Delete', 'Delete'],
    ['Home', 'Home'], ['End', 'End'], ['PageUp', 'PageUp'], ['PageDown', 'PageDown'], ['ArrowUp', 'Up'],
    ['ArrowDown', 'Down'], ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'], ['Tab', 'Tab'], ['Enter', 'Enter'],
    ['Backspace', 'Backspace'],
  ];
  const sampled = new Set(byCode.map(([, text]) => text));
  for (const key of KEY_NAMES) {
    const ranged = /^([0-9A-Z]|F[0-9]+|Num[0-9])$/.test(key);
    if (!ranged && !parseHotkeyText(key).mouse) assert.ok(sampled.has(key), key + ' has a physical key');
  }
  for (const [code, text] of byCode) {
    assert.deepEqual(hotkeyForKey(down(code)), { hotkey: text }, code);
    // Shift types another character ("!" for Digit1): the key stays the same.
    assert.deepEqual(hotkeyForKey(down(code, { key: '!', shiftKey: true })), { hotkey: 's-' + text }, 'Shift+' + code);
    assert.deepEqual(hotkeyForKey(down(code, { ctrlKey: true, altKey: true, shiftKey: true })),
      { hotkey: 'c-a-s-' + text }, 'Ctrl+Alt+Shift+' + code);
  }
  assert.deepEqual(hotkeyForKey(down('Digit1', { key: '!', shiftKey: true })), { hotkey: 's-1' });
  assert.deepEqual(hotkeyForKey(down('Minus', { key: '_', shiftKey: true })), { hotkey: 's--' });
  assert.deepEqual(hotkeyForKey(down('KeyQ', { key: 'q', altKey: true })), { hotkey: 'a-Q' });
  assert.deepEqual(hotkeyForKey(down('F4', { key: 'F4', ctrlKey: true })), { hotkey: 'c-F4' });
});

test('capture: modifiers alone wait, Escape cancels, and keys the grammar cannot name are refused by name', () => {
  for (const key of ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph']) {
    assert.equal(hotkeyForKey(down(key + 'Left', { key })), null, key);
  }
  assert.deepEqual(hotkeyForKey(down('Escape', { key: 'Escape' })), { cancel: true });
  assert.deepEqual(hotkeyForKey(down('Escape', { key: 'Escape', shiftKey: true })), { cancel: true });
  const refused = [
    [down('CapsLock', { key: 'CapsLock' }), 'CapsLock'],
    [down('PrintScreen', { key: 'PrintScreen' }), 'PrintScreen'],
    [down('IntlBackslash', { key: '<' }), '<'],
    [down('ContextMenu', { key: 'ContextMenu' }), 'ContextMenu'],
    [down('F25', { key: 'F25' }), 'F25'],
    [down('NumpadEqual', { key: '=' }), '='],
    [down('', { key: 'Unidentified' }), 'this key'],
    [down('KeyA', { key: 'a', metaKey: true }), 'keys held with the Windows key'],
  ];
  for (const [e, name] of refused) assert.deepEqual(hotkeyForKey(e), { refused: name }, e.code);
});

test('capture: the middle and side buttons are M3, M4 and M5; left and right are not taken', () => {
  const press = (button, mods = {}) => hotkeyForMouseButton({ button, ctrlKey: false, altKey: false, shiftKey: false,
    metaKey: false, ...mods });
  assert.deepEqual([0, 1, 2, 3, 4, 5].map((b) => press(b)), [null, 'M3', null, 'M4', 'M5', null]);
  assert.equal(press(3, { shiftKey: true }), 's-M4');
  assert.equal(press(4, { ctrlKey: true, altKey: true }), 'c-a-M5');
});
