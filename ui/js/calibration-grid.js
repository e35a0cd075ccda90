// The slot grid: what each of the 16 action-bar slots holds, drawn from one
// model so mapping modes, captures and diagnostics never fight over a cell.
import { invoke } from './bridge.js';
import { el } from './dom.js';
import { showIcon } from './icons.js';
import { slotAbility, slotIconPath } from './calibration-slot-icon.js';
import { isHotkeyText, shortHotkeyLabel } from './hotkey-text.js';

export const SLOT_COUNT = 16;

const slots = Array.from({ length: SLOT_COUNT }, () => ({ abilityId: '', hotkey: '', status: null }));
const cells = [];
let warning = null; // the line under the grid that says what is wrong with the keys
let mode = null; // null, 'abilities' or 'hotkeys'
let capturing = -1;
let loads = 0;

export function slotAt(i) {
  return slots[i];
}

export function mappingMode() {
  return mode;
}

export function capturingSlot() {
  return capturing;
}

// Slots whose key another slot has too, and slots whose key the key sender
// cannot press (texts stored before every key could be).
function keyTrouble() {
  const byKey = new Map();
  slots.forEach((s, i) => {
    if (s.hotkey) byKey.set(s.hotkey, [...(byKey.get(s.hotkey) || []), i]);
  });
  const shared = [...byKey].filter(([, at]) => at.length > 1);
  const unpressable = slots.map((s, i) => i).filter((i) => slots[i].hotkey && !isHotkeyText(slots[i].hotkey));
  return { shared, unpressable };
}

function slotList(indexes) {
  const names = indexes.map((i) => String(i + 1));
  if (names.length === 1) return 'Slot ' + names[0];
  return 'Slots ' + names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
}

function drawWarning(trouble) {
  if (!warning) return;
  const lines = trouble.shared.map(([hotkey, at]) =>
    slotList(at) + ' share the key ' + hotkey + '. Give each slot its own key.');
  if (trouble.unpressable.length) {
    const keys = trouble.unpressable.map((i) => slots[i].hotkey).join(', ');
    const one = trouble.unpressable.length === 1;
    lines.push(slotList(trouble.unpressable) + (one ? ' has a key' : ' have keys') + " Quillon can't press ("
      + keys + '). Map ' + (one ? 'it' : 'them') + ' again.');
  }
  warning.replaceChildren(...lines.map((text) => el('div', { text })));
  warning.hidden = lines.length === 0;
}

// The key alone in a cell: long names shortened, and longer texts set smaller
// so that "c-a-s-PgDn" still fits; the whole text is the cell's tooltip.
function hotkeyLabel(hotkey) {
  const label = shortHotkeyLabel(hotkey);
  const size = label.length <= 4 ? '' : label.length <= 6 ? ' slot-hotkey-small' : ' slot-hotkey-tiny';
  return el('span', { class: 'slot-hotkey' + size, text: label });
}

function drawCell(i, trouble = keyTrouble()) {
  const cell = cells[i];
  if (!cell) return;
  const { abilityId, hotkey, status } = slots[i];
  const { face, key } = cell;
  face.classList.toggle('key-shared', trouble.shared.some(([, at]) => at.includes(i)));
  face.classList.toggle('key-unpressable', trouble.unpressable.includes(i));
  face.dataset.abilityId = abilityId;
  face.dataset.hotkey = hotkey;
  face.classList.toggle('ready', status === 'ready');
  face.classList.toggle('cooldown', status === 'cooldown');
  face.classList.toggle('mappable', mode !== null);
  face.classList.toggle('capturing', capturing === i);
  face.classList.toggle('has-icon', capturing !== i && abilityId !== '');
  face.replaceChildren();
  face.title = '';
  key.textContent = '';
  key.title = '';
  if (capturing === i) {
    showIcon(face, '');
    face.append(el('span', { class: 'slot-capture', text: 'Press key...' }));
    return;
  }
  if (abilityId) {
    const ability = slotAbility(abilityId);
    showIcon(face, slotIconPath(abilityId, ability));
    face.title = (ability && ability.label) || abilityId;
    key.textContent = shortHotkeyLabel(hotkey);
    key.title = hotkey;
    return;
  }
  showIcon(face, '');
  if (mode === null && status) {
    face.append(el('span', { class: 'slot-status', text: status === 'ready' ? 'RDY' : 'CD' }));
    key.textContent = shortHotkeyLabel(hotkey);
    key.title = hotkey;
  } else if (hotkey) {
    face.append(hotkeyLabel(hotkey));
    face.title = hotkey;
  } else {
    face.append(el('span', { class: 'slot-empty', text: '—' }));
  }
}

export function drawAllCells() {
  const trouble = keyTrouble();
  for (let i = 0; i < SLOT_COUNT; i++) drawCell(i, trouble);
  drawWarning(trouble);
}

export function setMappingMode(next) {
  mode = next;
  capturing = -1;
  drawAllCells();
}

export function setCapturing(i) {
  const before = capturing;
  capturing = i;
  if (before >= 0) drawCell(before);
  if (i >= 0) drawCell(i);
}

// Every cell is drawn again: a key given here may now be shared with another.
export function setSlot(i, abilityId, hotkey) {
  slots[i].abilityId = abilityId;
  slots[i].hotkey = hotkey;
  drawAllCells();
}

// The ready state of each slot from the diagnostics poll.
export function setSlotStates(entries) {
  for (let i = 0; i < SLOT_COUNT && i < entries.length; i++) {
    const entry = entries[i];
    if (!entry || typeof entry !== 'object') continue;
    const status = entry.ready === true ? 'ready' : 'cooldown';
    if (slots[i].status === status) continue;
    slots[i].status = status;
    drawCell(i);
  }
}

// "" and "0" both mean no ability (a numeric slot id of 0 is an empty slot).
function takeMappings(m) {
  const abilities = Array.isArray(m && m.abilities) ? m.abilities : [];
  const hotkeys = Array.isArray(m && m.hotkeys) ? m.hotkeys : [];
  for (let i = 0; i < SLOT_COUNT; i++) {
    const a = abilities[i];
    const h = hotkeys[i];
    slots[i].abilityId = (typeof a === 'string' || typeof a === 'number') && String(a) !== '0' ? String(a) : '';
    slots[i].hotkey = typeof h === 'string' ? h : '';
  }
}

// Reads the mappings again; only the latest of overlapping reads is drawn.
export async function readSlotMappings({ clear = false } = {}) {
  const mine = ++loads;
  if (clear) {
    for (const s of slots) {
      s.abilityId = '';
      s.hotkey = '';
    }
    drawAllCells();
  }
  let m;
  try {
    m = await invoke('get_slot_mappings');
  } catch (e) {
    console.error('[get_slot_mappings]', e);
    return;
  }
  if (mine !== loads) return;
  takeMappings(m);
  drawAllCells();
}

// The grid and, to go under it, the warning line about its keys.
export function buildGrid(onCellClick) {
  const grid = el('div', { class: 'slot-grid', id: 'slot-grid' });
  for (let i = 0; i < SLOT_COUNT; i++) {
    const face = el('button', { type: 'button', class: 'slot-cell', dataset: { slot: String(i) },
      'aria-label': 'Slot ' + (i + 1), onclick: () => onCellClick(i) });
    const key = el('div', { class: 'slot-key' });
    cells.push({ face, key });
    grid.append(el('div', { class: 'slot' }, [face, key]));
  }
  warning = el('div', { class: 'slot-key-warning', id: 'slot-key-warning', role: 'status' });
  drawAllCells();
  return [grid, warning];
}
