// Events from the back end that the frame of the page acts on.
import { listen } from './bridge.js';
import { state } from './state.js';
import { markModeButtons, takeMode, localModeChanges } from './mode-sync.js';

export function registerEventListeners() {
  listen('input-toggled', (enabled) => {
    state.inputEnabled = enabled === true;
  });
  listen('mode-changed', (mode) => {
    localModeChanges.note();
    takeMode(mode);
    markModeButtons();
  });
}
