// The Settings page: hotkey capture, pause keys and lengths, Reset Hotkeys,
// the UI Behavior block, and what survives a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHeadless, launchBrowser, screenshot } from './harness.mjs';
import { assertCleanPage, until } from './checks.mjs';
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

const storedFile = (app) => JSON.parse(readFileSync(path.join(app.dataDir, 'ui_settings.json'), 'utf8'));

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

test('the fourth and fifth mouse buttons end a global capture as M3 and M4', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  const url = page.url();
  await capsule(page, 'pauseKey1').click();
  await sideButton(page, 'back');
  assert.equal(await capsuleText(page, 'pauseKey1'), 'M3');
  await waitForSave(log, { pause_key_1: 0x05 });

  // Hide Menu takes the button with no modifier.
  await capsule(page, 'hideMenu').click();
  await sideButton(page, 'forward');
  assert.equal(await capsuleText(page, 'hideMenu'), 'M4');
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

test('pause keys and lengths survive a restart, and changing another hotkey keeps them', async () => {
  const first = await start();
  let opened = await openSetupPage(browser, first, 6);
  await capsule(opened.page, 'pauseKey3').click();
  await opened.page.keyboard.press('KeyX');
  await capsule(opened.page, 'pauseKey4').click();
  await opened.page.keyboard.press('F9');
  for (const [i, ms] of [[1, '1500'], [4, '2200']]) {
    await opened.page.fill('#pause-dur-' + i, ms);
    await opened.page.press('#pause-dur-' + i, 'Enter');
  }
  await waitForSave(opened.log, { pause_key_3: 0x58, pause_key_4: 0x78, pause_dur_1: 1500, pause_dur_4: 2200 });
  await opened.page.close();
  await first.stop({ keepData: true });

  const second = await start(null, { appdata: first.appdata });
  opened = await openSetupPage(browser, second, 6);
  const { page, errors, log } = opened;
  await until(async () => (await capsuleText(page, 'pauseKey3')) === 'X', 'the stored Pause Key 3');
  assert.equal(await capsuleText(page, 'pauseKey4'), 'F9');
  assert.deepEqual(await page.$$eval('.number-field[data-pause]', (f) => f.map((x) => x.value)), ['1500', '1000', '600', '2200']);
  await capsule(page, 'toggleMode').click();
  await page.keyboard.press('KeyG');
  const saved = await waitForSave(log, { hotkey_toggle_mode: 0x47 });
  assert.deepEqual([saved.pause_key_3, saved.pause_key_4, saved.pause_dur_1, saved.pause_dur_4], [0x58, 0x78, 1500, 2200]);
  const file = storedFile(second);
  assert.deepEqual([file.pause_key_3, file.pause_key_4, file.pause_dur_1, file.pause_dur_4], [0x58, 0x78, 1500, 2200]);
  await assertCleanPage(page, errors);
  await page.close();
});

test('a save sends the whole object with its fallbacks, then set_window_mode', async () => {
  // Zero first and second pause keys are written as their defaults.
  const app = await start({ hotkey_hide_modifier: 1, pause_key_1: 0, pause_key_2: 0, window_mode: 'main', mini_show_hp: false });
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  assert.equal(await page.inputValue('#window-mode'), 'main');
  assert.equal(await page.isChecked('#sw-mini-hp'), false);
  await capsule(page, 'startStop').click();
  await page.keyboard.press('F3');
  const saved = await waitForSave(log, { hotkey_start_stop: 0x72 });
  assert.deepEqual(saved, {
    hotkey_start_stop: 0x72, hotkey_toggle_mode: 0x6D, hotkey_hide_menu: 0xC0, hotkey_hide_modifier: 1, hotkey_mini_mode: 0,
    pause_key_1: 0x5A, pause_key_2: 0x05, pause_key_3: 0, pause_key_4: 0,
    pause_dur_1: 800, pause_dur_2: 1000, pause_dur_3: 600, pause_dur_4: 400,
    burst_hotkey: 0, mount_pause_key: 0, window_mode: 'main',
    mini_show_hp: false, mini_show_fury: true, mini_show_mode: true, main_on_top: true, mini_on_top: true,
    minimize_to_tray: false, cooldown_hotkey: 0, cooldown_auto_resume: true, cooldown_resume_ms: 45000,
  });
  await until(() => log.named('set_window_mode').length > 0, 'set_window_mode');
  const names = log.names();
  assert.ok(names.indexOf('set_window_mode') > names.indexOf('save_ui_settings'));
  assert.deepEqual(log.named('set_window_mode')[0].args, { mode: 'main' });
  await assertCleanPage(page, errors);
  await page.close();
});

test('"Mini overlay only" saves window_mode mini and switches the windows at once', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  assert.equal(await page.inputValue('#window-mode'), 'both');
  await page.selectOption('#window-mode', 'mini');
  await waitForSave(log, { window_mode: 'mini' });
  await until(() => log.named('set_window_mode').some((c) => c.args.mode === 'mini'), 'set_window_mode mini');
  await until(() => storedFile(app).window_mode === 'mini', 'the stored window mode');
  await assertCleanPage(page, errors);
  await page.close();
});

test('the on-top switches call set_always_on_top before the save; the other switches save', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  for (const [id, window, field] of [['#sw-main-on-top', 'main', 'main_on_top'], ['#sw-mini-on-top', 'mini', 'mini_on_top']]) {
    assert.equal(await page.isChecked(id), true);
    await page.click(id + ' + .switch');
    const saved = await waitForSave(log, { [field]: false }, field);
    assert.equal(saved[field], false);
    const onTop = log.calls.findIndex((c) => c.command === 'set_always_on_top' && c.args.window === window);
    const save = log.calls.findIndex((c) => c.command === 'save_ui_settings' && JSON.parse(c.args.settingsJson)[field] === false);
    assert.ok(onTop >= 0, 'set_always_on_top for ' + window);
    assert.deepEqual(log.calls[onTop].args, { window, onTop: false });
    assert.ok(onTop < save, field + ': set_always_on_top first');
  }
  // A click on the card's label flips its switch.
  for (const [label, id, field, value] of [
    ['Minimize to tray', '#sw-minimize-to-tray', 'minimize_to_tray', true],
    ['Show Fury/Focus Bar', '#sw-mini-fury', 'mini_show_fury', false],
    ['Show HP Bar', '#sw-mini-hp', 'mini_show_hp', false],
    ['Show Mode Toggle', '#sw-mini-mode', 'mini_show_mode', false],
  ]) {
    await page.locator('#ui-behavior-block .setting-label', { hasText: label }).click();
    assert.equal(await page.isChecked(id), value, label);
    await waitForSave(log, { [field]: value }, label);
  }
  await until(() => storedFile(app).minimize_to_tray === true && storedFile(app).mini_show_mode === false, 'the stored switches');
  // Focusing a switch's checkbox scrolls the page area only, never the frame around it.
  const frameScroll = await page.evaluate(() => {
    let n = window.scrollY;
    for (let e = document.getElementById('pages').parentElement; e; e = e.parentElement) n += e.scrollTop;
    return n;
  });
  assert.equal(frameScroll, 0, 'the frame scrolled');
  await page.evaluate(() => { const pages = document.getElementById('pages'); pages.scrollTop = pages.scrollHeight; });
  await screenshot(page, 'settings-ui-behavior');
  await assertCleanPage(page, errors);
  await page.close();
});

test('the on-top switches start from the stored values', async (t) => {
  const app = await start({ main_on_top: false, mini_on_top: true, minimize_to_tray: true });
  if ((await app.invoke('get_settings')).main_on_top === undefined) {
    t.skip('the back end does not report the on-top flags yet');
    return;
  }
  const { page, errors } = await openSetupPage(browser, app, 6);
  assert.deepEqual([await page.isChecked('#sw-main-on-top'), await page.isChecked('#sw-mini-on-top'),
    await page.isChecked('#sw-minimize-to-tray')], [false, true, true]);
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
  assert.deepEqual(await labels(), ['N+', 'Z', 'N-', 'M3', 'Alt+`', 'None', 'None', 'None', 'None']);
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
