// Entry point of the main window's page: start-up in order, then the timers.
import { waitForBridge } from './js/bridge.js';
import { state } from './js/state.js';
import { loadSettings } from './js/settings.js';
import { loadConfiguration } from './js/config-load.js';
import { initRotationPage } from './js/rotation-page.js';
import { drawRules } from './js/rules.js';
import { showHero } from './js/hero.js';
import { byId } from './js/dom.js';

async function start() {
  await waitForBridge(50, 200);
  if (!state.configLabel) await loadConfiguration('quillon');
  await loadSettings();
  showHero();
  const caption = byId('config-loaded-label');
  if (caption) caption.textContent = 'Config: ' + state.configLabel;
  initRotationPage();
  drawRules();
}

start();
