import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage, until } from './checks.mjs';

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

const REASONS = [
  ['focus', 'Game not focused'],
  ['missing', 'Game window not found'],
  ['picture', 'No picture of the game for 3 s'],
  ['covered', "Quillon's window covers the HP bar"],
];

// The page with get_game_state answered by the back end, then `fake` laid over it.
async function openWithState(url, viewport, fake) {
  const opened = await openPage(browser, 'about:blank', viewport);
  await opened.page.route('**/invoke/get_game_state', async (route) => {
    try {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...(await response.json()), ...fake.state } });
    } catch (e) {
      // the page closed while a poll was on its way
    }
  });
  await opened.page.goto(url);
  return opened;
}

const headerHold = (page) => page.evaluate(() => {
  const e = document.getElementById('hold-status');
  return e.hidden ? null : e.textContent;
});
const miniHold = (page) => page.evaluate(() => {
  const e = document.getElementById('row-hold');
  return e.hidden ? null : e.textContent;
});

// No game runs beside this back end: once the rotation is switched on, both
// windows say so, and the bars do not pretend to be live.
test('a running rotation without its game says why in the header and the mini window', async () => {
  const main = await openPage(browser, app.pageUrl('index.html'));
  const mini = await openPage(browser, app.pageUrl('mini.html'), { width: 240, height: 220 });
  await main.page.waitForSelector('html[data-started]');
  await mini.page.waitForFunction(() => document.getElementById('hp-value').textContent === '\u2014');
  assert.equal(await headerHold(main.page), null, 'a stopped rotation holds nothing');
  assert.equal(await miniHold(mini.page), null);

  await app.invoke('set_input_enabled', { enabled: true });
  await until(async () => (await headerHold(main.page)) === 'Game window not found', 'the header hold');
  await until(async () => (await miniHold(mini.page)) === 'Game window not found', 'the mini hold');
  assert.equal(await mini.page.textContent('#resource-value'), '\u2014');
  assert.ok(await mini.page.$eval('#mini', (m) => m.classList.contains('stale')));
  await main.page.click('.nav-btn[data-page="4"]');
  await until(async () => (await main.page.textContent('#readout-hp .readout-value')) === '\u2014', 'the readout');

  await app.invoke('set_input_enabled', { enabled: false });
  await until(async () => (await headerHold(main.page)) === null, 'the header hold gone');
  await until(async () => (await miniHold(mini.page)) === null, 'the mini hold gone');
  await assertCleanPage(main.page, main.errors);
  await assertCleanPage(mini.page, mini.errors);
  await main.page.close();
  await mini.page.close();
});

test('screenshots: each hold reason in the header and the mini window, and a live game', async () => {
  const fake = { state: {} };
  const main = await openWithState(app.pageUrl('index.html'), { width: 1100, height: 720 }, fake);
  const mini = await openWithState(app.pageUrl('mini.html'), { width: 240, height: 220 }, fake);
  await main.page.waitForSelector('html[data-started]');
  const heights = [];
  for (const [name, reason] of REASONS) {
    fake.state = { input_enabled: true, hold_reason: reason, game_window: name === 'focus' ? 'unfocused' : 'focused',
      readings_live: name !== 'missing' && name !== 'picture', focus: 40, player_health_pct: 76 };
    await until(async () => (await headerHold(main.page)) === reason, 'header: ' + reason);
    await until(async () => (await miniHold(mini.page)) === reason, 'mini: ' + reason);
    // The whole text fits in the mini window: it wraps rather than being cut.
    const fits = await mini.page.$eval('#row-hold', (e) => e.scrollWidth <= e.clientWidth);
    assert.ok(fits, reason + ' is cut in the mini window');
    heights.push(await mini.page.$eval('#mini', (m) => m.scrollHeight));
    const box = await main.page.locator('#header').boundingBox();
    await screenshot(main.page, 'hold-header-' + name, { clip: box });
    await screenshot(mini.page, 'hold-mini-' + name);
  }
  fake.state = { input_enabled: true, hold_reason: null, game_window: 'focused', readings_live: true, focus: 40,
    player_health_pct: 76 };
  await until(async () => (await headerHold(main.page)) === null, 'no hold');
  await until(async () => (await mini.page.textContent('#hp-value')) === '76%', 'live bars');
  assert.ok(!(await mini.page.$eval('#mini', (m) => m.classList.contains('stale'))));
  await screenshot(mini.page, 'hold-mini-live');
  await assertCleanPage(main.page, main.errors);
  await assertCleanPage(mini.page, mini.errors);
  await main.page.close();
  await mini.page.close();
});
