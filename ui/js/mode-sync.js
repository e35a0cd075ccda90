// A mode reported by the back end (poll or event) becomes the edited rule set.
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';
import { byId } from './dom.js';

// Bumped by each mode chosen on the page: a poll answer asked for before it
// still carries the old mode and must not flip the edited list back.
let localChanges = 0;

export function noteLocalModeChange() {
  ++localChanges;
}

export function localModeChanges() {
  return localChanges;
}

export function takeMode(mode) {
  if ((mode !== 'Spend' && mode !== 'Chill') || mode === state.mode) return false;
  state.mode = mode;
  selectRulesForMode();
  drawRules();
  return true;
}

// Marks Edit AOE or Edit ST after the current mode.
export function markModeButtons() {
  byId('btn-edit-aoe')?.classList.toggle('active', state.mode === 'Spend');
  byId('btn-edit-st')?.classList.toggle('active', state.mode !== 'Spend');
}
