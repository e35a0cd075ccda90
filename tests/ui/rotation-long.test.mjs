// A long rule list stays quick: a click or an edit builds again only the rows
// it changed, and the list still shows what the rules hold.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import { rule, cond, shippedRules, withRotation } from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const ABILITIES = ['face_breaker', 'iron_roar', 'war_cry', 'leap_smash'];
const LONG = Array.from({ length: 500 }, (_, i) => rule(ABILITIES[i % 4], {
  hotkey: String(i % 10), active_conditions: [cond('Resource', 'Above', i % 100)] }));

// Marks every row now drawn; later, how many of them are still the same nodes.
const markRows = (page) => page.$$eval('#rule-list .rule-row', (rows) => rows.forEach((r) => { r.dataset.probe = '1'; }));
const keptRows = (page) => page.$$eval('#rule-list .rule-row', (rows) => rows.filter((r) => r.dataset.probe === '1').length);

test('with 500 rules a click and an edit build again only the rows they change', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', LONG) }, async ({ page }) => {
    await page.waitForFunction(() => document.querySelectorAll('#rule-list .rule-row').length === 500);
    await markRows(page);
    const started = Date.now();
    await page.locator('#rule-list .rule-row').nth(250).click();
    await page.waitForFunction(() => document.querySelectorAll('#rule-list .rule-row')[250].classList.contains('selected'));
    console.log('selecting a row of 500 took ' + (Date.now() - started) + ' ms');
    // The row now selected is new; every other is kept.
    assert.equal(await keptRows(page), 499);

    await markRows(page);
    await page.locator('#rule-list .rule-row').nth(250).click();  // unselected again
    await page.locator('#rule-list .rule-row').nth(10).locator('.row-action[title="Move down"]').click();
    // Rows 10 and 11 swap, rows 250 lost its selection, and row 11 is selected now.
    assert.equal(await keptRows(page), 497);
    // What the moved rows show follows the rules: the resource thresholds 11 and 10 now stand in that order.
    const texts = await page.$$eval('#rule-list .rule-row', (rows) => [rows[10], rows[11]].map((r) => r.querySelector('.pill').textContent));
    assert.match(texts[0], /\b11\b/);
    assert.match(texts[1], /\b10\b/);
    assert.equal(await page.locator('#rule-list .rule-row.selected').count(), 1);
    assert.equal(await page.locator('#rule-add, .rule-add').first().isDisabled(), true);
  });
});
