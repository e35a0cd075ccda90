// Editing the rows of the rule list: condition pills, cooldown and channel
// times, moving, deleting, selecting and adding rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import {
  rule, cond, shippedRules, rowCount, rowIcons, pillTexts,
  captureSave, saveAs, withRotation,
} from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('condition pills read as the table has them', async () => {
  const cases = [
    [cond('MyHP', 'Above', 30), 'HP > 30%'],
    [cond('EnemyHP', 'Below', 20), 'Enemy < 20%'],
    [cond('PartyHP', 'Below', 50), 'Party < 50%'],
    [cond('Resource', 'Above', 60), 'Fury > 60%'],
    [cond('Delay', 'NA', 200), '200ms'],
    [cond('After', 'NA', 15, 1225), 'Af:15s'],
    [cond('Buff', 'Active', 2, 4242), 'Has buff 4242 ≥2'],
    [cond('Buff', 'NotActive', 0, 4242), 'No buff 4242'],
    [cond('Boss', 'NA', 0), 'Boss'],
    [cond('Interrupt', 'NA', 0), 'Int'],
    [cond('InCombat', 'NA', 0), 'Combat'],
    [cond('NotLastCast', 'NA', 0), 'NotPrev'],
    [cond('HasTarget', 'NA', 0), 'Target'],
    [cond('MobCount', 'Above', 3), 'Mobs≥3'],
    [cond('CdRemaining', 'Below', 10), 'CD≤10s'],
  ];
  const icons = [
    [cond('Buff', 'Active', 3, 1226), '✓3', 'Has buff War Cry ≥3 — Click to remove'],
    [cond('Buff', 'NotActive', 1, 1226), '✗', 'No buff War Cry — Click to remove'],
  ];
  const files = shippedRules('Tariq', [
    rule('face_breaker', { active_conditions: cases.map(([c]) => c) }),
    rule('war_cry', { active_conditions: icons.map(([c]) => c) }),
  ]);
  await withRotation(browser, { files }, async ({ page }) => {
    assert.deepEqual(await pillTexts(page, 0), cases.map(([, text]) => text));
    const buffs = page.locator('#rule-list .rule-row >> nth=1 >> .pill-buff');
    assert.deepEqual(await buffs.allTextContents(), icons.map(([, text]) => text));
    assert.deepEqual(await buffs.evaluateAll((els) => els.map((e) => e.title)), icons.map(([, , title]) => title));
    const picture = await buffs.first().locator('.pill-icon').evaluate((e) => [e.offsetWidth, e.dataset.iconPath]);
    assert.deepEqual(picture, [14, 'game-data/heroes/10_Tariq/1226_war-cry.jpg']);

    // Pills other than thresholds go with a click.
    const delay = page.locator('#rule-list .pill', { hasText: '200ms' });
    assert.equal(await delay.getAttribute('title'), 'Click to edit');
    await delay.click();
    assert.ok(!(await pillTexts(page, 0)).includes('200ms'));
    await buffs.first().click();
    assert.deepEqual(await buffs.allTextContents(), ['✗']);
  });
});

test('cooldown and channel pills: added from the plus menu, edited inline, removed by right-click', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', [rule('face_breaker')]) }, async ({ page }) => {
    const row = page.locator('#rule-list .rule-row').first();
    await row.locator('.rule-plus').click();
    assert.deepEqual(await page.locator('.plus-menu .plus-menu-item').allTextContents(), ['Condition', 'Cooldown', 'Channel']);
    await page.click('.plus-menu >> text=Cooldown');
    await row.locator('.rule-plus').click();
    await page.click('.plus-menu >> text=Channel');
    assert.deepEqual(await pillTexts(page, 0), ['CD:5.0s', 'CN:2.0s']);
    assert.equal(await row.locator('.pill-cd').getAttribute('title'), 'Click to edit, right-click to remove');
    assert.equal(await row.locator('.pill-cn').getAttribute('title'),
      'Channel hold — blocks other abilities for this duration. Click to edit, right-click to remove');

    const edits = [
      ['750', 'CD:750ms', 'Enter'],
      ['12300', 'CD:12.3s', 'blur'],
      ['90000', 'CD:60.0s', 'Enter'],
    ];
    for (const [typed, shown, how] of edits) {
      await row.locator('.pill-cd').click();
      const field = row.locator('input.pill-field');
      assert.deepEqual(await field.evaluate((f) => [f.min, f.max, f.step]), ['100', '60000', '100']);
      await field.fill(typed);
      if (how === 'Enter') await field.press('Enter');
      else await page.click('#config-label');
      assert.equal((await pillTexts(page, 0))[0], shown, typed);
    }
    // An empty (not a number) entry commits 0, which removes the pill.
    await row.locator('.pill-cd').click();
    await row.locator('input.pill-field').fill('');
    await row.locator('input.pill-field').press('Enter');
    assert.deepEqual(await pillTexts(page, 0), ['CN:2.0s']);

    const sent = captureSave(page);
    await row.locator('.pill-cn').click({ button: 'right' });
    assert.deepEqual(await pillTexts(page, 0), []);
    await saveAs(page, 'timings');
    const saved = (await sent).rules_chill[0];
    assert.equal(saved.cooldown_ms, 0);
    assert.equal(saved.channel_ms, 0);
  });
});

test('rows move, delete and keep their selection; the add card appends a selected rule', async () => {
  const files = shippedRules('Tariq', [rule('face_breaker'), rule('iron_roar'), rule('war_cry'), rule('bulwark')]);
  await withRotation(browser, { files }, async ({ page }) => {
    const rows = page.locator('#rule-list .rule-row');
    const selected = () => page.$$eval('#rule-list .rule-row', (els) => els.map((e, i) => (e.classList.contains('selected') ? i : -1)).filter((i) => i >= 0));

    await rows.nth(1).click({ position: { x: 300, y: 40 } });
    assert.deepEqual(await selected(), [1]);
    await rows.nth(1).click({ position: { x: 300, y: 40 } });
    assert.deepEqual(await selected(), []);

    await rows.nth(2).click({ position: { x: 300, y: 40 } });
    await rows.nth(2).locator('.row-action[title="Move up"]').click();
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'War Cry', 'Iron Roar', 'Bulwark']);
    assert.deepEqual(await selected(), [1]);
    await rows.nth(0).locator('.row-action[title="Move up"]').click();
    await rows.nth(3).locator('.row-action[title="Move down"]').click();
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'War Cry', 'Iron Roar', 'Bulwark']);
    await rows.nth(1).locator('.row-action[title="Move down"]').click();
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar', 'War Cry', 'Bulwark']);
    assert.deepEqual(await selected(), [2]);

    // Deleting above the selected rule keeps the selection on that rule.
    await rows.nth(0).locator('.row-action[title="Delete"]').click();
    assert.deepEqual(await rowIcons(page), ['Iron Roar', 'War Cry', 'Bulwark']);
    assert.deepEqual(await selected(), [1]);
    await rows.nth(2).locator('.row-action[title="Delete"]').click();
    assert.deepEqual(await selected(), [1]);
    await rows.nth(1).locator('.row-action[title="Delete"]').click();
    assert.deepEqual(await rowIcons(page), ['Iron Roar']);
    assert.deepEqual(await selected(), []);

    const deleteIcon = rows.nth(0).locator('.row-action[title="Delete"] img');
    assert.equal(await deleteIcon.evaluate((i) => i.width), 27);
    await deleteIcon.hover();
    assert.match(await deleteIcon.getAttribute('src'), /trash-red\.svg$/);

    await page.click('#rule-list .rule-add');
    assert.equal(await rowCount(page), 2);
    assert.deepEqual(await selected(), [1]);
    assert.equal(await rows.nth(1).locator('.hotkey-capsule').textContent(), 'unmapped');
    assert.match(await rows.nth(1).locator('.hotkey-capsule').getAttribute('title'), /^This rule has no key, so the rotation never presses it\./);
    const sent = captureSave(page);
    await saveAs(page, 'order');
    assert.deepEqual((await sent).rules_chill.map((r) => r.ability_id), ['iron_roar', '']);
  });
});

