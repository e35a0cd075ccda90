// The Cooldowns page: the Cooldown Holder block and the Protected Cooldowns list.
import { state } from './state.js';
import { el, byId, icon } from './dom.js';
import { blockHeading, settingCard, toggleSwitch, textButton, flashSaved } from './setting-card.js';
import { invoke } from './bridge.js';
import { hotkeyCapsule, drawKeyCapsules } from './key-capsules.js';
import { RESUME_TIMER, clampWhole, saveUiSettings } from './settings-save.js';
import { openFlatAbilityPicker } from './flat-ability-picker.js';
import { drawOrderedList } from './ordered-list.js';
import { abilityById, abilityForRule } from './ability-lookup.js';

let autoResume = null;
let timerField = null;
let list = null;

function holderBlock(block) {
  autoResume = toggleSwitch(state.cooldownHolder.autoResume !== false, (on) => {
    state.cooldownHolder.autoResume = on;
    saveUiSettings();
  }, 'Auto-Resume');
  autoResume.input.id = 'sw-auto-resume';
  timerField = el('input', {
    type: 'number', class: 'number-field', id: 'cooldown-resume-ms', min: String(RESUME_TIMER.min),
    max: String(RESUME_TIMER.max), step: String(RESUME_TIMER.step), 'aria-label': 'Auto-Resume Timer',
  });
  timerField.addEventListener('change', () => {
    const value = clampWhole(timerField.value, RESUME_TIMER);
    if (value !== null) state.cooldownHolder.resumeMs = value;
    timerField.value = String(state.cooldownHolder.resumeMs);
    if (value !== null) saveUiSettings();
  });
  block.append(
    blockHeading('Cooldown Holder'),
    settingCard('Auto-Resume', 'Automatically releases the cooldown holder', autoResume.element),
    settingCard('Auto-Resume Timer', 'Time elapsed before resuming if Auto-Resume is enabled',
      [timerField, el('span', { class: 'unit', text: 'ms' })]),
    settingCard('Hold / Pause Hotkey', 'Press during combat to save big CDs for big pulls',
      hotkeyCapsule('cooldownHold', 'global', 'Hold / Pause Hotkey')),
  );
}

// Protected cooldowns stored by other versions or configurations name the
// ability as the rules do ("face_breaker"); the picker gives its number.
function abilityFor(id) {
  return abilityById(id) || abilityForRule({ ability_id: String(id).toLowerCase().replace(/[-\s]+/g, '_') });
}

function abilityText(id) {
  const ability = abilityFor(id);
  return ability && ability.label ? ability.label : id;
}

function alreadyProtected(id) {
  const wanted = abilityFor(id);
  return state.cooldownAbilities.some((held) => held === id || (wanted && abilityFor(held) === wanted));
}

function drawList() {
  if (!list) return;
  drawOrderedList(list, state.cooldownAbilities, abilityText, [
    ['✕', 'Remove', (i) => {
      state.cooldownAbilities.splice(i, 1);
      drawList();
    }],
  ]);
}

function protectedBlock(block) {
  const add = el('button', { type: 'button', class: 'plus-btn', id: 'btn-add-protected', title: 'Add',
    'aria-label': 'Add protected cooldown' }, [icon('plus', 16)]);
  add.addEventListener('click', () => openFlatAbilityPicker((ability) => {
    const id = String(ability.id);
    if (!alreadyProtected(id)) state.cooldownAbilities.push(id);
    drawList();
  }));
  list = el('div', { class: 'ordered-list', id: 'protected-list' });
  const save = textButton('Save Cooldowns', 'primary', async () => {
    try {
      await invoke('save_cooldown_abilities', { abilities: [...state.cooldownAbilities] });
      flashSaved(save);
    } catch (e) {
      console.error('[save_cooldown_abilities]', e);
    }
  }, { id: 'btn-save-cooldowns' });
  const clear = textButton('Clear', 'danger', () => {
    state.cooldownAbilities = [];
    drawList();
  }, { id: 'btn-clear-cooldowns' });
  block.append(
    blockHeading('Protected Cooldowns'),
    settingCard('Target Ability', 'Select the ability you want to withhold from the script rotation', add),
    list,
    el('div', { class: 'block-actions' }, [clear, save]),
  );
}

export function initCooldownsPage() {
  const holder = byId('cooldown-holder-block');
  const protect = byId('protected-cooldowns-block');
  if (!holder || !protect || list) return;
  holderBlock(holder);
  protectedBlock(protect);
  drawCooldownsPage();
}

export function drawCooldownsPage() {
  if (!list) return;
  autoResume.input.checked = state.cooldownHolder.autoResume !== false;
  if (document.activeElement !== timerField) timerField.value = String(state.cooldownHolder.resumeMs);
  drawKeyCapsules();
  drawList();
}
