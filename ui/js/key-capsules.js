// Key capsules bound to a hotkey of state.configHotkeys: a click captures the
// key, which is stored, shown and saved at once.
import { state } from './state.js';
import { keyCapsule } from './setting-card.js';
import { keyLabel } from './key-labels.js';
import { startCapture, isCapturing } from './hotkey-capture.js';
import { saveUiSettings } from './settings-save.js';

function label(name) {
  const h = state.configHotkeys;
  return keyLabel(h[name], name === 'hideMenu' ? h.hideMod : 0);
}

// Redraws every bound capsule, wherever the search has moved its block; a
// capsule waiting for its key keeps its prompt.
export function drawKeyCapsules() {
  for (const capsule of document.querySelectorAll('.key-capsule[data-hotkey]')) {
    if (!isCapturing(capsule)) capsule.textContent = label(capsule.dataset.hotkey);
  }
}

// `kind`: 'global' for the global hotkeys, 'single' for the capsules that
// take one key press only (burst, mount pause).
export function hotkeyCapsule(name, kind, ariaLabel) {
  const capsule = keyCapsule(label(name), { dataset: { hotkey: name }, 'aria-label': ariaLabel });
  capsule.addEventListener('click', () => {
    startCapture(capsule, kind, (code, modifier) => {
      state.configHotkeys[name] = code;
      if (name === 'hideMenu') state.configHotkeys.hideMod = modifier;
      drawKeyCapsules();
      saveUiSettings();
    }, drawKeyCapsules);
  });
  return capsule;
}
