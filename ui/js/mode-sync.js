// A mode reported by the back end (poll or event) becomes the edited rule set.
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';

export function takeMode(mode) {
  if ((mode !== 'Spend' && mode !== 'Chill') || mode === state.mode) return false;
  state.mode = mode;
  selectRulesForMode();
  drawRules();
  return true;
}
