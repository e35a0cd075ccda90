// Scanner Tuning: the two detection thresholds as sliders. Each movement is
// sent with update_thresholds; the diagnostics poll shows the values in force.
import { invoke } from './bridge.js';
import { el, byId } from './dom.js';
import { blockHeading, settingCard, textButton } from './setting-card.js';
import { syncSliderFill } from './sliders.js';

const DEFAULT_SAT = 25;
const DEFAULT_RATIO = 35;
const UNCHANGED = -1;

// One slider with what it needs to stay out of the poll's way: a drag in
// progress, a value not yet sent, and a count of answers it must not trust.
function makeTuner({ id, min, max, start, label, text, toArgs }) {
  const slider = el('input', { type: 'range', min: String(min), max: String(max), step: '1', value: String(start),
    class: 'slider', id, 'aria-label': label });
  const valueText = el('span', { class: 'slider-value', id: id + '-value' });
  const tuner = {
    slider,
    valueText,
    dragging: false,
    sending: false,
    queued: null,
    // Bumped whenever an update of this value settles: a poll asked before
    // then may carry the old value.
    settled: 0,
    show(value) {
      slider.value = String(value);
      valueText.textContent = text(Number(slider.value));
      syncSliderFill(slider);
    },
    busy() {
      return tuner.dragging || tuner.sending || tuner.queued !== null;
    },
  };
  // A drag sends every move; only one update is in flight at a time and the
  // latest value waiting goes next, so the last position always wins.
  const send = async (value) => {
    tuner.sending = true;
    try {
      await invoke('update_thresholds', toArgs(value));
    } catch (e) {
      console.error('[update_thresholds]', e);
    }
    tuner.settled += 1;
    tuner.sending = false;
    if (tuner.queued !== null) {
      const next = tuner.queued;
      tuner.queued = null;
      send(next);
    }
  };
  tuner.send = (value) => {
    if (tuner.sending) tuner.queued = value;
    else send(value);
  };
  slider.addEventListener('input', () => {
    const value = Number(slider.value);
    valueText.textContent = text(value);
    tuner.send(value);
  });
  slider.addEventListener('pointerdown', () => { tuner.dragging = true; });
  // The pointer may be released anywhere, also outside the page's sliders.
  const release = () => { tuner.dragging = false; };
  document.addEventListener('pointerup', release, true);
  document.addEventListener('pointercancel', release, true);
  tuner.show(start);
  return tuner;
}

const ratioText = (v) => (v / 100).toFixed(2);

const sat = makeTuner({
  id: 'tuning-sensitivity', min: 5, max: 80, start: DEFAULT_SAT, label: 'Detection Sensitivity',
  text: (v) => String(v), toArgs: (v) => ({ satThreshold: v, centerRatio: UNCHANGED }),
});
const ratio = makeTuner({
  id: 'tuning-precision', min: 10, max: 80, start: DEFAULT_RATIO, label: 'Precision Filter',
  text: ratioText, toArgs: (v) => ({ satThreshold: UNCHANGED, centerRatio: v / 100 }),
});

let resetting = false;
let resets = 0;

async function reset() {
  resetting = true;
  try {
    await invoke('update_thresholds', { satThreshold: DEFAULT_SAT, centerRatio: DEFAULT_RATIO / 100 });
    sat.show(DEFAULT_SAT);
    ratio.show(DEFAULT_RATIO);
  } catch (e) {
    console.error('[update_thresholds]', e);
  } finally {
    resetting = false;
    resets += 1;
  }
}

// What the poll compares its answer against: taken when it asks.
export function tuningMark() {
  return { sat: sat.settled, ratio: ratio.settled, resets, resetting };
}

// The values in force, from a poll asked at `mark`. A slider held by the
// user, or whose own update had not yet landed when the poll asked, keeps
// its position: the answer may predate the change.
export function showThresholdsInForce(mark, satThreshold, centerRatio) {
  if (resetting || mark.resetting || mark.resets !== resets) return;
  const satValue = Math.round(Number(satThreshold));
  if (Number.isFinite(satValue) && !sat.busy() && mark.sat === sat.settled) sat.show(satValue);
  const ratioValue = Math.round(Number(centerRatio) * 100);
  if (Number.isFinite(ratioValue) && !ratio.busy() && mark.ratio === ratio.settled) ratio.show(ratioValue);
}

export function initScannerTuning() {
  const block = byId('scanner-tuning-block');
  if (!block || block.childElementCount) return;
  const row = (tuner) => el('div', { class: 'setting-row tuning-row' }, [tuner.slider, tuner.valueText]);
  block.append(
    blockHeading('Scanner Tuning'),
    settingCard('Detection Sensitivity', 'Adjust how strictly ability states are read from the action bar', row(sat)),
    settingCard('Precision Filter', 'Reduces false positives by filtering borderline readings', row(ratio)),
    el('div', { class: 'tuning-actions' }, [textButton('Reset', '', reset, { id: 'tuning-reset' })]),
  );
}
