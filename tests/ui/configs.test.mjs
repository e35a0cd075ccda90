// Loading and saving configurations on this machine, with no service to ask:
// the Load Config picker, the save dialog and the load guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, screenshot } from './harness.mjs';
import { rule, shippedRules, withRotation, openLoadPicker, rowIcons, saveAs, eventually } from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const HOSTILE = '<img src=x onerror=alert(1)>';
const FILES = shippedRules('Tariq', [rule('face_breaker'), rule('iron_roar')]);

function commandLog(page) {
  const calls = [];
  page.on('request', (r) => {
    const m = r.url().match(/\/invoke\/(\w+)/);
    if (m) calls.push({ command: m[1], args: JSON.parse(r.postData() || '{}') });
  });
  return (command) => calls.filter((c) => c.command === command).map((c) => c.args);
}

test('saved configurations are listed, highlighted and loaded; names stay text', async () => {
  await withRotation(browser, { files: FILES }, async ({ page }) => {
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    const calls = commandLog(page);

    await saveAs(page, '  Raid  ');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    assert.equal(await page.textContent('#config-loaded-label'), 'Config: Raid');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Save Config');
    await page.click('#rule-list .rule-row >> nth=1 >> .row-action[title="Delete"]');
    await saveAs(page, HOSTILE);
    await page.waitForFunction((t) => document.getElementById('config-loaded-label').textContent === t, 'Config: ' + HOSTILE);
    assert.deepEqual(calls('save_settings').map((a) => [a.configName, a.isPublic]), [['Raid', false], [HOSTILE, false]]);
    const settings = JSON.parse(calls('save_settings')[0].settingsJson);
    assert.deepEqual(Object.keys(settings), ['hero', 'mode', 'rules_chill', 'rules_spend', 'theme_opacity']);
    assert.equal(settings.hero, 'Tariq');
    assert.equal(settings.mode, 'Chill');

    // The save dialog opens on the current name, selected.
    await page.click('#btn-save-config');
    assert.equal(await page.inputValue('.save-dialog .save-name'), HOSTILE);
    assert.equal(await page.$eval('.save-dialog .save-name', (f) => f.selectionEnd - f.selectionStart), HOSTILE.length);
    assert.deepEqual(await page.locator('.save-dialog button').allTextContents(), ['Cancel', 'Save']);
    assert.equal(await page.textContent('.save-dialog .save-title'), 'Save Config');
    assert.equal(await page.textContent('.save-dialog .save-share'), 'Share Publicly');
    await screenshot(page, 'save-dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.save-dialog').count(), 0);

    await openLoadPicker(page);
    assert.equal(await page.textContent('.config-picker .config-title'), 'My Configs - Tariq');
    assert.deepEqual(await page.locator('.config-tab').allTextContents(), ['My Configs', 'Public']);
    const rows = page.locator('.config-row');
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Raid', HOSTILE]);
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.querySelector('.config-delete') !== null)), [false, true, true]);
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.classList.contains('highlighted'))), [false, false, true]);
    assert.deepEqual(await page.$eval('.config-picker', (c) => [c.offsetWidth, c.offsetHeight]), [440, 380]);
    await screenshot(page, 'config-picker');

    await rows.nth(1).click();
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: Raid');
    assert.equal(await page.locator('.config-picker').count(), 0);
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar']);
    assert.deepEqual(calls('load_config').at(-1), { hero: 'Tariq', name: 'local:tariq:Raid' });
    await eventually(() => assert.deepEqual(calls('save_last_config').at(-1), { hero: 'Tariq', name: 'Raid' }));
    const heading = page.locator('#config-label');
    assert.equal(await heading.evaluate((h) => getComputedStyle(h).color), 'rgb(88, 101, 242)');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('config-label')).color === 'rgb(230, 230, 230)',
      null, { timeout: 3000 });

    // The built-in entry loads the built-in configuration.
    await openLoadPicker(page);
    await page.click('.config-row >> text=quillon');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: quillon');
    assert.equal(calls('load_config').at(-1).name, 'quillon');

    assert.deepEqual(dialogs, []);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
  });
});

test('a second click while a load runs starts no second load', async () => {
  await withRotation(browser, { files: FILES }, async ({ page }) => {
    await saveAs(page, 'Raid');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: Raid');
    const calls = commandLog(page);
    // Hold the first load back long enough for the second click.
    let held = 0;
    await page.route('**/invoke/load_config', async (route) => {
      held += 1;
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    await openLoadPicker(page);
    await page.click('.config-row >> text=Raid');
    await openLoadPicker(page);
    await page.click('.config-row >> text=quillon');
    await page.waitForTimeout(2500);
    assert.equal(held, 1);
    assert.equal(calls('load_config').length, 1);
    assert.equal(await page.textContent('#config-loaded-label'), 'Config: Raid');
  });
});

test('public list texts: loading, empty, failed; and the list_configs fallback', async () => {
  await withRotation(browser, { files: FILES }, async ({ page }) => {
    const list = page.locator('.config-picker .config-list');
    let release;
    await page.route('**/invoke/list_public_configs', async (route) => {
      await new Promise((r) => { release = r; });
      await route.continue();
    });
    await openLoadPicker(page);
    await page.click('.config-tab >> text=Public');
    assert.equal(await page.textContent('.config-picker .config-title'), 'Public Configs');
    assert.equal(await list.textContent(), 'Loading...');
    release();
    await page.waitForFunction(() => document.querySelector('.config-list').textContent === 'No public configs found.');

    await page.unroute('**/invoke/list_public_configs');
    await page.route('**/invoke/list_public_configs', (route) => route.fulfill({ status: 400, json: { error: 'boom' } }));
    await page.click('.config-tab >> text=My Configs');
    await page.click('.config-tab >> text=Public');
    await page.waitForFunction(() => document.querySelector('.config-list').textContent === 'Failed to load public configs.');
    await page.mouse.click(10, 10);
    assert.equal(await page.locator('.config-picker').count(), 0);

    const calls = commandLog(page);
    await page.route('**/invoke/list_my_configs', (route) => route.fulfill({ status: 400, json: { error: 'down' } }));
    await openLoadPicker(page);
    assert.equal(await list.textContent(), 'No saved configs found.');
    assert.equal(calls('list_configs').length, 1);
  });
});

test('a configuration saved on this computer is deleted after a question; a refusal is shown in the row', async () => {
  await withRotation(browser, { files: FILES }, async ({ app, page }) => {
    const calls = commandLog(page);
    for (const name of ['Raid', 'Solo']) {
      await saveAs(page, name);
      await page.waitForFunction((t) => document.getElementById('config-loaded-label').textContent === t, 'Config: ' + name);
    }
    await openLoadPicker(page);
    const rows = page.locator('.config-row');
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Raid', 'Solo']);

    // Keep puts the row back as it was; nothing is deleted or loaded.
    await rows.nth(1).locator('.config-delete').click();
    assert.equal(await page.textContent('.config-confirm-text'), 'Delete "Raid" from this computer?');
    assert.deepEqual(await page.locator('.config-confirm button').allTextContents(), ['Delete', 'Keep']);
    await screenshot(page, 'config-picker-delete-local');
    await page.click('.config-confirm-keep');
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Raid', 'Solo']);
    assert.equal(calls('delete_my_config').length, 0);

    await rows.nth(1).locator('.config-delete').click();
    await page.click('.config-confirm-delete');
    await page.waitForFunction(() => document.querySelectorAll('.config-row').length === 2);
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Solo']);
    assert.deepEqual(calls('delete_my_config'), [{ hero: 'Tariq', configId: 'local:tariq:Raid' }]);
    assert.equal(calls('load_config').length, 0);
    assert.equal(await page.locator('.config-picker').count(), 1);
    const mine = await app.invoke('list_my_configs', { hero: 'Tariq' });
    assert.deepEqual(mine.configs.map((c) => c.name), ['quillon', 'Solo']);

    // A delete the back end refuses says why, in the row.
    await page.route('**/invoke/delete_my_config', (route) => route.fulfill({ status: 400, json: { error: 'disk full' } }));
    await rows.nth(1).locator('.config-delete').click();
    await page.click('.config-confirm-delete');
    await page.waitForFunction(() => document.querySelector('.config-confirm-text').textContent.startsWith('Could not delete'));
    assert.match(await page.textContent('.config-confirm-text'), /^Could not delete "Solo": .*disk full/);
    await page.click('.config-confirm-keep');
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Solo']);
  });
});

test('the picker says where a damaged file of saved configurations was set aside', async () => {
  await withRotation(browser, { files: FILES }, async ({ app, page }) => {
    await saveAs(page, 'Raid');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: Raid');
    writeFileSync(path.join(app.dataDir, 'rules', 'tariq.json'), '{ half written');
    // Told as soon as the list finds it, before any save.
    await openLoadPicker(page);
    assert.deepEqual(await page.locator('.config-row').allTextContents(), ['quillon']);
    assert.equal(await page.locator('.config-set-aside').count(), 1);
    await page.keyboard.press('Escape');
    await saveAs(page, 'After');
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: After');
    await openLoadPicker(page);
    const line = page.locator('.config-set-aside');
    assert.equal(await line.count(), 1);
    assert.match(await line.textContent(),
      /^A damaged configuration file was set aside as .*\/rules\/tariq\.json\.unreadable-\d{8}T\d{6}Z\. The configurations in it are not listed; the file is kept for you\.$/);
    assert.deepEqual(await page.locator('.config-row').allTextContents(), ['quillon', 'After']);
    await screenshot(page, 'config-picker-set-aside');
  });
});
