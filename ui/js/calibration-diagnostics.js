// The 200 ms diagnostics poll: each slot's ready state tints its cell and the
// thresholds in force move the tuning sliders.
import { invoke } from './bridge.js';
import { setSlotStates } from './calibration-grid.js';
import { tuningMark, showThresholdsInForce } from './calibration-tuning.js';

const POLL_MS = 200;
let inFlight = false;
let timer = null;

// A slow answer is not stacked on: the next poll waits for it.
async function pollDiagnostics() {
  if (inFlight) return;
  inFlight = true;
  const mark = tuningMark();
  let d;
  try {
    d = await invoke('get_pixel_diagnostics');
  } catch (e) {
    return;
  } finally {
    inFlight = false;
  }
  if (!d || typeof d !== 'object') return;
  if (Array.isArray(d.slots)) setSlotStates(d.slots);
  showThresholdsInForce(mark, d.sat_threshold, d.center_ratio);
}

export function startDiagnostics() {
  if (timer === null) timer = setInterval(pollDiagnostics, POLL_MS);
}
