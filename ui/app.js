// Entry point of the main window's page: start-up in order, then the timers.
import { waitForBridge, invokeLogged, listen } from './js/bridge.js';
import { state } from './js/state.js';
import { loadSettings } from './js/settings.js';
import { loadConfiguration } from './js/config-load.js';
import { initRotationPage } from './js/rotation-page.js';
import { drawRules } from './js/rules.js';
import { showHero } from './js/hero.js';
import { initNav } from './js/nav.js';
import { initHeader } from './js/header.js';
import { initSearch } from './js/search.js';
import { initHeroPicker } from './js/hero-picker.js';
import { checkForUpdates } from './js/update-dialog.js';
import { registerEventListeners } from './js/events.js';
import { initTheme, applyTheme, markBrowserShell } from './js/theme.js';
import { initSliders, syncAllSliders } from './js/sliders.js';
import { startPolling } from './js/polling.js';
import { initCooldownsPage } from './js/cooldowns-page.js';
import { initBurstPage } from './js/burst-page.js';
import { initDetectionPage, startDetectionStatusTimer } from './js/detection-page.js';
import { initCalibrationPage, startDiagnosticsPoll, loadSlotGrid } from './js/calibration-page.js';
import { initSettingsPage } from './js/settings-page.js';
import { rulesEdited } from './js/rule-edits.js';

const BRIDGE_CHECK_MS = 50;
const BRIDGE_WAIT_MS = 10000;
const WINDOW_STATE_MS = 10000;
const SLIDER_SYNC_MS = 500;

async function lastConfigName() {
  const last = await invokeLogged('load_last_config');
  return last && typeof last.name === 'string' && last.name ? last.name : 'quillon';
}

async function start() {
  markBrowserShell();
  initSearch();
  initNav();
  initHeader();
  initHeroPicker();
  initSliders();

  // Without a bridge the sequence still runs: every command then fails quietly.
  await waitForBridge(BRIDGE_CHECK_MS, BRIDGE_WAIT_MS / BRIDGE_CHECK_MS);
  // What this machine holds, at once: nothing here waits for the service.
  await loadSettings();
  showHero();

  registerEventListeners();
  // The service's rules for a hero just chosen come after the switch itself.
  // Rule edits not yet saved stay on the page: the user's next save decides.
  listen('hero-settings-changed', (payload) => {
    if (payload && payload.hero === state.hero && !rulesEdited()) loadSettings();
  });
  initTheme();
  initSettingsPage();
  initCooldownsPage();
  initBurstPage();
  initDetectionPage();
  initCalibrationPage();
  loadSlotGrid();
  initRotationPage();
  applyTheme();
  drawRules();

  // The configuration used last (the built-in one when there is none), so a
  // restart shows the rules the user left; it may wait for the service and
  // redraws when it answers. The update check goes after it, not ahead of it
  // in the network queue.
  const loaded = state.configLabel ? Promise.resolve() : lastConfigName().then(loadConfiguration);

  startPolling();
  startDiagnosticsPoll();
  startDetectionStatusTimer();
  setInterval(() => invokeLogged('save_window_state'), WINDOW_STATE_MS);
  setInterval(syncAllSliders, SLIDER_SYNC_MS);
  // Lets tests know the page is drawn and usable, and, once the configuration
  // has loaded too, that the whole sequence has run.
  document.documentElement.dataset.drawn = 'true';
  await loaded;
  checkForUpdates();
  document.documentElement.dataset.started = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
