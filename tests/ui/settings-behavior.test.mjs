// The Settings page: the UI Behavior block, the saved settings object, and
// what survives a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHeadless, launchBrowser, screenshot } from './harness.mjs';
import { assertCleanPage, until } from './checks.mjs';
import { openSetupPage, capsule, capsuleText, waitForSave } from './settings-fixtures.mjs';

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

test('the mini window\'s pop-out in "Mini overlay only" is kept: the next save keeps both windows', async () => {
  const app = await start({ window_mode: 'mini' });
  const { page, errors, log } = await openSetupPage(browser, app, 6);
  await until(async () => (await page.inputValue('#window-mode')) === 'mini', 'the stored mode');
  const mini = await browser.newPage({ viewport: { width: 240, height: 160 } });
  await mini.goto(app.pageUrl('mini.html'));
  await mini.click('#btn-pop-out');
  await until(async () => (await page.inputValue('#window-mode')) === 'both', 'the Settings page to follow the pop-out');
  await until(() => storedFile(app).window_mode === 'both', 'the stored window mode');
  await mini.close();

  const modesBefore = log.named('set_window_mode').length;
  await page.click('#sw-mini-hp + .switch');
  const saved = await waitForSave(log, { mini_show_hp: false });
  assert.equal(saved.window_mode, 'both');
  // The save is followed by the mode it carries.
  await until(() => log.named('set_window_mode').length > modesBefore, 'set_window_mode after the save');
  assert.equal(log.named('set_window_mode').at(-1).args.mode, 'both');
  assert.equal(storedFile(app).window_mode, 'both');
  const tray = page.locator('.setting-card', { has: page.locator('#sw-minimize-to-tray') });
  assert.equal(await tray.locator('.setting-description').textContent(),
    'Quillon has no tray icon, so the window minimises to the taskbar');
  await screenshot(page, 'settings-ui-behavior-after-pop-out', { clip: await page.locator('#ui-behavior-block').boundingBox() });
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

test('the on-top switches start from the stored values', async () => {
  const app = await start({ main_on_top: false, mini_on_top: true, minimize_to_tray: true });
  const { page, errors } = await openSetupPage(browser, app, 6);
  assert.deepEqual([await page.isChecked('#sw-main-on-top'), await page.isChecked('#sw-mini-on-top'),
    await page.isChecked('#sw-minimize-to-tray')], [false, true, true]);
  await assertCleanPage(page, errors);
  await page.close();
});
