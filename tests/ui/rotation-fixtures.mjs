// Rule sets and page steps shared by the Rotation page tests.
import assert from 'node:assert/strict';
import { startHeadless, openPage } from './harness.mjs';

export function rule(ability_id, extra = {}) {
  return { ability_id, hotkey: '', condition: 'Ignore', fury_threshold: 0, cooldown_ms: 0, active_conditions: [], ...extra };
}

export function cond(ct, op, val, extra_id = 0) {
  return { ct, op, val, extra_id };
}

// The hero's shipped rule file in the data folder: what the built-in
// configuration loads when no service answers.
export function shippedRules(hero, chill, spend = []) {
  return { ['quillon/configs/' + hero.toLowerCase() + '.json']: { hero, rules_chill: chill, rules_spend: spend } };
}

// A Tariq set of the kind a player keeps: pictures, hotkeys, times, and
// conditions of most kinds.
export const REALISTIC_TARIQ = [
  rule('blood_frenzy', { cooldown_ms: 45000, active_conditions: [cond('Buff', 'Active', 2, 1226), cond('EnemyHP', 'Above', 20)] }),
  rule('face_breaker', { active_conditions: [cond('Resource', 'Above', 60)] }),
  rule('cleaving_arc', { channel_ms: 2000, active_conditions: [cond('PartyHP', 'Below', 50)] }),
  rule('ground_slam', { cooldown_ms: 8000, active_conditions: [cond('After', 'NA', 15, 1225), cond('Buff', 'NotActive', 1, 1226)] }),
  rule('last_stand', { cooldown_ms: 500, active_conditions: [cond('MyHP', 'Below', 30)] }),
  rule('iron_greatsword', { active_conditions: [cond('Buff', 'Active', 0, 4242)] }),
  rule('bloodrite_drums', { cooldown_ms: 120000 }),
  rule('rending_chain', { condition: 'Below', fury_threshold: 40 }),
];

// Slot hotkeys for the realistic set, as the Calibration page would map them.
export async function mapRealisticSlots(app) {
  const slots = ['blood_frenzy', 'face_breaker', 'cleaving_arc', 'ground_slam', 'last_stand', 'iron_greatsword', 'rending_chain'];
  const keys = ['1', '2', '3', '4', 'Q', 's-E', 'R'];
  for (let i = 0; i < slots.length; i++) {
    await app.invoke('save_slot_mapping', { slot: i, abilityId: slots[i], hotkey: keys[i] });
  }
}

// Waits for the start-up load, then brings the Rotation page up (through its
// navigation button, or directly where the frame has no navigation yet).
export async function showRotation(page) {
  // The label and the rule list show before the page's buttons are wired. A
  // list at the 500-rule limit on a busy two-core machine takes its time.
  await page.waitForSelector('html[data-started]', { timeout: 60000 });
  await page.waitForFunction(() => (document.getElementById('config-loaded-label')?.textContent || 'Config: default') !== 'Config: default'
    && document.querySelector('#rule-list .rule-add'));
  await page.click('.nav-btn[data-page="1"]');
  try {
    await page.waitForSelector('#page-1.active', { timeout: 500 });
  } catch {
    await page.evaluate(() => {
      for (const p of document.querySelectorAll('.page')) p.classList.toggle('active', p.id === 'page-1');
    });
  }
  await page.waitForSelector('#rule-list .rule-add', { state: 'visible' });
}

export async function rowCount(page) {
  return page.locator('#rule-list .rule-row').count();
}

export async function rowIcons(page) {
  return page.$$eval('#rule-list .rule-row .rule-icon', (els) => els.map((e) => e.title));
}

export async function pillTexts(page, row) {
  return page.locator('#rule-list .rule-row').nth(row).locator('.pill').allTextContents();
}

// Nothing thrown, nothing raw on the screen.
export async function assertClean(page, errors) {
  assert.deepEqual(errors, []);
  const text = await page.evaluate(() => document.body.innerText);
  for (const raw of ['undefined', '[object', 'NaN', 'Error:']) assert.ok(!text.includes(raw), 'page shows ' + raw);
}

// The settings the page sends with the next save_settings.
export function captureSave(page) {
  return new Promise((resolve) => {
    page.on('request', (r) => {
      if (r.url().includes('/invoke/save_settings')) resolve(JSON.parse(JSON.parse(r.postData()).settingsJson));
    });
  });
}

export async function saveAs(page, name, { share = false } = {}) {
  await page.click('#btn-save-config');
  await page.fill('.save-dialog .save-name', name);
  if (share) await page.click('.save-dialog .save-share');
  await page.click('.save-dialog .save-confirm');
}

// Retries `check` until it stops throwing (commands the page sends without
// waiting land a moment after the click).
export async function eventually(check, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// One back end and one page per test, so no test sees another's edits.
// Ends with the checks every page test makes.
export async function withRotation(browser, { files = {}, setup, service = null, viewport } = {}, body) {
  const app = await startHeadless({ files, service });
  try {
    if (setup) await setup(app);
    const { page, errors } = await openPage(browser, app.pageUrl(), viewport);
    await showRotation(page);
    await body({ app, page, errors });
    await assertClean(page, errors);
    await page.close();
  } finally {
    await app.stop();
  }
}

// Opens Load Config and waits until its list is drawn.
export async function openLoadPicker(page) {
  await page.click('#btn-load-config');
  await page.waitForSelector('.config-picker .config-row, .config-picker .config-message');
}
