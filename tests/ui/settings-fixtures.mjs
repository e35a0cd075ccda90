// Steps shared by the Settings, Cooldowns and Burst page tests.
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';
import { recordCommands, until } from './checks.mjs';

// Opens the main page, waits for its start-up and shows page `number`
// (2 Cooldowns, 3 Burst, 6 Settings).
export async function openSetupPage(browser, app, number) {
  const { page, errors, consoleErrors } = await openPage(browser, app.pageUrl());
  const log = recordCommands(page);
  await page.waitForSelector('html[data-started]', { timeout: 20000 });
  await page.click('.nav-btn[data-page="' + number + '"]');
  await page.waitForSelector('#page-' + number + '.active');
  return { page, errors, consoleErrors, log };
}

export const capsule = (page, name) => page.locator('.key-capsule[data-hotkey="' + name + '"]');

export async function capsuleText(page, name) {
  return (await capsule(page, name).textContent()).trim();
}

// The settings object of every save_ui_settings the page sent, in order;
// with `answered`, only those the back end has answered.
export function savedSettings(log, { answered = false } = {}) {
  return log.named('save_ui_settings').filter((c) => !answered || c.answered)
    .map((c) => JSON.parse(c.args.settingsJson));
}

// Waits until the back end has answered a save whose object has all of
// `fields`, so a read that follows sees it, and returns that object.
export async function waitForSave(log, fields, what = JSON.stringify(fields)) {
  return until(() => savedSettings(log, { answered: true })
    .find((s) => Object.entries(fields).every(([k, v]) => s[k] === v)),
  'a save with ' + what, 10000);
}

// Types `typed` into a number field, commits it, and waits for the answered
// save it causes to carry `field` = `expected`.
export async function commitNumber(page, log, selector, typed, field, expected) {
  const before = log.named('save_ui_settings').length;
  await page.fill(selector, typed);
  await page.press(selector, 'Enter');
  await until(async () => (await page.inputValue(selector)) === String(expected), typed + ' shown as ' + expected);
  await until(() => log.named('save_ui_settings').slice(before)
    .some((c) => c.answered && JSON.parse(c.args.settingsJson)[field] === expected), 'a save of ' + typed, 10000);
}

// A real press of a side mouse button ('back' is the fourth, 'forward' the fifth).
export async function sideButton(page, button) {
  const cdp = await page.context().newCDPSession(page);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await cdp.send('Input.dispatchMouseEvent', { type, x: 600, y: 300, button, clickCount: 1 });
  }
  await cdp.detach();
}

// Nothing the page saved may hold a value that is not a number where one belongs.
export function assertNoNaN(log) {
  for (const call of log.named('save_ui_settings')) {
    assert.ok(!/NaN|null|Infinity/.test(call.args.settingsJson), call.args.settingsJson);
  }
}
