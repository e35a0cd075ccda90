// The update dialog, with the update service's answers staged in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

// Opens the page with an update on offer and the given progress answers, the
// last of them repeated.
async function openWithUpdate(progress, { applyFails = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const log = recordCommands(page);
  await page.route('**/invoke/check_updates', (r) => r.fulfill(json({ update_available: true, new_version: 'beta-v2.7' })));
  let polls = 0;
  await page.route('**/invoke/get_update_progress', (r) => r.fulfill(json(progress[Math.min(polls++, progress.length - 1)])));
  await page.route('**/invoke/apply_updates', (r) => r.fulfill(applyFails
    ? { status: 400, contentType: 'application/json', body: '{"error":"no update service"}' } : json(null)));
  await page.route('**/invoke/restart_app', (r) => r.fulfill(json(null)));
  await page.goto(app.pageUrl());
  await page.waitForSelector('.update-dialog');
  return { page, errors, log, polls: () => polls };
}

const visible = (page, sel) => page.isVisible(sel);

test('the dialog offers the version, and completes on done even at 99 %', async () => {
  const { page, errors, log, polls } = await openWithUpdate([
    { progress: 10, done: false }, { progress: 55, done: false }, { progress: 99, done: false }, { progress: 99, done: true },
  ]);
  assert.equal(await page.textContent('.update-dialog .modal-title'), 'Update Available');
  assert.equal(await page.textContent('#update-text'), 'Version beta-v2.7 available.');
  assert.equal(await visible(page, '.update-progress'), false);
  assert.equal(await visible(page, '.update-complete'), false);
  await screenshot(page, 'update-dialog');

  await page.click('text=Update Now');
  assert.equal(await visible(page, '.modal-actions'), false, 'the buttons hide');
  assert.equal(await visible(page, '.update-progress'), true);
  await page.waitForSelector('.update-complete', { state: 'visible', timeout: 5000 });
  assert.equal(await page.textContent('.update-complete-title'), 'Update Complete');
  assert.equal(await page.textContent('.progress-text'), '99%');
  assert.equal(await visible(page, '.update-progress'), false, 'the bar hides');
  assert.equal(polls(), 4);
  await page.waitForTimeout(700);
  assert.equal(polls(), 4, 'polling stopped');
  assert.equal(log.named('apply_updates').length, 1);
  await page.click('text=Restart Now');
  await until(() => log.named('restart_app').length === 1, 'restart_app');
  await screenshot(page, 'update-complete');
  assert.equal(log.named('check_updates').length, 1, 'checked once per page life');
  await assertCleanPage(page, errors);
  await page.close();
});

test('progress polls every 300 ms and reaching 100 % completes without done', async () => {
  const { page, errors, log } = await openWithUpdate([{ progress: 40, done: false }, { progress: 100, done: false }]);
  await page.click('text=Update Now');
  await page.waitForSelector('.update-complete', { state: 'visible', timeout: 5000 });
  const times = log.named('get_update_progress').map((c) => c.at);
  assert.equal(times.length, 2);
  assert.ok(times[1] - times[0] >= 200, 'polls about 300 ms apart: ' + (times[1] - times[0]));
  await assertCleanPage(page, errors);
  await page.close();
});

test('a refused download brings the buttons back, and Close closes', async () => {
  const { page, errors } = await openWithUpdate([{ progress: 0, done: false }], { applyFails: true });
  await page.click('text=Update Now');
  await page.waitForSelector('.update-dialog .modal-actions', { state: 'visible' });
  assert.equal(await visible(page, '.update-progress'), false);
  assert.equal(await page.textContent('.update-failure-reason'), 'No update service.');
  await page.click('text=Close');
  assert.equal(await page.$('.update-dialog'), null);
  await assertCleanPage(page, errors);
  await page.close();
});

test('a failed download says why, and Retry and Close work', async () => {
  // Fails once with the back end's reason, then completes on the retry.
  const { page, errors, log } = await openWithUpdate([
    { progress: 30, done: false },
    { progress: 0, done: false, error: 'the update service gave no update description (status 503)' },
    { progress: 0, done: false, error: 'the update service gave no update description (status 503)' },
  ]);
  await page.click('text=Update Now');
  await page.waitForSelector('.update-failure', { state: 'visible', timeout: 5000 });
  assert.equal(await page.textContent('.update-failure-title'), 'The update failed; nothing was installed.');
  assert.equal(await page.textContent('.update-failure-reason'), 'The update service gave no update description (status 503).');
  assert.equal(await visible(page, '.update-progress'), false, 'no bar stuck at 0 %');
  assert.equal(await visible(page, '.update-complete'), false);
  const pollsAtFailure = log.named('get_update_progress').length;
  await page.waitForTimeout(700);
  assert.equal(log.named('get_update_progress').length, pollsAtFailure, 'polling stopped');
  await screenshot(page, 'update-failed');

  await page.unroute('**/invoke/get_update_progress');
  await page.route('**/invoke/get_update_progress', (r) => r.fulfill(json({ progress: 100, done: true, error: null })));
  await page.click('.update-dialog >> text=Retry');
  await page.waitForSelector('.update-complete', { state: 'visible', timeout: 5000 });
  assert.equal(await visible(page, '.update-failure'), false, 'the old reason goes');
  assert.equal(log.named('apply_updates').length, 2);
  await assertCleanPage(page, errors);
  await page.close();
});

test('after a failure Close and Escape leave the dialog', async () => {
  for (const leave of ['close', 'escape']) {
    const { page, errors } = await openWithUpdate([{ progress: 0, done: false, error: 'the download was empty' }]);
    await page.click('text=Update Now');
    await page.waitForSelector('.update-failure', { state: 'visible', timeout: 5000 });
    if (leave === 'close') await page.click('.update-dialog >> text=Close');
    else await page.keyboard.press('Escape');
    await until(async () => (await page.$('.update-dialog')) === null, 'dialog closed by ' + leave);
    await page.click('.nav-btn[data-page="1"]');
    await page.waitForSelector('#page-1.active');
    await assertCleanPage(page, errors);
    await page.close();
  }
});

test('a refused progress poll says so instead of freezing', async () => {
  const { page, errors } = await openWithUpdate([{ progress: 10, done: false }]);
  await page.unroute('**/invoke/get_update_progress');
  await page.route('**/invoke/get_update_progress', (r) => r.fulfill({ status: 500, contentType: 'application/json',
    body: '{"error":"command failed"}' }));
  await page.click('text=Update Now');
  await page.waitForSelector('.update-failure', { state: 'visible', timeout: 5000 });
  assert.equal(await page.textContent('.update-failure-reason'), 'Command failed.');
  assert.equal(await visible(page, '.update-dialog >> text=Retry'), true);
  await assertCleanPage(page, errors);
  await page.close();
});

test('no dialog without an update', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  await page.waitForTimeout(500);
  assert.equal(await page.$('.update-dialog'), null);
  await assertCleanPage(page, errors);
  await page.close();
});
