// The Detection page: calibrating the screen elements, buff tracking and the live readout.
import { invokeLogged } from './bridge.js';
import { byId, el } from './dom.js';
import { state } from './state.js';
import { blockHeading, settingCard, textButton } from './setting-card.js';
import { ELEMENTS } from './detection-elements.js';
import { calibrate, mapAll, initCalibration } from './detection-calibrate.js';
import { showPreview } from './detection-preview.js';
import { buildBuffTracking, takeTrackedBuffs, redrawTrackedIfHeroChanged } from './detection-buffs.js';
import { buildLiveReadout, drawLiveReadout } from './detection-readout.js';

const STATUS_REFRESH_MS = 5000;

const statuses = new Map(); // element name → its status text

// `atDefault`: the element reads from a built-in place the user never drew,
// which may well not be where the game shows it.
function setStatus(element, calibrated, atDefault = false) {
  const status = statuses.get(element);
  if (!status) return;
  status.textContent = calibrated ? 'Calibrated' : atDefault ? 'Default, not calibrated' : 'Not calibrated';
  status.classList.toggle('done', calibrated);
  status.title = !calibrated && atDefault ? 'Reading from a built-in place; press Map to draw where your game shows it' : '';
}

function elementCard(info) {
  const status = el('span', { class: 'calibration-status', text: 'Not calibrated' });
  statuses.set(info.element, status);
  return settingCard(info.label, info.description, [
    status,
    textButton('Map', 'primary', () => calibrate(info.element), { dataset: { map: info.element } }),
    textButton('View', '', () => showPreview(info.preview), { dataset: { view: info.element } }),
  ], { dataset: { element: info.element } });
}

function buildUiElements(block) {
  block.replaceChildren(
    blockHeading('UI Elements'),
    settingCard('All Elements', 'Step through calibration in sequence', [
      textButton('Map All', 'primary', mapAll, { id: 'map-all' }),
      textButton('View All', '', () => showPreview('all'), { id: 'view-all' }),
    ]),
    ...ELEMENTS.map(elementCard),
  );
}

// `withBuffs`: the tracked buffs come from here only at start-up; later the
// page keeps its own list, redrawn from add_tracked_buff's answers.
async function refreshStatuses(withBuffs) {
  const calibration = await invokeLogged('get_calibration');
  if (calibration && typeof calibration === 'object') {
    const defaults = Array.isArray(calibration.defaults) ? calibration.defaults : [];
    for (const info of ELEMENTS) {
      setStatus(info.element, calibration[info.flag] === true, defaults.includes(info.element));
    }
    if (withBuffs) takeTrackedBuffs(calibration.buff_tracked);
  }
  redrawTrackedIfHeroChanged();
}

export function initDetectionPage() {
  const elements = byId('ui-elements-block');
  const buffs = byId('buff-tracking-block');
  const readout = byId('live-readout-block');
  if (elements) buildUiElements(elements);
  if (buffs) buildBuffTracking(buffs);
  if (readout) buildLiveReadout(readout);
  initCalibration((element) => setStatus(element, true));
  refreshStatuses(true);
}

// Every 5 s: the calibration status of each element.
export function startDetectionStatusTimer() {
  setInterval(() => refreshStatuses(false), STATUS_REFRESH_MS);
}

// Fed by the main window's 100 ms game-state poll.
export function showLiveReadout(gameState) {
  if (!gameState || typeof gameState !== 'object') return;
  drawLiveReadout(gameState, typeof gameState.hero === 'string' ? gameState.hero : state.hero);
}
