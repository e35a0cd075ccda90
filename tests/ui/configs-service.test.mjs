// Configurations on the configuration service: save and publish, the public
// list with its authors, loading a public entry, deleting without loading,
// and the refusal of the built-in name.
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

test('a refused save leaves the button and the caption as they were', async () => {
  await withService({}, async ({ page }) => {
    const failed = new Promise((resolve) => page.on('response', (r) => {
      if (r.url().includes('/invoke/save_settings')) resolve(r.status());
    }));
    await saveAs(page, 'QUILLON');
    assert.equal(await failed, 400);
    await page.waitForTimeout(300);
    assert.equal(await button(page), 'Save Config');
    assert.equal(await page.textContent('#config-loaded-label'), 'Config: quillon');
  });
});
