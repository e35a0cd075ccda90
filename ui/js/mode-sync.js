// A mode reported by the back end (poll or event) becomes the edited rule set.
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';
import { byId } from './dom.js';
import { LocalChanges } from './local-changes.js';

// Modes chosen on the page that polls must not undo.
export const localModeChanges = new LocalChanges();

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
