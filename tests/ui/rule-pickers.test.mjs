// The pickers and the popover of the rule editor: abilities, conditions and
// the threshold slider.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.mjs';
import {
  rule, cond, shippedRules, pillTexts,
  captureSave, saveAs, withRotation,
} from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the ability picker gives a rule its ability, picture and slot hotkey', async () => {
  const setup = (app) => app.invoke('save_slot_mapping', { slot: 5, abilityId: '1225', hotkey: 'T' });
  await withRotation(browser, { files: shippedRules('Tariq', [rule('face_breaker')]), setup }, async ({ page }) => {
    assert.equal(await page.textContent('#rule-list .hotkey-capsule'), 'unmapped');
    await page.click('#rule-list .rule-icon');
    assert.deepEqual(await page.locator('.ability-picker .picker-section').allTextContents(),
      ['ABILITIES', 'WEAPON ABILITIES', 'RELICS']);
    const tile = page.locator('.ability-tile[title="Leap Smash"]');
    assert.deepEqual(await tile.evaluate((t) => [t.offsetWidth, t.offsetHeight]), [52, 52]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.ability-picker').count(), 0);

    await page.click('#rule-list .rule-icon');
    await tile.click();
    await page.waitForFunction(() => document.querySelector('#rule-list .hotkey-capsule')?.textContent === 'T');
    assert.equal(await page.locator('.ability-picker').count(), 0);
    const icon = page.locator('#rule-list .rule-icon');
    assert.equal(await icon.getAttribute('title'), 'Leap Smash');
    assert.equal(await icon.evaluate((e) => e.dataset.iconPath), 'game-data/heroes/10_Tariq/1225_leap-smash.jpg');

    // A weapon gets its frame, and no hotkey when it is on no slot.
    await page.click('#rule-list .rule-icon');
    await page.click('.ability-tile[title="Iron Greatsword"]');
    assert.ok(await icon.evaluate((e) => e.classList.contains('frame-weapon')));
    const sent = captureSave(page);
    await saveAs(page, 'picked');
    const saved = (await sent).rules_chill[0];
    assert.deepEqual([saved.ability_id, saved.icon_path, saved.category, saved.hotkey],
      ['9001', 'game-data/weapons/9001_iron-greatsword.jpg', 'Weapon', 'T']);
  });
});

test('the condition picker offers the types in order and adds what is chosen', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', [rule('face_breaker')]) }, async ({ app, page }) => {
    const openPicker = async () => {
      await page.click('#rule-list .rule-plus');
      await page.click('.plus-menu >> text=Condition');
    };
    await openPicker();
    assert.deepEqual(await page.locator('.condition-tile').allTextContents(), [
      'Fury', 'My HP', 'Enemy HP', 'Party HP', 'Buff', 'After', 'Delay (soon)', 'Boss Only (soon)', 'Interrupt (soon)',
      'Mob Count (soon)', 'In Combat (soon)', 'Not Last Cast (soon)', 'CD Remaining (soon)', 'Has Target (soon)',
    ]);
    assert.equal(await page.locator('.condition-tile.soon >> nth=0').evaluate((e) => getComputedStyle(e).opacity), '0.4');
    await page.click('.condition-tile >> text=Delay (soon)');
    assert.equal(await page.locator('.condition-picker').count(), 1);
    await screenshot(page, 'condition-picker');
    await page.click('.condition-tile[data-ct="MyHP"]');
    assert.equal(await page.locator('.condition-picker').count(), 0);

    for (const ct of ['Resource', 'PartyHP', 'After']) {
      await openPicker();
      await page.click('.condition-tile[data-ct="' + ct + '"]');
    }
    await openPicker();
    await page.click('.condition-tile[data-ct="Buff"]');
    assert.deepEqual(await page.locator('.buff-op').allTextContents(), ['✓ Active', '✗ NotActive']);
    await page.click('.buff-op >> text=✗ NotActive');
    await page.click('.ability-tile[title="War Cry"]');
    await openPicker();
    await page.click('.condition-tile[data-ct="Buff"]');
    await page.click('.buff-op >> text=✓ Active');
    await page.click('.ability-tile[title="Bloodrite Drums"]');
    // Clicking beside the card closes the picker without adding anything.
    await openPicker();
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('.condition-picker').count(), 0);

    assert.deepEqual(await pillTexts(page, 0), ['HP > 30%', 'Fury > 30%', 'Party > 50%', 'Af:15s', '✗', '✓']);
    const sent = captureSave(page);
    await saveAs(page, 'conditions');
    assert.deepEqual((await sent).rules_chill[0].active_conditions, [
      cond('MyHP', 'Above', 30), cond('Resource', 'Above', 30), cond('PartyHP', 'Above', 50), cond('After', 'NA', 15),
      cond('Buff', 'NotActive', 1, 1226), cond('Buff', 'Active', 1, 9101),
    ]);
    // A relic is named by the number the game data gives it, so the set is kept.
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    const kept = await app.invoke('get_settings');
    assert.deepEqual(kept.rules_chill[0].active_conditions.at(-1), cond('Buff', 'Active', 1, 9101));
    assert.deepEqual(await pillTexts(page, 0), ['HP > 30%', 'Fury > 30%', 'Party > 50%', 'Af:15s', '✗', '✓']);
  });
});

test('the threshold popover: slider captions, confirm, and a press outside changes nothing', async () => {
  const files = shippedRules('Tariq', [rule('face_breaker', { active_conditions: [cond('MyHP', 'Above', 0), cond('EnemyHP', 'Below', 35)] })]);
  await withRotation(browser, { files }, async ({ page }) => {
    const slide = (value) => page.$eval('.threshold-slider', (s, v) => {
      s.value = String(v);
      s.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    const caption = page.locator('.threshold-popover .threshold-caption');

    // A stored 0 starts the slider at 30.
    await page.click('#rule-list .pill-threshold >> nth=0');
    assert.equal(await page.inputValue('.threshold-slider'), '30');
    assert.deepEqual(await page.$eval('.threshold-slider', (s) => [s.min, s.max]), ['-100', '100']);
    for (const [value, text] of [[-45, 'My HP < 45%'], [80, 'My HP > 80%'], [0, 'Remove condition']]) {
      await slide(value);
      assert.equal(await caption.textContent(), text);
    }
    assert.equal(await caption.evaluate((c) => getComputedStyle(c).color), 'rgb(218, 55, 60)');
    await slide(-45);
    await screenshot(page, 'threshold-popover');
    await page.click('.threshold-confirm');
    assert.deepEqual(await pillTexts(page, 0), ['HP < 45%', 'Enemy < 35%']);

    await page.click('#rule-list .pill-threshold >> nth=1');
    assert.equal(await page.inputValue('.threshold-slider'), '-35');
    await slide(60);
    await page.mouse.click(600, 650);
    assert.equal(await page.locator('.threshold-popover').count(), 0);
    assert.deepEqual(await pillTexts(page, 0), ['HP < 45%', 'Enemy < 35%']);

    // Confirm at the middle keeps the condition as "above 0".
    await page.click('#rule-list .pill-threshold >> nth=1');
    await slide(0);
    await page.click('.threshold-confirm');
    assert.deepEqual(await pillTexts(page, 0), ['HP < 45%', 'Enemy > 0%']);
  });
});

