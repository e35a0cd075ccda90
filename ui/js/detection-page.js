// The Detection page: calibrating the screen elements, buff tracking and the live readout.

export function initDetectionPage() {}

// Every 5 s: the calibration status of each element.
export function startDetectionStatusTimer() {}

// Fed by the main window's 100 ms game-state poll.
export function showLiveReadout(gameState) {}
