import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser, openPage } from './harness.mjs';

let app;
let browser;
before(async () => {
  app = await startHeadless();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test('the main page loads its modules and shows Home', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  assert.equal(await page.textContent('#page-title'), 'Home');
  assert.deepEqual(errors, []);
});
