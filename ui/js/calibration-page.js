// The Calibration page: scanner tuning, the diagnostics poll and the slot grid.
import { invokeLogged } from './bridge.js';

export function initCalibrationPage() {}

// Every 200 ms: the pixel diagnostics colour the slot grid and move the sliders.
export function startDiagnosticsPoll() {}

// Start-up and every hero change: the grid from get_slot_mappings.
export async function loadSlotGrid() {
  await invokeLogged('get_slot_mappings');
}
