// The Settings page: hotkey capture, pause keys and lengths, Reset Hotkeys,
// the UI Behavior block, and what survives a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser, screenshot } from './harness.mjs';
import { assertCleanPage } from './checks.mjs';
import {
  openSetupPage, capsule, capsuleText, savedSettings, waitForSave, commitNumber, sideButton, assertNoNaN,
} from './settings-fixtures.mjs';

const apps = [];
let browser;
after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

async function start(settings = null, options = {}) {
  const files = settings ? { 'quillon/ui_settings.json': settings } : {};
  const app = await startHeadless({ files, ...options });
  apps.push(app);
  browser ??= await launchBrowser();
  return app;
}

test('Hide Menu stores the key with the modifier held, and shows both', async () => {
  const app = await start({ hotkey_hide_menu: 0x70, hotkey_hide_modifier: 0 });
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  assert.equal(await capsuleText(page, 'hideMenu'), 'F1');
  for (const [keys, code, modifier, label] of [
    ['Alt+Backquote', 0xC0, 1, 'Alt+`'],
    ['Control+F5', 0x74, 2, 'Ctrl+F5'],
    ['Shift+KeyH', 0x48, 4, 'Shift+H'],
    ['KeyJ', 0x4A, 0, 'J'],
  ]) {
    await capsule(page, 'hideMenu').click();
    assert.equal(await capsuleText(page, 'hideMenu'), '...');
    await page.keyboard.press(keys);
    assert.equal(await capsuleText(page, 'hideMenu'), label, keys);
    await waitForSave(log, { hotkey_hide_menu: code, hotkey_hide_modifier: modifier }, keys);
  }
  const stored = await app.invoke('get_settings');
  assert.equal(stored.hotkey_hide_menu, 0x4A);
  assert.equal(stored.hotkey_hide_modifier, 0);
  await assertCleanPage(page, errors);
  await page.close();
});

test('every global hotkey capsule takes a key from the keyboard, Pause Keys 3 and 4 included', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  for (const [name, key, field, code, label] of [
    ['startStop', 'NumpadSubtract', 'hotkey_start_stop', 0x6D, 'N-'],
    ['toggleMode', 'NumpadAdd', 'hotkey_toggle_mode', 0x6B, 'N+'],
    ['miniMode', 'F12', 'hotkey_mini_mode', 0x7B, 'F12'],
    ['pauseKey1', 'Digit7', 'pause_key_1', 0x37, '7'],
    ['pauseKey2', 'Space', 'pause_key_2', 0x20, 'Space'],
    ['pauseKey3', 'KeyQ', 'pause_key_3', 0x51, 'Q'],
    ['pauseKey4', 'F8', 'pause_key_4', 0x77, 'F8'],
    ['mountPause', 'Tab', 'mount_pause_key', 0x09, 'Tab'],
  ]) {
    await capsule(page, name).click();
    await page.keyboard.press(key);
    assert.equal(await capsuleText(page, name), label, name);
    await waitForSave(log, { [field]: code }, name);
  }
  // Space and Tab went to the capture, not to the focused capsule or the page.
  assert.equal(await capsuleText(page, 'pauseKey2'), 'Space');
  const stored = await app.invoke('get_settings');
  assert.deepEqual([stored.pause_key_3, stored.pause_key_4], [0x51, 0x77]);
  await assertCleanPage(page, errors);
  await page.close();
});

test('a modifier alone never ends a capture, Escape cancels, and one press ends every waiting capture', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  await capsule(page, 'startStop').click();
  for (const key of ['Shift', 'Control', 'Alt', 'Meta']) {
    await page.keyboard.press(key);
    assert.equal(await capsuleText(page, 'startStop'), '...', key);
  }
  await page.keyboard.press('Escape');
  assert.equal(await capsuleText(page, 'startStop'), 'N+');

  // One global capture at a time: starting another restores the first.
  await capsule(page, 'startStop').click();
  await capsule(page, 'toggleMode').click();
  assert.equal(await capsuleText(page, 'startStop'), 'N+');
  assert.equal(await capsuleText(page, 'toggleMode'), '...');
  // The single-key capture waits beside it; Escape restores both.
  await capsule(page, 'mountPause').click();
  assert.equal(await capsuleText(page, 'mountPause'), 'Press key...');
  await page.keyboard.press('Escape');
  assert.deepEqual([await capsuleText(page, 'toggleMode'), await capsuleText(page, 'mountPause')], ['N-', 'None']);
  await page.waitForTimeout(300);
  assert.equal(log.named('save_ui_settings').length, 0, 'a cancelled capture saves nothing');

  await capsule(page, 'miniMode').click();
  await capsule(page, 'mountPause').click();
  await page.keyboard.press('KeyK');
  assert.deepEqual([await capsuleText(page, 'miniMode'), await capsuleText(page, 'mountPause')], ['K', 'K']);
  await waitForSave(log, { hotkey_mini_mode: 0x4B, mount_pause_key: 0x4B });
  await assertCleanPage(page, errors);
  await page.close();
});

test('the fourth and fifth mouse buttons end a global capture as M4 and M5, as the slots name them', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  const url = page.url();
  await capsule(page, 'pauseKey1').click();
  await sideButton(page, 'back');
  assert.equal(await capsuleText(page, 'pauseKey1'), 'M4');
  await waitForSave(log, { pause_key_1: 0x05 });

  // Hide Menu takes the button with no modifier.
  await capsule(page, 'hideMenu').click();
  await sideButton(page, 'forward');
  assert.equal(await capsuleText(page, 'hideMenu'), 'M5');
  await waitForSave(log, { hotkey_hide_menu: 0x06, hotkey_hide_modifier: 0 });
  // The buttons' history navigation did not leave the page.
  await page.waitForTimeout(300);
  assert.equal(page.url(), url);
  await assertCleanPage(page, errors);
  await page.close();
});

test('pause lengths clamp to 100-5000 as whole numbers; a field that is not a number keeps the length', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  assert.deepEqual(await page.$$eval('.number-field[data-pause]', (f) => f.map((x) => x.value)), ['800', '1000', '600', '400']);
  for (const [typed, shown] of [['2500', 2500], ['50', 100], ['99999', 5000], ['1234.6', 1235], ['-300', 100]]) {
    await commitNumber(page, log, '#pause-dur-3', typed, 'pause_dur_3', shown);
  }
  const saves = log.named('save_ui_settings').length;
  // A number field holding text has the value "" to the page.
  await page.evaluate(() => {
    const f = document.getElementById('pause-dur-3');
    f.value = 'abc';
    f.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await page.inputValue('#pause-dur-3'), '100');
  await page.waitForTimeout(300);
  assert.equal(log.named('save_ui_settings').length, saves, 'nothing saved for a non-number');
  // The next save still carries the kept length.
  await capsule(page, 'startStop').click();
  await page.keyboard.press('F2');
  await waitForSave(log, { hotkey_start_stop: 0x71, pause_dur_3: 100 });
  assertNoNaN(log);
  await assertCleanPage(page, errors);
  await page.close();
});

test('Reset Hotkeys restores every default, lengths included, and saves', async () => {
  const app = await start({
    hotkey_start_stop: 0x70, hotkey_toggle_mode: 0x71, hotkey_hide_menu: 0x41, hotkey_hide_modifier: 2, hotkey_mini_mode: 0x42,
    pause_key_1: 0x43, pause_key_2: 0x44, pause_key_3: 0x45, pause_key_4: 0x46,
    pause_dur_1: 100, pause_dur_2: 200, pause_dur_3: 300, pause_dur_4: 5000, burst_hotkey: 0x47, mount_pause_key: 0x48,
  });
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  const labels = () => page.$$eval('#hotkeys-block .key-capsule', (c) => c.map((x) => x.textContent));
  assert.deepEqual(await labels(), ['F1', 'C', 'F2', 'D', 'Ctrl+A', 'E', 'B', 'F', 'H']);
  await screenshot(page, 'settings-page');
  await page.click('#btn-reset-hotkeys');
  assert.deepEqual(await labels(), ['N+', 'Z', 'N-', 'M4', 'Alt+`', 'None', 'None', 'None', 'None']);
  assert.deepEqual(await page.$$eval('.number-field[data-pause]', (f) => f.map((x) => x.value)), ['800', '1000', '600', '400']);
  const saved = await waitForSave(log, { hotkey_start_stop: 0x6B });
  assert.deepEqual(saved, { ...saved,
    hotkey_toggle_mode: 0x6D, hotkey_hide_menu: 0xC0, hotkey_hide_modifier: 1, hotkey_mini_mode: 0,
    pause_key_1: 0x5A, pause_key_2: 0x05, pause_key_3: 0, pause_key_4: 0,
    pause_dur_1: 800, pause_dur_2: 1000, pause_dur_3: 600, pause_dur_4: 400, burst_hotkey: 0, mount_pause_key: 0 });
  assert.equal(savedSettings(log).length, 1);
  await assertCleanPage(page, errors);
  await page.close();
});
