// The Calibration page: scanner tuning, the diagnostics poll and the slot grid.
import { initScannerTuning } from './calibration-tuning.js';
import { initSlotMapping } from './calibration-mapping.js';
import { startDiagnostics } from './calibration-diagnostics.js';
import { readSlotMappings } from './calibration-grid.js';

export function initCalibrationPage() {
  initScannerTuning();
  initSlotMapping();
}

// Every 200 ms: the pixel diagnostics colour the slot grid and move the sliders.
export function startDiagnosticsPoll() {
  startDiagnostics();
}

// Start-up and every hero change: the grid from get_slot_mappings.
export async function loadSlotGrid() {
  await readSlotMappings({ clear: true });
}
