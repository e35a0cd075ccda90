// Slot Mapping: the two mapping modes and what a cell click does in each.
import { invoke } from './bridge.js';
import { el, byId } from './dom.js';
import { blockHeading, textButton } from './setting-card.js';
import { openAbilityPicker } from './ability-picker.js';
import { hotkeyForKey, hotkeyForMouseButton, isCapturedButton } from './calibration-key-capture.js';
import {
  buildGrid, slotAt, mappingMode, setMappingMode, capturingSlot, setCapturing, setSlot, readSlotMappings,
} from './calibration-grid.js';

const modeButtons = {};
let message = null; // a refused key or a failed save, until the next capture or save

function say(text) {
  if (!message) return;
  message.textContent = text;
  message.hidden = !text;
}

function markModeButtons() {
  for (const [name, button] of Object.entries(modeButtons)) {
    const on = mappingMode() === name;
    button.classList.toggle('active', on);
    button.setAttribute('aria-pressed', String(on));
  }
}

function toggleMode(name) {
  say('');
  setMappingMode(mappingMode() === name ? null : name);
  markModeButtons();
}

// The cell shows the new content only once the back end has it; a refusal
// leaves the old. The back end may fill in a hotkey or move one off another
// slot, so the grid is read back.
async function saveSlot(slot, abilityId, hotkey) {
  try {
    await invoke('save_slot_mapping', { slot, abilityId, hotkey });
  } catch (e) {
    console.error('[save_slot_mapping]', e);
    say('Slot ' + (slot + 1) + ' was not saved: ' + String((e && e.message) || e));
    return;
  }
  say('');
  setSlot(slot, abilityId, hotkey);
  await readSlotMappings();
}

function onCellClick(slot) {
  const mode = mappingMode();
  if (mode === 'abilities') {
    openAbilityPicker((ability) => saveSlot(slot, String(ability.id), slotAt(slot).hotkey));
  } else if (mode === 'hotkeys') {
    say('');
    setCapturing(slot);
  }
}

function endCapture(hotkey) {
  const slot = capturingSlot();
  setCapturing(-1);
  say('');
  if (hotkey !== null) saveSlot(slot, slotAt(slot).abilityId, hotkey);
}

// While a cell waits for its key the press is the cell's alone. A key the
// game cannot be sent keeps the cell waiting, and says so.
function onKeyDown(e) {
  if (capturingSlot() < 0) return;
  const result = hotkeyForKey(e);
  e.preventDefault();
  e.stopPropagation();
  if (!result) return;
  if (result.refused) {
    say("Quillon can't press " + result.refused + ' in the game. Press another key, or Escape to cancel.');
    return;
  }
  endCapture(result.cancel ? null : result.hotkey);
}

function onMouseDown(e) {
  const slot = capturingSlot();
  if (slot < 0) return;
  const hotkey = hotkeyForMouseButton(e);
  if (hotkey) {
    e.preventDefault();
    e.stopPropagation();
    endCapture(hotkey);
    return;
  }
  // A click anywhere but the waiting cell gives up the capture; on another
  // cell that cell's own click then starts waiting.
  const cell = e.target instanceof Element ? e.target.closest('.slot-cell') : null;
  if (!cell || Number(cell.dataset.slot) !== slot) endCapture(null);
}

// The side buttons would otherwise go back and forward in the page history.
function swallowSideButtons(e) {
  if (isCapturedButton(e.button) && e.button !== 1) e.preventDefault();
}

export function initSlotMapping() {
  const block = byId('slot-mapping-block');
  if (!block || block.childElementCount) return;
  modeButtons.abilities = textButton('Map Abilities', '', () => toggleMode('abilities'),
    { id: 'slot-map-abilities' });
  modeButtons.hotkeys = textButton('Map Hotkeys', '', () => toggleMode('hotkeys'),
    { id: 'slot-map-hotkeys' });
  for (const b of Object.values(modeButtons)) b.classList.add('slot-mode');
  block.append(
    blockHeading('Slot Mapping'),
    el('p', { class: 'block-hint', text: 'Assign icons and hotkeys to each action bar slot. Click a cell to configure.' }),
    el('div', { class: 'slot-mapping-card' }, [
      ...buildGrid(onCellClick),
      message = el('div', { class: 'slot-map-message', id: 'slot-map-message', role: 'alert', hidden: true }),
      el('div', { class: 'slot-mode-buttons' }, [modeButtons.abilities, modeButtons.hotkeys]),
    ]),
  );
  markModeButtons();
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('mousedown', onMouseDown, true);
  window.addEventListener('mouseup', swallowSideButtons, true);
  window.addEventListener('auxclick', swallowSideButtons, true);
}
