// The Burst page: the burst hotkey and the ordered burst sequence.
import { state } from './state.js';
import { el, byId, icon } from './dom.js';
import { blockHeading, settingCard, textButton, flashSaved } from './setting-card.js';
import { invoke } from './bridge.js';
import { hotkeyCapsule, drawKeyCapsules } from './key-capsules.js';
import { openFlatAbilityPicker } from './flat-ability-picker.js';
import { drawOrderedList } from './ordered-list.js';
import { abilityForRule } from './ability-lookup.js';

let list = null;

// The key the game knows the ability by: the hotkey of the first rule using
// it (the Chill set first), else the ability's own id. Rules from older
// files name the ability by its name ("face_breaker"): those count when no
// rule names it by id.
export function burstEntry(abilityId) {
  const id = String(abilityId);
  const rules = [...state.rulesChill, ...state.rulesSpend].filter((r) => r && typeof r === 'object');
  const rule = rules.find((r) => String(r.ability_id ?? '') === id)
    || rules.find((r) => String(abilityForRule(r)?.id ?? '') === id);
  // A rule without a key of its own is pressed by its slot's.
  const key = rule ? rule.hotkey || rule.slot_hotkey : '';
  return key ? String(key) : id;
}

function swap(i, j) {
  const s = state.burstSequence;
  if (j < 0 || j >= s.length) return;
  [s[i], s[j]] = [s[j], s[i]];
  drawList();
}

function drawList() {
  if (!list) return;
  drawOrderedList(list, state.burstSequence, (entry) => entry, [
    ['▲', 'Move up', (i) => swap(i, i - 1), 'first'],
    ['▼', 'Move down', (i) => swap(i, i + 1), 'last'],
    ['✕', 'Remove', (i) => {
      state.burstSequence.splice(i, 1);
      drawList();
    }],
  ]);
}

export function initBurstPage() {
  const block = byId('burst-block');
  if (!block || list) return;
  const add = el('button', { type: 'button', class: 'plus-btn', id: 'btn-add-burst', title: 'Add',
    'aria-label': 'Add burst ability' }, [icon('plus', 16)]);
  add.addEventListener('click', () => openFlatAbilityPicker((ability) => {
    state.burstSequence.push(burstEntry(ability.id));
    drawList();
  }));
  list = el('div', { class: 'ordered-list ordered-list-indented', id: 'burst-list' });
  const save = textButton('Save Burst', 'primary', async () => {
    try {
      await invoke('save_burst_sequence', { sequenceJson: JSON.stringify(state.burstSequence) });
      flashSaved(save);
    } catch (e) {
      console.error('[save_burst_sequence]', e);
    }
  }, { id: 'btn-save-burst' });
  const clear = textButton('Clear', 'danger', () => {
    state.burstSequence = [];
    drawList();
  }, { id: 'btn-clear-burst' });
  block.append(
    blockHeading('Configuration'),
    el('p', { class: 'block-hint', text: 'Burst fires a fixed sequence of abilities on keypress. Independent of the priority list.' }),
    settingCard('Burst Hotkey', null, hotkeyCapsule('burst', 'single', 'Burst Hotkey')),
    settingCard('Add Ability', null, add),
    list,
    el('div', { class: 'block-actions' }, [clear, save]),
  );
  drawBurstPage();
}

export function drawBurstPage() {
  drawKeyCapsules();
  drawList();
}
