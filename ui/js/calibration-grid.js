// The slot grid: what each of the 16 action-bar slots holds, drawn from one
// model so mapping modes, captures and diagnostics never fight over a cell.
import { invoke } from './bridge.js';
import { el } from './dom.js';
import { showIcon } from './icons.js';
import { slotAbility, slotIconPath } from './calibration-slot-icon.js';

export const SLOT_COUNT = 16;

const slots = Array.from({ length: SLOT_COUNT }, () => ({ abilityId: '', hotkey: '', status: null }));
const cells = [];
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

function drawCell(i) {
  const cell = cells[i];
  if (!cell) return;
  const { abilityId, hotkey, status } = slots[i];
  const { face, key } = cell;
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
  if (capturing === i) {
    showIcon(face, '');
    face.append(el('span', { class: 'slot-capture', text: 'Press key...' }));
    return;
  }
  if (abilityId) {
    const ability = slotAbility(abilityId);
    showIcon(face, slotIconPath(abilityId, ability));
    face.title = (ability && ability.label) || abilityId;
    key.textContent = hotkey;
    return;
  }
  showIcon(face, '');
  if (mode === null && status) {
    face.append(el('span', { class: 'slot-status', text: status === 'ready' ? 'RDY' : 'CD' }));
    key.textContent = hotkey;
  } else if (hotkey) {
    face.append(el('span', { class: 'slot-hotkey', text: hotkey }));
  } else {
    face.append(el('span', { class: 'slot-empty', text: '—' }));
  }
}

export function drawAllCells() {
  for (let i = 0; i < SLOT_COUNT; i++) drawCell(i);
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

export function setSlot(i, abilityId, hotkey) {
  slots[i].abilityId = abilityId;
  slots[i].hotkey = hotkey;
  drawCell(i);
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

export function buildGrid(onCellClick) {
  const grid = el('div', { class: 'slot-grid', id: 'slot-grid' });
  for (let i = 0; i < SLOT_COUNT; i++) {
    const face = el('button', { type: 'button', class: 'slot-cell', dataset: { slot: String(i) },
      'aria-label': 'Slot ' + (i + 1), onclick: () => onCellClick(i) });
    const key = el('div', { class: 'slot-key' });
    cells.push({ face, key });
    grid.append(el('div', { class: 'slot' }, [face, key]));
  }
  drawAllCells();
  return grid;
}
