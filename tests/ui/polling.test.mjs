// Running state and mode follow the back end: the 100 ms poll, the two events,
// and the window-state saves every 10 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

const pageState = (page) => page.evaluate(async () => {
  const { state } = await import('./js/state.js');
  return { mode: state.mode, running: state.inputEnabled, editsChill: state.rules === state.rulesChill,
    editsSpend: state.rules === state.rulesSpend };
});

test('a mode or running state changed elsewhere reaches the page through the poll', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  // A new data folder starts in Chill.
  await until(async () => (await pageState(page)).editsChill, 'the Chill set at start');
  await app.invoke('set_mode', { mode: 'Spend' });
  await until(async () => (await pageState(page)).editsSpend, 'the Spend set after set_mode');
  assert.deepEqual(await pageState(page), { mode: 'Spend', running: false, editsChill: false, editsSpend: true });
  await app.invoke('toggle_bot');
  await until(async () => (await pageState(page)).running, 'running after toggle_bot');
  await app.invoke('toggle_bot');
  await app.invoke('set_mode', { mode: 'Chill' });
  await until(async () => {
    const s = await pageState(page);
    return !s.running && s.editsChill;
  }, 'stopped and back in Chill');
  await assertCleanPage(page, errors);
  await page.close();
});

test('the input-toggled and mode-changed events act without the poll', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/invoke/get_game_state', (r) => r.abort());
  await page.route('**/events', (r) => r.fulfill({
    status: 200,
    headers: { 'Content-Type': 'text/event-stream' },
    body: 'id: 0\n\n' +
      'id: 1\ndata: {"event":"mode-changed","payload":"Spend"}\n\n' +
      'id: 2\ndata: {"event":"input-toggled","payload":true}\n\n',
  }));
  await page.goto(app.pageUrl());
  await until(async () => (await pageState(page)).running, 'the events');
  assert.deepEqual(await pageState(page), { mode: 'Spend', running: true, editsChill: false, editsSpend: true });
  await assertCleanPage(page, errors);
  await page.close();
});

test('the window state is saved every 10 s', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const log = recordCommands(page);
  await page.clock.install();
  await page.goto(app.pageUrl());
  await page.waitForSelector('html[data-started]');
  assert.equal(log.named('save_window_state').length, 0);
  await page.clock.runFor(10000);
  await until(() => log.named('save_window_state').length === 1, 'the first save');
  await page.clock.runFor(10000);
  await until(() => log.named('save_window_state').length === 2, 'the second save');
  await assertCleanPage(page, errors);
  await page.close();
});
