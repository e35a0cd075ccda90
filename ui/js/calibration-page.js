// The Calibration page: scanner tuning, the diagnostics poll and the slot grid.

export function initCalibrationPage() {}

// Every 200 ms: the pixel diagnostics colour the slot grid and move the sliders.
export function startDiagnosticsPoll() {}

// Start-up and every hero change: the grid from get_slot_mappings.
export async function loadSlotGrid() {}
