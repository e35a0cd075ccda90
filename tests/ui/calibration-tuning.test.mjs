// The Calibration page's scanner tuning and the diagnostics poll: sliders,
// Reset, the poll against a drag, and the ready/cooldown tint of the grid.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser } from './harness.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';
import { calibration, openCalibration as open, cells, cell, cellSelector, sliders, fakeDiagnostics } from './calibration-fixtures.mjs';

const apps = [];
let browser;
after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

async function start(options = {}) {
  const app = await startHeadless(options);
  apps.push(app);
  browser ??= await launchBrowser();
  return app;
}

const openCalibration = (app) => open(browser, app);

test('the tuning sliders send their own value with -1 for the other, Reset restores both, the poll shows values set elsewhere', async () => {
  const app = await start({ files: calibration({ sat: 40, ratio: 0.6 }) });
  const { page, errors } = await openCalibration(app);
  const log = recordCommands(page);
  // Start-up shows the defaults until the first poll brings the values in force.
  await until(async () => (await sliders(page)).sat === '40', 'the stored thresholds');
  assert.deepEqual(await sliders(page), { sat: '40', satText: '40', ratio: '60', ratioText: '0.60' });

  await page.fill('#tuning-sensitivity', '55');
  await page.fill('#tuning-precision', '47');
  await until(() => log.named('update_thresholds').length === 2, 'two updates');
  assert.deepEqual(log.named('update_thresholds').map((c) => c.args),
    [{ satThreshold: 55, centerRatio: -1 }, { satThreshold: -1, centerRatio: 0.47 }]);
  await until(async () => {
    const d = await app.invoke('get_pixel_diagnostics');
    return d.sat_threshold === 55 && Math.abs(d.center_ratio - 0.47) < 1e-9;
  }, 'the back end has both');
  await page.waitForTimeout(600);
  assert.deepEqual(await sliders(page), { sat: '55', satText: '55', ratio: '47', ratioText: '0.47' });

  await app.invoke('update_thresholds', { satThreshold: 12.6, centerRatio: 0.214 });
  await until(async () => (await sliders(page)).sat === '13', 'the poll moves the sliders');
  assert.deepEqual(await sliders(page), { sat: '13', satText: '13', ratio: '21', ratioText: '0.21' });

  await page.click('#tuning-reset');
  await until(() => log.named('update_thresholds').length === 3, 'the reset');
  assert.deepEqual(log.named('update_thresholds')[2].args, { satThreshold: 25, centerRatio: 0.35 });
  await until(async () => (await sliders(page)).sat === '25', 'the reset shown');
  assert.deepEqual(await sliders(page), { sat: '25', satText: '25', ratio: '35', ratioText: '0.35' });
  const d = await app.invoke('get_pixel_diagnostics');
  assert.deepEqual([d.sat_threshold, d.center_ratio], [25, 0.35]);

  // A refused Reset leaves the sliders where they were.
  await app.invoke('update_thresholds', { satThreshold: 40, centerRatio: 0.6 });
  await until(async () => (await sliders(page)).sat === '40', 'the values set elsewhere');
  await page.route('**/invoke/update_thresholds', (route) => route.fulfill({
    status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'poisoned lock: another task failed inside' }),
  }));
  await page.click('#tuning-reset');
  await until(() => log.named('update_thresholds').length === 4, 'the refused reset');
  await page.waitForTimeout(700);
  assert.deepEqual(await sliders(page), { sat: '40', satText: '40', ratio: '60', ratioText: '0.60' });
  await assertCleanPage(page, errors);
  await page.close();
});

test('the poll moves neither a slider held by the pointer nor one whose update has not landed', async () => {
  const app = await start();
  const { page, errors } = await openCalibration(app);
  const log = recordCommands(page);
  await until(async () => (await sliders(page)).sat === '25', 'the defaults');

  // Held: the pointer goes down on the slider and stays there while the value
  // in force changes elsewhere; the thumb stays under the pointer.
  const box = await page.locator('#tuning-sensitivity').boundingBox();
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2);
  await page.mouse.down();
  const held = (await sliders(page)).sat;
  assert.notEqual(held, '25');
  await until(() => log.named('update_thresholds').length >= 1, 'the press sent its value');
  await until(async () => (await app.invoke('get_pixel_diagnostics')).sat_threshold === Number(held), 'the value landed');
  await app.invoke('update_thresholds', { satThreshold: 9, centerRatio: -1 });
  const polls = log.named('get_pixel_diagnostics').length;
  await until(() => log.named('get_pixel_diagnostics').length >= polls + 4, 'four polls while held', 10000);
  assert.equal((await sliders(page)).sat, held, 'not moved while held');
  await page.mouse.up();
  await until(async () => (await sliders(page)).sat === '9', 'moved to the value in force once released');

  // Not landed: the update is held back a second; polls answered meanwhile
  // still carry the old value.
  let release;
  const landed = new Promise((r) => { release = r; });
  await page.route('**/invoke/update_thresholds', async (route) => {
    await landed;
    await route.continue();
  });
  await page.fill('#tuning-precision', '70');
  const before = log.named('get_pixel_diagnostics').length;
  await until(() => log.named('get_pixel_diagnostics').length >= before + 4, 'four polls while the update waits', 10000);
  assert.deepEqual(await sliders(page), { sat: '9', satText: '9', ratio: '70', ratioText: '0.70' });
  release();
  await until(async () => Math.abs((await app.invoke('get_pixel_diagnostics')).center_ratio - 0.7) < 1e-9, 'the update landed');
  await page.waitForTimeout(600);
  assert.equal((await sliders(page)).ratio, '70');
  await assertCleanPage(page, errors);
  await page.close();
});

test('diagnostics tint the cells ready or cooldown; empty cells say RDY or CD while no mode is on', async () => {
  const app = await start({ files: calibration({ abilities: ['1219', '1220', '', ''], hotkeys: ['1', '2', 'E', ''] }) });
  const { page, errors } = await openCalibration(app);
  await fakeDiagnostics(page);
  await until(async () => (await cell(page, 0)).look.includes('ready') && (await sliders(page)).sat === '30', 'the tint');
  const shown = (await cells(page)).slice(0, 5).map((c) => [c.text, c.key, c.look.filter((l) => l !== 'has-icon').join()]);
  assert.deepEqual(shown, [
    ['', '1', 'ready'],
    ['', '2', 'cooldown'],
    ['RDY', 'E', 'ready'],
    ['CD', '', 'cooldown'],
    ['RDY', '', 'ready'],
  ]);
  assert.deepEqual(await sliders(page), { sat: '30', satText: '30', ratio: '40', ratioText: '0.40' });
  const tint = (i) => page.$eval(cellSelector(i), (n) => getComputedStyle(n, '::after').backgroundColor);
  assert.equal(await tint(0), 'rgba(36, 128, 70, 0.35)');
  assert.equal(await tint(1), 'rgba(218, 55, 60, 0.3)');

  await page.click('#slot-map-hotkeys');
  const mapping = (await cells(page)).slice(2, 4).map((c) => [c.text, c.look.join()]);
  assert.deepEqual(mapping, [['E', 'ready,mappable'], ['—', 'cooldown,mappable']]);
  await assertCleanPage(page, errors);
  await page.close();
});
