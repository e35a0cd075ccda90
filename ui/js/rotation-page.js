// The Rotation page: mode toggle, Load/Save Config buttons, and the rule list.
import { state, selectRulesForMode } from './state.js';
import { byId } from './dom.js';
import { invokeLogged, listen } from './bridge.js';
import { drawRules } from './rules.js';
import { openConfigPicker } from './config-picker.js';
import { openSaveDialog } from './save-dialog.js';
import { markModeButtons, localModeChanges } from './mode-sync.js';

let initialised = false;

// The rotation's mode changed elsewhere (hotkey, mini window): edit that set.
export function followMode(mode) {
  if (mode !== 'Spend' && mode !== 'Chill') return;
  if (mode !== state.mode) {
    state.mode = mode;
    state.selectedRow = -1;
    selectRulesForMode();
    drawRules();
  }
  markModeButtons();
}

function editMode(mode) {
  followMode(mode);
  localModeChanges.track(invokeLogged('set_mode', { mode }));
}

export function initRotationPage() {
  if (initialised) return;
  initialised = true;
  byId('btn-edit-aoe').addEventListener('click', () => editMode('Spend'));
  byId('btn-edit-st').addEventListener('click', () => editMode('Chill'));
  byId('btn-load-config').addEventListener('click', openConfigPicker);
  byId('btn-save-config').addEventListener('click', openSaveDialog);
  listen('mode-changed', followMode);
  markModeButtons();
}
