// Steps and readings shared by the Calibration page tests.
import { openPage } from './harness.mjs';

// A calibration file as the back end writes it, with the given slot entries.
export function calibration({ abilities = [], hotkeys = [], sat = 25, ratio = 0.35 } = {}) {
  const pad = (list) => Array.from({ length: 16 }, (_, i) => list[i] ?? '');
  return {
    'quillon/calibration.json': {
      slot_centers: Array.from({ length: 16 }, () => [0, 0]),
      resource_bar: [0, 0, 0, 0], hp_bar: [0, 0, 0, 0], cast_bar: [0, 0, 0, 0],
      sat_threshold: sat, center_ratio: ratio,
      slot_abilities: pad(abilities), slot_hotkeys: pad(hotkeys),
    },
  };
}

export async function openCalibration(browser, app) {
  const opened = await openPage(browser, app.pageUrl());
  const { page } = opened;
  await page.waitForSelector('html[data-started]', { timeout: 20000 });
  await page.click('.nav-btn[data-page="5"]');
  await page.waitForSelector('#page-5.active #slot-grid .slot-cell', { state: 'visible' });
  return opened;
}

// What each cell shows: its stored ability and hotkey, the text in it, the
// key line under it, its tooltip and its look.
export const cells = (page) => page.$$eval('#slot-grid .slot', (slots) => slots.map((s) => {
  const face = s.querySelector('.slot-cell');
  const look = ['ready', 'cooldown', 'mappable', 'capturing', 'has-icon'].filter((c) => face.classList.contains(c));
  return { ability: face.dataset.abilityId, hotkey: face.dataset.hotkey, text: face.textContent,
    key: s.querySelector('.slot-key').textContent, title: face.title, look };
}));
export const cell = async (page, i) => (await cells(page))[i];
export const cellSelector = (i) => '#slot-grid .slot-cell[data-slot="' + i + '"]';

export const sliders = (page) => page.evaluate(() => ({
  sat: document.getElementById('tuning-sensitivity').value,
  satText: document.getElementById('tuning-sensitivity-value').textContent,
  ratio: document.getElementById('tuning-precision').value,
  ratioText: document.getElementById('tuning-precision-value').textContent,
}));

// Presses a mouse button ('middle', 'back' or 'forward') over an element, as
// the browser's input layer delivers it, with the modifiers named (Shift 8,
// Ctrl 2, Alt 1, added up).
export async function pressMouseButton(page, selector, button, modifiers = 0) {
  const box = await page.locator(selector).boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, button, clickCount: 1, modifiers };
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
  await cdp.detach();
}

// Diagnostics with slots 0, 2, 4 … ready, as a game in view would give them.
export function fakeDiagnostics(page, { sat = 30, ratio = 0.4 } = {}) {
  return page.route('**/invoke/get_pixel_diagnostics', (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({
      slots: Array.from({ length: 16 }, (_, i) => ({ ready: i % 2 === 0, full_sat: 40.5, center_sat: 38.1 })),
      sat_threshold: sat, center_ratio: ratio, focus: 60, hp: 90,
    }),
  }));
}

// Presses a key Playwright's keyboard does not know (F13..F24), as the
// browser's input layer delivers it.
export async function pressRawKey(page, code, keyCode) {
  const cdp = await page.context().newCDPSession(page);
  const key = { code, key: code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  await cdp.detach();
}
