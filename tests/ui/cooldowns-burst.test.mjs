// The Cooldowns and Burst pages: the Cooldown Holder settings, the protected
// cooldowns list, the burst hotkey and the burst sequence.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser, screenshot } from './harness.mjs';
import { assertCleanPage, until } from './checks.mjs';
import { rule, shippedRules } from './rotation-fixtures.mjs';
import { openSetupPage, capsule, capsuleText, waitForSave, commitNumber, assertNoNaN } from './settings-fixtures.mjs';

const apps = [];
let browser;
after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

// Tariq's abilities come from the built-in game data: 1219 Face Breaker,
// 1220 Iron Roar, 1221 Cleaving Arc, 1224 Ground Slam, 1225 Leap Smash ...
const CHILL = [rule('1219'), rule('1224'), rule('1221')];
const SPEND = [rule('1221'), rule('1226')];

// Rules show the hotkey of their ability's slot.
const SLOTS = [['1219', '2'], ['1221', 's-Q'], ['1226', 'R']];

async function start(files = shippedRules('Tariq', CHILL, SPEND), options = {}) {
  const app = await startHeadless({ files, ...options });
  apps.push(app);
  for (const [i, [abilityId, hotkey]] of SLOTS.entries()) await app.invoke('save_slot_mapping', { slot: i, abilityId, hotkey });
  browser ??= await launchBrowser();
  return app;
}

async function pick(page, plusButton, label) {
  await page.click(plusButton);
  await page.click('.flat-ability-picker .ability-tile[title="' + label + '"]');
  await page.waitForSelector('.flat-ability-picker', { state: 'detached' });
}

const rows = (page, list) => page.$$eval(list + ' .ordered-row', (r) => r.map((x) => x.querySelector('.ordered-pos').textContent
  + ' ' + x.querySelector('.ordered-text').textContent));

test('the Cooldown Holder shows its defaults, clamps the timer and saves all three', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 2);
  assert.equal(await page.isChecked('#sw-auto-resume'), true);
  assert.equal(await page.inputValue('#cooldown-resume-ms'), '45000');
  assert.equal(await capsuleText(page, 'cooldownHold'), 'None');

  await page.locator('#cooldown-holder-block .setting-label', { hasText: 'Auto-Resume' }).first().click();
  assert.equal(await page.isChecked('#sw-auto-resume'), false);
  await waitForSave(log, { cooldown_auto_resume: false });
  for (const [typed, shown] of [['30000', 30000], ['100', 500], ['500000', 120000], ['7250.4', 7250]]) {
    await commitNumber(page, log, '#cooldown-resume-ms', typed, 'cooldown_resume_ms', shown);
  }
  const saves = log.named('save_ui_settings').length;
  await page.evaluate(() => {
    const f = document.getElementById('cooldown-resume-ms');
    f.value = '';
    f.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await page.inputValue('#cooldown-resume-ms'), '7250');
  await page.waitForTimeout(300);
  assert.equal(log.named('save_ui_settings').length, saves);

  await capsule(page, 'cooldownHold').click();
  assert.equal(await capsuleText(page, 'cooldownHold'), '...');
  await page.keyboard.press('F10');
  assert.equal(await capsuleText(page, 'cooldownHold'), 'F10');
  await waitForSave(log, { cooldown_hotkey: 0x79, cooldown_auto_resume: false, cooldown_resume_ms: 7250 });
  assertNoNaN(log);
  await assertCleanPage(page, errors);
  await page.close();
});

test('the Cooldown Holder settings survive a restart', async () => {
  const first = await start();
  let opened = await openSetupPage(browser, first, 2);
  await setHolder(opened.page);
  await waitForSave(opened.log, { cooldown_hotkey: 0x48, cooldown_auto_resume: false, cooldown_resume_ms: 9000 });
  await opened.page.close();
  await first.stop({ keepData: true });

  const second = await start({}, { appdata: first.appdata });
  opened = await openSetupPage(browser, second, 2);
  const { page, errors } = opened;
  await until(async () => (await capsuleText(page, 'cooldownHold')) === 'H', 'the stored hotkey');
  assert.equal(await page.isChecked('#sw-auto-resume'), false);
  assert.equal(await page.inputValue('#cooldown-resume-ms'), '9000');
  await assertCleanPage(page, errors);
  await page.close();

  async function setHolder(p) {
    await p.click('#sw-auto-resume + .switch');
    await p.fill('#cooldown-resume-ms', '9000');
    await p.press('#cooldown-resume-ms', 'Enter');
    await capsule(p, 'cooldownHold').click();
    await p.keyboard.press('KeyH');
  }
});

test('protected cooldowns: a duplicate keeps one entry, Save stores the list, Clear empties the page only', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 2);
  await pick(page, '#btn-add-protected', 'Face Breaker');
  await pick(page, '#btn-add-protected', 'Leap Smash');
  await pick(page, '#btn-add-protected', 'Face Breaker');
  assert.deepEqual(await rows(page, '#protected-list'), ['1. Face Breaker', '2. Leap Smash']);
  await page.click('#btn-save-cooldowns');
  await page.waitForFunction(() => document.getElementById('btn-save-cooldowns').textContent === 'Saved ✓');
  assert.deepEqual(log.named('save_cooldown_abilities').at(-1).args, { abilities: ['1219', '1225'] });
  assert.deepEqual((await app.invoke('get_settings')).cooldown_abilities, ['1219', '1225']);
  await page.waitForFunction(() => document.getElementById('btn-save-cooldowns').textContent === 'Save Cooldowns',
    null, { timeout: 5000 });
  await screenshot(page, 'cooldowns-page');

  await page.click('#protected-list .ordered-row:first-child .row-btn');
  assert.deepEqual(await rows(page, '#protected-list'), ['1. Leap Smash']);
  await page.click('#btn-clear-cooldowns');
  assert.deepEqual(await rows(page, '#protected-list'), []);
  assert.deepEqual((await app.invoke('get_settings')).cooldown_abilities, ['1219', '1225']);

  // Escape and a click beside the tiles close the picker without a choice.
  await page.click('#btn-add-protected');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.flat-ability-picker', { state: 'detached' });
  await page.click('#btn-add-protected');
  await page.mouse.click(5, 5);
  await page.waitForSelector('.flat-ability-picker', { state: 'detached' });
  assert.deepEqual(await rows(page, '#protected-list'), []);

  // Escape during a capture cancels it and closes the picker opened meanwhile.
  await capsule(page, 'cooldownHold').click();
  await page.click('#btn-add-protected');
  await page.waitForSelector('.flat-ability-picker');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.flat-ability-picker', { state: 'detached' });
  assert.equal(await capsuleText(page, 'cooldownHold'), 'None');
  await assertCleanPage(page, errors);
  await page.close();
});

test('protected cooldowns named as the rules name them show their ability and are not added twice', async () => {
  const app = await start();
  await app.invoke('save_cooldown_abilities', { abilities: ['face_breaker', 'ground-slam'] });
  const { page, errors, log } = await openSetupPage(browser, app, 2);
  await until(async () => (await rows(page, '#protected-list')).length === 2, 'the stored list');
  assert.deepEqual(await rows(page, '#protected-list'), ['1. Face Breaker', '2. Ground Slam']);
  await pick(page, '#btn-add-protected', 'Face Breaker');
  await pick(page, '#btn-add-protected', 'Leap Smash');
  assert.deepEqual(await rows(page, '#protected-list'), ['1. Face Breaker', '2. Ground Slam', '3. Leap Smash']);
  await page.click('#btn-save-cooldowns');
  await until(() => log.named('save_cooldown_abilities').length === 1, 'the save');
  assert.deepEqual(log.named('save_cooldown_abilities')[0].args, { abilities: ['face_breaker', 'ground-slam', '1225'] });
  await assertCleanPage(page, errors);
  await page.close();
});

test('a burst entry is the hotkey of the first rule using the ability, else its id', async () => {
  const app = await start();
  const { page, errors } = await openSetupPage(browser, app, 3);
  for (const label of ['Face Breaker', 'Cleaving Arc', 'Ground Slam', 'Leap Smash', 'War Cry']) {
    await pick(page, '#btn-add-burst', label);
  }
  // Ground Slam: its rule has no hotkey. Leap Smash: no rule uses it.
  assert.deepEqual(await rows(page, '#burst-list'), ['1. 2', '2. s-Q', '3. 1224', '4. 1225', '5. R']);
  await assertCleanPage(page, errors);
  await page.close();
});

test('burst list: ▲ ▼ swap with the neighbour and do nothing at the ends; Save stores it; a rejected save keeps the label', async () => {
  const app = await start();
  const { page, errors, log } = await openSetupPage(browser, app, 3);
  for (const label of ['Face Breaker', 'Leap Smash', 'War Cry']) await pick(page, '#btn-add-burst', label);
  const row = (i) => page.locator('#burst-list .ordered-row').nth(i);
  const texts = async () => (await rows(page, '#burst-list')).map((r) => r.split(' ')[1]);
  assert.deepEqual(await texts(), ['2', '1225', 'R']);
  await row(0).getByRole('button', { name: 'Move up' }).click({ force: true });
  await row(2).getByRole('button', { name: 'Move down' }).click({ force: true });
  assert.deepEqual(await texts(), ['2', '1225', 'R']);
  await row(0).getByRole('button', { name: 'Move down' }).click();
  assert.deepEqual(await texts(), ['1225', '2', 'R']);
  await row(2).getByRole('button', { name: 'Move up' }).click();
  assert.deepEqual(await texts(), ['1225', 'R', '2']);
  await row(1).getByRole('button', { name: 'Remove' }).click();
  assert.deepEqual(await rows(page, '#burst-list'), ['1. 1225', '2. 2']);

  await page.click('#btn-save-burst');
  await page.waitForFunction(() => document.getElementById('btn-save-burst').textContent === 'Saved ✓');
  assert.deepEqual(log.named('save_burst_sequence').at(-1).args, { sequenceJson: JSON.stringify(['1225', '2']) });
  assert.deepEqual((await app.invoke('get_settings')).burst_sequence, ['1225', '2']);
  await screenshot(page, 'burst-page');
  await page.waitForFunction(() => document.getElementById('btn-save-burst').textContent === 'Save Burst', null, { timeout: 5000 });

  await page.click('#btn-clear-burst');
  assert.deepEqual(await rows(page, '#burst-list'), []);
  assert.deepEqual((await app.invoke('get_settings')).burst_sequence, ['1225', '2']);

  for (const [command, button, label] of [
    ['save_burst_sequence', '#btn-save-burst', 'Save Burst'],
    ['save_cooldown_abilities', '#btn-save-cooldowns', 'Save Cooldowns'],
  ]) {
    await page.route('**/invoke/' + command, (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"disk full"}' }));
    if (button === '#btn-save-cooldowns') await page.click('.nav-btn[data-page="2"]');
    const before = log.named(command).length;
    await page.click(button);
    await until(() => log.named(command).length > before, command);
    await page.waitForTimeout(300);
    assert.equal(await page.textContent(button), label, command + ' rejected');
  }
  await assertCleanPage(page, errors);
  await page.close();
});

test('the burst hotkey capsule waits with "Press key...", Escape restores, a key is stored and saved', async () => {
  const app = await start(shippedRules('Tariq', CHILL, SPEND));
  const { page, errors, log } = await openSetupPage(browser, app, 3);
  assert.equal(await capsuleText(page, 'burst'), 'None');
  await capsule(page, 'burst').click();
  assert.equal(await capsuleText(page, 'burst'), 'Press key...');
  assert.equal(await capsule(page, 'burst').evaluate((c) => getComputedStyle(c).color), 'rgb(88, 101, 242)');
  await page.keyboard.press('Shift');
  assert.equal(await capsuleText(page, 'burst'), 'Press key...');
  await page.keyboard.press('Escape');
  assert.equal(await capsuleText(page, 'burst'), 'None');
  await capsule(page, 'burst').click();
  await page.keyboard.press('F6');
  assert.equal(await capsuleText(page, 'burst'), 'F6');
  await waitForSave(log, { burst_hotkey: 0x75 });
  assert.equal((await app.invoke('get_settings')).burst_hotkey, 0x75);
  await assertCleanPage(page, errors);
  await page.close();
});
