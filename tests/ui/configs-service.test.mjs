// Configurations on the configuration service: save and publish, the public
// list with its authors, loading a public entry, deleting without loading,
// and what the dialog tells when the upload is refused or fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startService, screenshot } from './harness.mjs';
import { rule, shippedRules, withRotation, openLoadPicker, saveAs, eventually } from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const FILES = shippedRules('Tariq', [rule('face_breaker'), rule('iron_roar')]);

async function withService(options, body) {
  const service = await startService(options);
  try {
    await withRotation(browser, { files: FILES, service }, body);
  } finally {
    await service.stop();
  }
}

function requests(page, command) {
  const seen = [];
  page.on('request', (r) => { if (r.url().includes('/invoke/' + command)) seen.push(JSON.parse(r.postData() || '{}')); });
  return seen;
}

const button = (page) => page.textContent('#btn-save-config');

test('save and publish, the public list, loading a public entry, deleting without loading', async () => {
  await withService({}, async ({ app, page }) => {
    await saveAs(page, 'Dungeon');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Save Config');
    for (const name of ['Raid Night', 'Speed Runs', 'Boss Practice']) {
      await saveAs(page, name, { share: true });
      await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved & Published ✓');
    }
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Save Config',
      null, { timeout: 3000 });

    await openLoadPicker(page);
    const rows = page.locator('.config-row');
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Dungeon', 'Raid Night', 'Speed Runs', 'Boss Practice']);
    await page.click('.config-tab >> text=Public');
    await page.waitForFunction(() => document.querySelectorAll('.config-row').length === 3);
    assert.deepEqual(await rows.allTextContents(), ['Raid Night by Ada', 'Speed Runs by Ada', 'Boss Practice by Ada']);
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.classList.contains('highlighted'))), [false, false, true]);
    await screenshot(page, 'config-picker-public');

    const loads = requests(page, 'load_config');
    const lastConfig = requests(page, 'save_last_config');
    await rows.nth(0).click();
    await page.waitForFunction(() => document.getElementById('config-loaded-label').textContent === 'Config: Raid Night');
    assert.match(loads[0].name, /^\d+$/);
    await eventually(() => assert.deepEqual(lastConfig.at(-1), { hero: 'Tariq', name: 'Raid Night' }));

    await openLoadPicker(page);
    await page.locator('.config-row', { hasText: 'Speed Runs' }).locator('.config-delete').click();
    // The service's copy is asked about in words of its own, and goes only on Delete.
    assert.equal(await page.textContent('.config-confirm-text'),
      'Delete "Speed Runs" from the configuration service? This cannot be undone.');
    await screenshot(page, 'config-picker-delete-service');
    await page.click('.config-confirm-delete');
    await page.waitForFunction(() => document.querySelectorAll('.config-row').length === 4);
    assert.deepEqual(await rows.allTextContents(), ['quillon', 'Dungeon', 'Raid Night', 'Boss Practice']);
    assert.equal(await page.locator('.config-picker').count(), 1);
    assert.equal(loads.length, 1);
    const mine = await app.invoke('list_my_configs', { hero: 'Tariq' });
    assert.deepEqual(mine.configs.map((c) => c.name), ['quillon', 'Dungeon', 'Raid Night', 'Boss Practice']);
  });
});

test('an author without a name reads Unknown', async () => {
  await withService({ userName: '' }, async ({ page }) => {
    await saveAs(page, 'Nameless', { share: true });
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved & Published ✓');
    await openLoadPicker(page);
    await page.click('.config-tab >> text=Public');
    await page.waitForFunction(() => document.querySelector('.config-row')?.textContent === 'Nameless by Unknown');
  });
});

test('a refused or failed upload is told in the dialog; the rules are kept on this computer', async () => {
  const service = await startService({});
  try {
    await withRotation(browser, { files: FILES, service }, async ({ app, page }) => {
      const message = page.locator('.save-dialog .save-message');
      await page.click('#btn-save-config');
      assert.equal(await page.inputValue('.save-dialog .save-name'), 'quillon');
      await page.click('.save-dialog .save-confirm');
      await page.waitForFunction(() => document.querySelector('.save-dialog .save-message')?.textContent);
      assert.equal(await message.textContent(),
        'Saved on this computer only. Cannot save over the quillon config. Choose a different name.');
      assert.equal(await button(page), 'Save Config');
      assert.equal(await page.textContent('#config-loaded-label'), 'Config: quillon');
      await screenshot(page, 'save-dialog-name-refused-by-service');

      // Another name goes through and closes the dialog.
      await page.fill('.save-dialog .save-name', 'Raid');
      await page.click('.save-dialog .save-share');
      await page.click('.save-dialog .save-confirm');
      await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved & Published ✓');
      assert.equal(await page.locator('.save-dialog').count(), 0);
      await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Save Config');

      // With the service gone the save still holds on this computer, and says so.
      await service.stop();
      await saveAs(page, 'Offline', { share: true });
      await page.waitForFunction(() => document.querySelector('.save-dialog .save-message')?.textContent);
      assert.equal(await message.textContent(),
        'Saved on this computer only. The configuration service could not be reached.');
      assert.equal(await button(page), 'Save Config');
      await screenshot(page, 'save-dialog-offline');
      const settings = await app.invoke('get_settings');
      assert.deepEqual(settings.rules_chill.map((r) => r.ability_id), ['face_breaker', 'iron_roar']);
      await page.click('.save-dialog .save-cancel');
      assert.equal(await page.textContent('#config-loaded-label'), 'Config: Offline');
    });
  } finally {
    await service.stop();
  }
});
