// The sidebar search: blocks move onto the results page and back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage } from './checks.mjs';
import { matchSections } from '../../ui/js/search.js';

test('queries match keywords, names and sections; blocks come in order of first match', () => {
  const cases = [
    ['pause', [['sect-hotkeys', 'Settings > Pause Keys']]],
    ['hotkey', [['sect-cooldowns', 'Cooldowns > Hotkey'], ['sect-burst', 'Burst > Hotkey'],
      ['sect-calibration', 'Calibration > Map Hotkeys'], ['sect-hotkeys', 'Settings > Start/Stop']]],
    ['hotkeys', [['sect-calibration', 'Calibration > Map Hotkeys']]],
    ['rotation', []],
    ['load config', []],
    ['theme', [['sect-transparency', 'Settings > Transparency']]],
    ['detection', [['sect-detection', 'Detection > Action Bar'], ['sect-calibration', 'Calibration > Sensitivity']]],
    ['enemy hp', [['sect-detection', 'Detection > Enemy HP']]],
    ['zzz', []],
  ];
  for (const [q, expected] of cases) assert.deepEqual([...matchSections(q)], expected, q);
});

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

const where = (page) => page.evaluate(() => ({
  title: document.getElementById('page-title').textContent,
  active: document.querySelector('#pages > .page.active').id,
  settings: [...document.getElementById('page-6').children].map((c) => c.id),
  results: [...document.querySelectorAll('#search-results .search-section')].map((s) => [
    s.querySelector('.search-heading').textContent, s.querySelector('[data-search-id]').id]),
  resultText: document.getElementById('search-results').innerText.trim(),
}));

test('"pause" moves the Hotkeys block onto the results page; clearing puts it back and returns', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  await page.click('.nav-btn[data-page="2"]');
  const before = await where(page);
  assert.deepEqual(before.settings, ['hotkeys-block', 'appearance-block', 'ui-behavior-block']);

  await page.fill('#search-input', 'pause');
  let now = await where(page);
  assert.equal(now.title, 'Search');
  assert.equal(now.active, 'page-search');
  assert.deepEqual(now.results, [['Settings > Pause Keys', 'hotkeys-block']]);
  assert.deepEqual(now.settings, ['appearance-block', 'ui-behavior-block']);
  assert.equal(await page.$$eval('.nav-btn.active', (b) => b.length), 0);
  await page.mouse.move(700, 400);
  await screenshot(page, 'search-pause');

  // Widening and narrowing the query keeps every block in one place.
  await page.fill('#search-input', 'transparency');
  now = await where(page);
  assert.deepEqual(now.results, [['Settings > Transparency', 'appearance-block']]);
  assert.deepEqual(now.settings, ['hotkeys-block', 'ui-behavior-block']);

  await page.fill('#search-input', '');
  now = await where(page);
  assert.equal(now.title, 'Cooldowns');
  assert.equal(now.active, 'page-2');
  assert.deepEqual(now.settings, ['hotkeys-block', 'appearance-block', 'ui-behavior-block']);
  assert.deepEqual(now.results, []);
  assert.equal(await page.$$eval('#page-6 #theme-opacity', (s) => s.length), 1, 'the slider came back with its block');
  await assertCleanPage(page, errors);
  await page.close();
});

test('"rotation" finds no block; several blocks keep their pages\' order when they come back', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  await page.fill('#search-input', 'rotation');
  let now = await where(page);
  assert.equal(now.title, 'Search');
  assert.equal(now.resultText, 'No results found');

  await page.fill('#search-input', 'opacity');
  await page.fill('#search-input', 'hotkey');
  now = await where(page);
  assert.deepEqual(now.results.map((r) => r[1]),
    ['cooldown-holder-block', 'burst-block', 'scanner-tuning-block', 'hotkeys-block']);
  assert.ok(!now.resultText.includes('No results found'));

  // Going to a page through the sidebar ends the search and gives every block back.
  await page.click('.nav-btn[data-page="6"]');
  now = await where(page);
  assert.equal(now.title, 'Settings');
  assert.deepEqual(now.settings, ['hotkeys-block', 'appearance-block', 'ui-behavior-block']);
  assert.equal(await page.inputValue('#search-input'), '');
  for (const [pageId, block] of [['page-2', 'cooldown-holder-block'], ['page-3', 'burst-block'], ['page-5', 'scanner-tuning-block']]) {
    assert.equal(await page.$eval('#' + block, (b) => b.parentElement.id), pageId);
  }

  // A first empty query goes to Rotation, as no page was remembered.
  await page.fill('#search-input', ' ');
  assert.equal((await where(page)).title, 'Rotation');
  await assertCleanPage(page, errors);
  await page.close();
});
