// Edits not yet saved: marked, undoable where a row was deleted, and never
// dropped by a hero change or a configuration load without asking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.mjs';
import { rule, shippedRules, withRotation, rowIcons, saveAs, openLoadPicker } from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const FILES = shippedRules('Tariq', [rule('face_breaker', { hotkey: '1' }), rule('iron_roar', { hotkey: '2' }),
  rule('war_cry', { hotkey: '3' })]);
const edited = (page) => page.$eval('#btn-save-config', (b) => b.classList.contains('edited'));
const deleteRow = (page, i) => page.locator('#rule-list .rule-row').nth(i).locator('.row-action[title="Delete"]').click();
const heroName = (page) => page.textContent('#hero-name');

test('a deleted row can be put back until the next save', async () => {
  await withRotation(browser, { files: FILES }, async ({ page }) => {
    assert.equal(await edited(page), false);
    await deleteRow(page, 1);
    await deleteRow(page, 0);
    assert.deepEqual(await rowIcons(page), ['War Cry']);
    assert.equal(await edited(page), true);
    assert.equal(await page.textContent('.rule-undo-text'), 'Deleted Face Breaker');
    await page.click('.rule-undo-button');
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'War Cry']);
    assert.equal(await page.textContent('.rule-undo-text'), 'Deleted Iron Roar');
    await page.click('.rule-undo-button');
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar', 'War Cry']);
    assert.equal(await page.locator('.rule-undo').count(), 0);

    await deleteRow(page, 2);
    await screenshot(page, 'rotation-undo-delete');
    await saveAs(page, 'two');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    assert.equal(await page.locator('.rule-undo').count(), 0);
    assert.equal(await edited(page), false);
  });
});

test('a hero change asks first: cancel stays, discard drops the edits', async () => {
  await withRotation(browser, { files: FILES }, async ({ app, page }) => {
    await deleteRow(page, 0);
    await page.click('#change-hero');
    await page.click('.hero-tile[data-hero="Meiko"]');
    await page.waitForSelector('.unsaved-prompt');
    assert.equal(await page.textContent('.unsaved-prompt .unsaved-text'),
      'The rules have changes that are not saved. Save them as "quillon" before changing the hero?');
    await screenshot(page, 'unsaved-edits-prompt');
    await page.click('.unsaved-prompt .save-cancel');
    assert.equal(await page.locator('.unsaved-prompt').count(), 0);
    assert.equal(await heroName(page), 'Tariq');
    assert.deepEqual(await rowIcons(page), ['Iron Roar', 'War Cry']);
    assert.equal((await app.invoke('get_game_state')).hero, 'Tariq');

    await page.click('#change-hero');
    await page.click('.hero-tile[data-hero="Meiko"]');
    await page.click('.unsaved-prompt .unsaved-discard');
    await page.waitForFunction(() => document.getElementById('hero-name').textContent === 'Meiko');
    assert.equal(await edited(page), false);
    const settings = await app.invoke('get_settings');
    assert.equal(settings.hero, 'Meiko');
  });
});

test('loading a configuration over edits can save them first', async () => {
  await withRotation(browser, { files: FILES }, async ({ app, page }) => {
    await saveAs(page, 'three');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    await deleteRow(page, 2);
    await openLoadPicker(page);
    await page.click('.config-row >> text=quillon');
    await page.waitForSelector('.unsaved-prompt');
    assert.match(await page.textContent('.unsaved-prompt .unsaved-text'), /Save them as "three" before loading another configuration\?$/);
    await page.click('.unsaved-prompt .save-confirm');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: quillon');
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar', 'War Cry']);
    const mine = await app.invoke('list_my_configs', { hero: 'Tariq' });
    assert.ok(mine.configs.some((c) => c.name === 'three'));
    // The edit was saved under "three" before the load replaced the list.
    await openLoadPicker(page);
    await page.click('.config-row >> text=three');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: three');
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar']);
  });
});

test('closing Quillon asks first: cancel keeps the window, discard closes it', async () => {
  await withRotation(browser, { files: FILES }, async ({ page }) => {
    // The back end is not really ended: the close is answered here and counted.
    const closes = [];
    await page.route('**/invoke/close_main_window', (route) => {
      closes.push(Date.now());
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await deleteRow(page, 0);
    await page.click('#btn-close');
    await page.waitForSelector('.unsaved-prompt');
    assert.equal(await page.textContent('.unsaved-prompt .unsaved-text'),
      'The rules have changes that are not saved. Save them as "quillon" before closing Quillon?');
    await page.click('.unsaved-prompt .save-cancel');
    assert.equal(await page.locator('.unsaved-prompt').count(), 0);
    assert.deepEqual(closes, []);
    assert.equal(await edited(page), true);

    await page.click('#btn-close');
    await page.click('.unsaved-prompt .unsaved-discard');
    await page.waitForFunction(() => !document.querySelector('.unsaved-prompt'));
    for (let i = 0; i < 100 && closes.length === 0; ++i) await new Promise((r) => setTimeout(r, 25));
    assert.equal(closes.length, 1);
  });
});
