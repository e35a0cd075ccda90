// The 100 ms poll of get_game_state: running state and mode follow the back end.
import { invoke } from './bridge.js';
import { state } from './state.js';
import { markModeButtons, takeMode, localModeChanges } from './mode-sync.js';
import { showLiveReadout } from './detection-page.js';
import { showHold } from './hold-status.js';

const POLL_MS = 100;
let inFlight = false;

async function pollGameState() {
  if (inFlight) return;
  inFlight = true;
  const askedAt = localModeChanges.stamp();
  let gs;
  try {
    gs = await invoke('get_game_state');
  } catch (e) {
    return;
  } finally {
    inFlight = false;
  }
  if (!gs) return;
  showLiveReadout(gs);
  showHold(gs);
  if (typeof gs.input_enabled === 'boolean' && gs.input_enabled !== state.inputEnabled) {
    state.inputEnabled = gs.input_enabled;
  }
  if (!localModeChanges.stillValid(askedAt)) return;
  takeMode(gs.mode);
  markModeButtons();
}

export function startPolling() {
  setInterval(pollGameState, POLL_MS);
}
