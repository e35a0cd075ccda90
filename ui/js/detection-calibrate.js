// Calibrating one element, and Map All's walk over every element in order.
// The outcome of a run arrives in whichever way comes first: the desktop app's
// success script (onCalibrationDone), the "calibration-done" event of a
// failure, or check_cal_done, which also reports a run cancelled with Escape
// (that one sends nothing else). Each started run is settled once.
import { invoke, listen } from './bridge.js';
import { ELEMENTS, elementNamed } from './detection-elements.js';
import { showCalibrationMessage, hideCalibrationMessage } from './detection-message.js';

const SEQUENCE_GAP_MS = 500;
const FAILURE_SHOWN_MS = 2000;
const DONE_POLL_MS = 250;
// A run that failed after the drag reports done before its event is sent: the
// event gets this long to bring its error text before the run counts as cancelled.
const EVENT_GRACE_MS = 600;
// The overlay gives up after 30 s and says so; past this the page stops waiting for word.
const GIVE_UP_MS = 32000;

let markCalibrated = () => {};
let current = null; // { element, settled, pollTimer }
let sequence = null; // { index } of the element being calibrated
let gapTimer = 0;
let hideTimer = 0;

function stopWatching(run) {
  clearTimeout(run.pollTimer);
  run.pollTimer = 0;
}

function succeed(run) {
  markCalibrated(run.element);
  hideCalibrationMessage();
  if (!sequence) return;
  if (sequence.index >= ELEMENTS.length - 1) {
    sequence = null;
    return;
  }
  sequence.index += 1;
  const next = ELEMENTS[sequence.index].element;
  clearTimeout(gapTimer);
  gapTimer = setTimeout(() => calibrate(next), SEQUENCE_GAP_MS);
}

// The sequence stays on the failed element: the next success moves it on.
function fail(error) {
  showCalibrationMessage(['Calibration failed: ' + (error || 'unknown')]);
  clearTimeout(hideTimer);
  hideTimer = setTimeout(hideCalibrationMessage, FAILURE_SHOWN_MS);
}

function settle(outcome) {
  const run = current;
  if (!run || run.settled || !outcome || typeof outcome !== 'object') return;
  // An answer about another element belongs to a run the page no longer waits for.
  if (outcome.element && outcome.element !== run.element) return;
  run.settled = true;
  current = null;
  stopWatching(run);
  if (outcome.ok === true) succeed(run);
  else fail(typeof outcome.error === 'string' ? outcome.error : '');
}

function watch(run) {
  run.pollTimer = setTimeout(async () => {
    if (run.settled) return;
    let status = null;
    try {
      status = await invoke('check_cal_done');
    } catch (e) {
      status = null;
    }
    if (run.settled) return;
    if (status && status.done && status.ok) {
      settle({ ok: true, element: run.element });
    } else if (status && status.done) {
      run.pollTimer = setTimeout(() => settle({ ok: false, element: run.element, error: 'Cancelled' }), EVENT_GRACE_MS);
    } else if (Date.now() > run.giveUpAt) {
      settle({ ok: false, element: run.element, error: 'Timeout' });
    } else {
      watch(run);
    }
  }, DONE_POLL_MS);
}

export async function calibrate(element) {
  const info = elementNamed(element);
  if (!info) return;
  if (current) stopWatching(current);
  const run = { element, settled: false, pollTimer: 0, giveUpAt: 0 };
  current = run;
  clearTimeout(hideTimer);
  showCalibrationMessage(['Drag a box around your ' + info.overlay, 'Switch to your game and click-drag']);
  try {
    await invoke('start_click_calibration', { element });
  } catch (e) {
    console.error('[start_click_calibration]', e);
    if (current === run) {
      current = null;
      hideCalibrationMessage();
    }
    return;
  }
  if (current === run && !run.settled) {
    run.giveUpAt = Date.now() + GIVE_UP_MS;
    watch(run);
  }
}

export function mapAll() {
  clearTimeout(gapTimer);
  sequence = { index: 0 };
  calibrate(ELEMENTS[0].element);
}

// `onCalibrated(element)` marks an element's status once its box is stored.
export function initCalibration(onCalibrated) {
  markCalibrated = onCalibrated;
  window.onCalibrationDone = settle;
  listen('calibration-done', settle);
}
