// The Settings page: global hotkeys and pause keys, UI behaviour, and their save.
import { state } from './state.js';
import { el, byId } from './dom.js';
import { blockHeading, settingCard, textButton } from './setting-card.js';
import { hotkeyCapsule, drawKeyCapsules } from './key-capsules.js';
import { HOTKEY_DEFAULTS, PAUSE_LENGTH, clampWhole, saveUiSettings } from './settings-save.js';
import { readUiSettings } from './settings-load.js';
import { initUiBehavior, drawUiBehavior } from './settings-behavior.js';
import { drawBurstPage } from './burst-page.js';
import { drawCooldownsPage } from './cooldowns-page.js';

const lengthFields = [];

function lengthField(i) {
  const key = 'pauseDur' + i;
  const field = el('input', {
    type: 'number', class: 'number-field', id: 'pause-dur-' + i, min: String(PAUSE_LENGTH.min),
    max: String(PAUSE_LENGTH.max), step: String(PAUSE_LENGTH.step), 'aria-label': 'Pause Key ' + i + ' length',
  });
  field.dataset.pause = key;
  field.addEventListener('change', () => {
    const value = clampWhole(field.value, PAUSE_LENGTH);
    // Not a number: the length stays as it was.
    if (value !== null) state.configHotkeys[key] = value;
    field.value = String(state.configHotkeys[key]);
    if (value !== null) saveUiSettings();
  });
  lengthFields.push(field);
  return [field, el('span', { class: 'unit', text: 'ms' })];
}

function drawLengthFields() {
  for (const field of lengthFields) {
    if (document.activeElement !== field) field.value = String(state.configHotkeys[field.dataset.pause]);
  }
}

function resetHotkeys() {
  Object.assign(state.configHotkeys, HOTKEY_DEFAULTS);
  drawKeyCapsules();
  for (const field of lengthFields) field.value = String(state.configHotkeys[field.dataset.pause]);
  saveUiSettings();
}

function hotkeysBlock(block) {
  const card = (label, name, extra = []) => settingCard(label, null,
    [hotkeyCapsule(name, name === 'mountPause' ? 'single' : 'global', label)].concat(extra));
  const grid = el('div', { class: 'hotkeys-grid' }, [
    card('Start/Stop', 'startStop'), card('Pause Key 1', 'pauseKey1', lengthField(1)),
    card('Toggle Mode', 'toggleMode'), card('Pause Key 2', 'pauseKey2', lengthField(2)),
    card('Hide Menu', 'hideMenu'), card('Pause Key 3', 'pauseKey3', lengthField(3)),
    card('Mini Mode', 'miniMode'), card('Pause Key 4', 'pauseKey4', lengthField(4)),
    card('Mount Pause', 'mountPause'),
  ]);
  block.append(blockHeading('Hotkeys'), grid,
    el('div', { class: 'block-actions' }, [textButton('Reset Hotkeys', '', resetHotkeys, { id: 'btn-reset-hotkeys' })]));
}

export function initSettingsPage() {
  const block = byId('hotkeys-block');
  if (!block || block.childElementCount) return;
  hotkeysBlock(block);
  initUiBehavior();
  drawSettingsPage();
}

function drawSettingsPage() {
  drawKeyCapsules();
  drawLengthFields();
  drawUiBehavior();
}

// Takes the hotkey and UI fields of a get_settings answer into the page state
// and redraws the Settings, Burst and Cooldowns pages' controls.
export function takeUiSettings(settings) {
  readUiSettings(settings);
  drawSettingsPage();
  drawBurstPage();
  drawCooldownsPage();
}
