// What a save keeps: the rules as stored, every field of them, and the
// dialog telling what did not work instead of closing over it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.mjs';
import { rule, cond, shippedRules, withRotation, saveAs, captureSave, rowCount } from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Fields the page has no control for, and hotkeys of abilities on no slot.
const KEPT = [
  rule('face_breaker', { hotkey: 's-1', target_mode: 'focus', delay_ms: 400, hp_min: 5, hp_max: 95,
    enemy_hp_above: 25, buff_stack_id: 1221, buff_stack_min: 2, requires_after_ability: 'war_cry',
    requires_after_secs: 6, max_per_pull: 2, channel_ms: 500, active_conditions: [cond('MyHP', 'Below', 40)] }),
  rule('iron_roar', { hotkey: 'F5' }),
];

const stored = (settings) => settings.rules_chill.map((r) => {
  const { icon_path: _icon, slot_hotkey: _slot, ...fields } = r;
  return fields;
});

test('a plain save keeps every rule as it was', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', KEPT) }, async ({ app, page }) => {
    const before = stored(await app.invoke('get_settings'));
    assert.equal(before[0].hotkey, 's-1');
    await saveAs(page, 'kept');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    const after = stored(await app.invoke('get_settings'));
    assert.deepEqual(after, before);
    assert.equal(after[0].requires_after_ability, 'war_cry');
    assert.equal(after[0].delay_ms, 400);
    assert.equal(after[1].hotkey, 'F5');
    assert.deepEqual(await page.locator('#rule-list .hotkey-capsule').allTextContents(), ['s-1', 'F5']);
  });
});

test('a rule without a key the game can be sent is marked unmapped and says why', async () => {
  const files = shippedRules('Tariq', [rule('face_breaker', { hotkey: '1' }), rule('iron_roar'), rule('cleaving_arc', { hotkey: 'q' }),
    rule('leap_smash')]);
  const setup = (app) => app.invoke('save_slot_mapping', { slot: 3, abilityId: 'leap_smash', hotkey: 'T' });
  await withRotation(browser, { files, setup }, async ({ page }) => {
    const capsules = page.locator('#rule-list .hotkey-capsule');
    assert.equal(await rowCount(page), 4);
    assert.deepEqual(await capsules.allTextContents(), ['1', 'unmapped', 'unmapped', 'unmapped']);
    assert.deepEqual(await capsules.evaluateAll((els) => els.map((e) => e.classList.contains('unmapped'))),
      [false, true, true, true]);
    assert.equal(await capsules.nth(1).getAttribute('title'), 'This rule has no key, so the rotation never presses it.'
      + ' Put the ability on an action-bar slot with a hotkey in the Calibration tab.');
    assert.match(await capsules.nth(2).getAttribute('title'), /^The key "q" is not one the game can be sent/);
    assert.equal(await capsules.nth(3).getAttribute('title'), 'This rule has no key, so the rotation never presses it.'
      + ' Save to take the key T of the slot holding this ability.');
    await capsules.nth(1).hover();
    await screenshot(page, 'rotation-unmapped-row');

    // A save sends the rules' own keys back, never an empty one for a key
    // they have; the slot's key is taken where the slot has one.
    const sent = captureSave(page);
    await saveAs(page, 'mine');
    assert.deepEqual((await sent).rules_chill.map((r) => r.hotkey), ['1', '', 'q', '']);
    await page.waitForFunction(() => document.querySelectorAll('#rule-list .hotkey-capsule')[3]?.textContent === 'T');
    assert.deepEqual(await capsules.allTextContents(), ['1', 'unmapped', 'unmapped', 'T']);
  });
});

test('the save dialog tells what it refused and stays open', async () => {
  const files = shippedRules('Tariq', [rule('face_breaker', { hotkey: '1' }), rule('war_cry', { hotkey: '2' })]);
  await withRotation(browser, { files }, async ({ app, page }) => {
    // A Buff condition naming a relic by its text id, as earlier pages made them, cannot be kept.
    await page.route('**/invoke/save_settings', (route) => {
      const args = JSON.parse(route.request().postData());
      const settings = JSON.parse(args.settingsJson);
      settings.rules_chill[1].active_conditions = [{ ct: 'Buff', op: 'Active', val: 1, extra_id: 'bloodrite_drums' }];
      route.continue({ postData: JSON.stringify({ ...args, settingsJson: JSON.stringify(settings) }) });
    });
    const message = page.locator('.save-dialog .save-message');
    const cases = [
      ['', 'Give the configuration a name.'],
      ['   ', 'Give the configuration a name.'],
      ['n'.repeat(65), 'The name is too long: at most 64 characters, fewer with accented letters.'],
      ['ü'.repeat(33), 'The name is too long: at most 64 characters, fewer with accented letters.'],
    ];
    await page.click('#btn-save-config');
    for (const [name, words] of cases) {
      await page.fill('.save-dialog .save-name', name);
      await page.click('.save-dialog .save-confirm');
      await page.waitForFunction((w) => document.querySelector('.save-dialog .save-message')?.textContent === w, words);
      assert.ok(await message.isVisible());
    }
    await screenshot(page, 'save-dialog-name-refused');

    const answered = page.waitForResponse((r) => r.url().includes('/invoke/save_settings'));
    await page.fill('.save-dialog .save-name', 'relics');
    await page.click('.save-dialog .save-confirm');
    assert.equal((await answered).status(), 400);
    await page.waitForFunction(() => document.querySelector('.save-dialog .save-message')?.textContent.startsWith('Not saved.'));
    const text = await message.textContent();
    assert.match(text, /Rule 2 \(war_cry\) of the Chill rules could not be saved, nothing was changed: active_conditions\[0\]\.extra_id/);
    assert.equal(await page.textContent('#btn-save-config'), 'Save Config');
    assert.equal(await page.locator('.save-dialog').count(), 1);
    await screenshot(page, 'save-dialog-rules-refused');
    const mine = await app.invoke('list_my_configs', { hero: 'Tariq' });
    assert.ok(!mine.configs.some((c) => c.name === 'relics'));
    await page.click('.save-dialog .save-cancel');
  });
});

test('a set at the limit takes no further rule', async () => {
  const many = Array.from({ length: 500 }, () => rule('face_breaker', { hotkey: '1' }));
  await withRotation(browser, { files: shippedRules('Tariq', many) }, async ({ page }) => {
    assert.equal(await rowCount(page), 500);
    const add = page.locator('#rule-list .rule-add');
    assert.equal(await add.isDisabled(), true);
    assert.equal(await add.getAttribute('title'), 'A rule set can hold at most 500 rules.');
    await page.locator('#rule-list .rule-row').nth(0).locator('.row-action[title="Delete"]').click();
    assert.equal(await add.isDisabled(), false);
    await add.click();
    assert.equal(await rowCount(page), 500);
    assert.equal(await add.isDisabled(), true);
  });
});
