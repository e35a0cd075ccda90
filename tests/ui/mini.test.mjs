import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { until } from './checks.mjs';

// Header 28 + gap 3 + action row 36 inside 4 px of padding above and below,
// plus the window's 12 px.
const HEADER_AND_ACTIONS = 4 + 28 + 3 + 36 + 4 + 12;
// The same with the two bar rows (14 each) and the mode row (36), each after a 3 px gap.
const ALL_ROWS = HEADER_AND_ACTIONS + 3 * 3 + 14 + 14 + 36;
const GOLD = 'rgb(244, 184, 68)';

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });
// Each test starts from the same back end, whatever the one before left.
beforeEach(async () => {
  await saveUiSettings({ mini_show_hp: true, mini_show_fury: true, mini_show_mode: true });
  await app.invoke('set_input_enabled', { enabled: false });
  await app.invoke('set_cooldown_mode', { enabled: false });
  await app.invoke('set_mode', { mode: 'Chill' });
  await app.invoke('set_hero', { hero: 'Tariq' });
});

// The mini page in a window-sized view, with every command it sends recorded.
async function openMini(viewport = { width: 240, height: 160 }) {
  const opened = await openPageRecording(viewport);
  await opened.page.waitForFunction(() => document.getElementById('hp-value').textContent !== '100%');
  return opened;
}

async function openPageRecording(viewport) {
  const calls = [];
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    const m = r.url().match(/\/invoke\/(\w+)$/);
    if (m) calls.push({ command: m[1], args: JSON.parse(r.postData() || '{}') });
  });
  // Runs before the page: the polls fail (as a dead back end's would) while `blockPolls` is set.
  // With `pollDelayMs`, a poll is answered late with the state of when it was asked;
  // with `commandDelayMs`, each command that changes a switch reaches the back end late.
  const state = { blockPolls: false, pollDelayMs: 0, commandDelayMs: 0 };
  await page.route('**/invoke/get_game_state', async (route) => {
    if (state.blockPolls) return route.abort();
    if (!state.pollDelayMs) return route.continue();
    // The page may be closed while an answer is held back.
    try {
      const response = await route.fetch();
      await new Promise((r) => setTimeout(r, state.pollDelayMs));
      await route.fulfill({ response });
    } catch (e) {
      // nothing left to answer
    }
  });
  await page.route(/\/invoke\/set_(mode|input_enabled|cooldown_mode)$/, async (route) => {
    if (state.commandDelayMs) await new Promise((r) => setTimeout(r, state.commandDelayMs));
    try {
      await route.continue();
    } catch (e) {
      // the page was closed meanwhile
    }
  });
  await page.goto(app.pageUrl('mini.html'));
  const sent = (command) => calls.filter((c) => c.command === command);
  return { page, errors, calls, sent, state, close: () => context.close() };
}

// A poll already on its way when polls are blocked may still answer with the
// old state; let it land before a click whose at-once redraw is checked.
async function settle(page) {
  await page.waitForTimeout(300);
}

async function checkClean(page, errors) {
  assert.deepEqual(errors, []);
  const text = await page.textContent('body');
  assert.doesNotMatch(text, /undefined|null|Error/);
}

async function saveUiSettings(update) {
  await app.invoke('save_ui_settings', { settingsJson: JSON.stringify(update) });
}

// Waits (up to 3 s) for the back end's game state to show `value` in `field`.
async function backEndHas(field, value) {
  let seen;
  for (let i = 0; i < 30; ++i) {
    seen = (await app.invoke('get_game_state'))[field];
    if (seen === value) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(seen, value, field);
}

// Colours are read with the mouse off the buttons.
async function colour(page, selector, property = 'backgroundColor') {
  await page.mouse.move(120, 4);
  return page.$eval(selector, (e, p) => getComputedStyle(e)[p], property);
}

const shownRows = (page) => page.$$eval('#mini > *', (rows) =>
  rows.filter((r) => getComputedStyle(r).display !== 'none').map((r) => r.id));

test('start-up draws the defaults and sizes the window to all rows', async () => {
  const { page, errors, sent, close } = await openMini();
  assert.deepEqual(await shownRows(page), ['mini-header', 'row-hp', 'row-resource', 'row-mode', 'row-actions']);
  assert.equal(sent('get_settings').length, 1);
  assert.deepEqual(sent('resize_mini_window').map((c) => c.args), [{ height: ALL_ROWS }]);
  assert.equal(await page.textContent('#resource-label'), 'Fury');
  assert.equal(await page.getAttribute('#btn-pop-out', 'title'), 'Swap back to main window');
  // The stored mode (Chill) marks ST.
  assert.equal(await colour(page, '#btn-st'), GOLD);
  assert.equal(await page.$eval('#btn-aoe', (b) => b.classList.contains('active')), false);
  assert.equal(await page.getAttribute('#btn-start-stop img', 'src'), 'icons/play.svg');
  assert.equal(await page.getAttribute('#btn-cooldown img', 'src'), 'icons/lock-open.svg');
  // A right click opens no menu.
  assert.equal(await page.evaluate(() => !document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }))),
    true);
  await checkClean(page, errors);
  await close();
});

test('hiding all three rows leaves the header and the action row, and the window shrinks to them', async () => {
  const { page, errors, sent, close } = await openMini();
  await saveUiSettings({ mini_show_hp: false, mini_show_fury: false, mini_show_mode: false });
  await page.waitForFunction(() => getComputedStyle(document.getElementById('row-mode')).display === 'none');
  assert.deepEqual(await shownRows(page), ['mini-header', 'row-actions']);
  assert.deepEqual(sent('resize_mini_window').map((c) => c.args.height), [ALL_ROWS, HEADER_AND_ACTIONS]);
  // The back end logs the resize once it has handled it, a moment after the page sent it.
  const resized = new RegExp('\\[resize_mini\\] height=' + HEADER_AND_ACTIONS + '\\n');
  await until(() => resized.test(app.output()), 'the resize in the log');

  // The window at its new height. Headless Chromium takes no picture of a view
  // this low, so the page is held to that height inside a taller view instead.
  await page.evaluate((h) => { document.documentElement.style.height = h + 'px'; }, HEADER_AND_ACTIONS);
  await screenshot(page, 'mini-rows-hidden', { clip: { x: 0, y: 0, width: 240, height: HEADER_AND_ACTIONS } });
  await page.evaluate(() => { document.documentElement.style.height = ''; });

  // Shown again: the window grows back, once.
  await saveUiSettings({ mini_show_hp: true, mini_show_fury: true, mini_show_mode: true });
  await page.waitForFunction(() => getComputedStyle(document.getElementById('row-hp')).display !== 'none');
  await page.waitForTimeout(300);
  assert.deepEqual(sent('resize_mini_window').map((c) => c.args.height), [ALL_ROWS, HEADER_AND_ACTIONS, ALL_ROWS]);
  await checkClean(page, errors);
  await close();
});

test('settings-changed hides the HP row at once, without waiting for a poll', async () => {
  const { page, errors, state, close } = await openMini();
  state.blockPolls = true;
  await page.waitForTimeout(200);
  await saveUiSettings({ mini_show_hp: false });
  await page.waitForFunction(() => getComputedStyle(document.getElementById('row-hp')).display === 'none',
    null, { timeout: 3000 });
  assert.deepEqual(await shownRows(page), ['mini-header', 'row-resource', 'row-mode', 'row-actions']);
  state.blockPolls = false;
  await saveUiSettings({ mini_show_hp: true });
  await checkClean(page, errors);
  await close();
});

test('the resource row reads this window\'s name for each hero, in its colour', async () => {
  const { page, errors, close } = await openMini();
  const cases = [
    ['Helena', 'Focus', 'rgb(153, 51, 255)'],
    ['Meiko', 'Energy', 'rgb(200, 170, 50)'],
    ['Aeona', 'Energy', 'rgb(200, 170, 50)'],
    ['Rime', 'Focus', 'rgb(153, 51, 255)'],
    ['Gunde', 'Fury', 'rgb(231, 76, 60)'],
  ];
  for (const [hero, label, colour] of cases) {
    await app.invoke('set_hero', { hero });
    await page.waitForFunction((l) => document.getElementById('resource-label').textContent === l, label);
    const fill = await page.$eval('#resource-fill', (f) => getComputedStyle(f).backgroundColor);
    assert.equal(fill, colour, hero);
  }
  assert.equal(await page.$eval('#hp-fill', (f) => getComputedStyle(f).backgroundColor), 'rgb(76, 175, 80)');
  await app.invoke('set_hero', { hero: 'Tariq' });
  await checkClean(page, errors);
  await close();
});

test('start/stop follows the back end and its own click switches key pressing', async () => {
  const { page, errors, sent, state, close } = await openMini();
  await app.invoke('set_input_enabled', { enabled: true });
  await page.waitForFunction(() => document.querySelector('#btn-start-stop img').getAttribute('src') === 'icons/pause.svg',
    null, { timeout: 3000 });
  assert.equal(await colour(page, '#btn-start-stop'), 'rgb(218, 55, 60)');

  // The click redraws at once, before any poll could.
  state.blockPolls = true;
  await settle(page);
  await page.click('#btn-start-stop');
  assert.equal(await page.getAttribute('#btn-start-stop img', 'src'), 'icons/play.svg');
  await until(() => sent('set_input_enabled').length === 1, 'the start/stop command');
  assert.deepEqual(sent('set_input_enabled').map((c) => c.args), [{ enabled: false }]);
  state.blockPolls = false;
  await backEndHas('input_enabled', false);
  await page.waitForTimeout(300);
  assert.equal(await page.getAttribute('#btn-start-stop img', 'src'), 'icons/play.svg');
  assert.equal(await colour(page, '#btn-start-stop'), 'rgb(88, 101, 242)');
  await checkClean(page, errors);
  await close();
});

const LATE_ANSWERS = [
  ['a poll asked before the clicks answers late', { pollDelayMs: 400 }],
  ['the clicks\' commands reach the back end late while polls answer at once', { commandDelayMs: 400 }],
];
for (const [name, delays] of LATE_ANSWERS) {
  test(`${name}: no click is undone, even for a moment`, async () => {
    const { page, errors, state, close } = await openMini();
    Object.assign(state, delays);
    await page.waitForTimeout(600);  // a slow poll may be on its way
    await page.evaluate(() => {
      window.seen = [];
      for (const id of ['btn-start-stop', 'btn-cooldown']) {
        const b = document.getElementById(id);
        new MutationObserver(() => window.seen.push(b.getAttribute('aria-label')))
          .observe(b, { attributes: true, attributeFilter: ['aria-label'] });
      }
      const aoe = document.getElementById('btn-aoe');
      new MutationObserver(() => window.seen.push(aoe.classList.contains('active') ? 'AOE' : 'not AOE'))
        .observe(aoe, { attributes: true, attributeFilter: ['class'] });
    });
    await page.click('#btn-start-stop');
    await page.click('#btn-cooldown');
    await page.click('#btn-aoe');
    // What the user sees while the clicks' commands may still be on their way.
    if (delays.commandDelayMs) await screenshot(page, 'mini-clicked-before-answer');
    await backEndHas('input_enabled', true);
    await backEndHas('cooldown_mode', true);
    await backEndHas('mode', 'Spend');
    await page.waitForTimeout(1200);
    const seen = await page.evaluate(() => window.seen);
    assert.deepEqual(seen.filter((m) => m !== 'AOE'), ['Stop', 'Cooldown holder on']);
    assert.ok(seen.includes('AOE'), JSON.stringify(seen));
    await checkClean(page, errors);
    await close();
  });
}

test('AOE and ST set the mode, and a mode changed elsewhere marks its button', async () => {
  const { page, errors, sent, state, close } = await openMini();
  const look = (id) => page.$eval(id, (b) => {
    const s = getComputedStyle(b);
    return [s.backgroundColor, s.color, s.fontWeight, b.classList.contains('active')];
  });
  state.blockPolls = true;
  await settle(page);
  await page.click('#btn-aoe');
  await until(() => sent('set_mode').length === 1, 'the AOE command');
  assert.deepEqual(sent('set_mode').map((c) => c.args), [{ mode: 'Spend' }]);
  await page.mouse.move(120, 4);
  assert.deepEqual(await look('#btn-aoe'), [GOLD, 'rgb(26, 26, 26)', '700', true]);
  assert.equal((await look('#btn-st'))[3], false);
  state.blockPolls = false;
  await backEndHas('mode', 'Spend');
  await page.waitForTimeout(300);
  assert.equal((await look('#btn-aoe'))[3], true, 'the polls agree');

  await page.click('#btn-st');
  await until(() => sent('set_mode').length === 2, 'the ST command');
  assert.deepEqual(sent('set_mode').map((c) => c.args), [{ mode: 'Spend' }, { mode: 'Chill' }]);
  await backEndHas('mode', 'Chill');

  // A mode hotkey or the main window changes it: the next poll marks it here.
  await app.invoke('set_mode', { mode: 'Spend' });
  await page.waitForFunction(() => document.getElementById('btn-aoe').classList.contains('active'), null, { timeout: 3000 });
  assert.equal((await look('#btn-st'))[3], false);
  await checkClean(page, errors);
  await close();
});

test('the cooldown button switches the holder and follows it', async () => {
  const { page, errors, sent, state, close } = await openMini();
  state.blockPolls = true;
  await settle(page);
  await page.click('#btn-cooldown');
  assert.equal(await page.getAttribute('#btn-cooldown img', 'src'), 'icons/lock.svg');
  await until(() => sent('set_cooldown_mode').length === 1, 'the cooldown command');
  assert.deepEqual(sent('set_cooldown_mode').map((c) => c.args), [{ enabled: true }]);
  state.blockPolls = false;
  await backEndHas('cooldown_mode', true);
  await page.waitForTimeout(300);
  assert.equal(await page.getAttribute('#btn-cooldown img', 'src'), 'icons/lock.svg');
  assert.equal(await colour(page, '#btn-cooldown'), 'rgb(36, 128, 70)');

  await app.invoke('set_cooldown_mode', { enabled: false });
  await page.waitForFunction(() => document.querySelector('#btn-cooldown img').getAttribute('src') === 'icons/lock-open.svg',
    null, { timeout: 3000 });
  await checkClean(page, errors);
  await close();
});

test('a press on the strip drags the window, one on its button does not', async () => {
  const { page, errors, sent, close } = await openMini();
  const press = async (x, y) => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(200);
  };
  const button = await page.$eval('#btn-pop-out', (b) => { const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  const brand = await page.$eval('.mini-brand', (b) => { const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  const empty = await page.$eval('#mini-header', (h) => { const r = h.getBoundingClientRect(); return [r.right - 10, r.y + 10]; });

  await press(...button);
  assert.equal(sent('start_mini_drag').length, 0, 'the pop-out button');
  await press(...brand);
  assert.equal(sent('start_mini_drag').length, 1, 'the emblem and word mark');
  await press(...empty);
  assert.equal(sent('start_mini_drag').length, 2, 'the empty right end');
  await checkClean(page, errors);
  await close();
});

test('pop-out shows both windows, then brings the main window forward', async () => {
  const { page, errors, calls, close } = await openMini();
  await page.click('#btn-pop-out');
  for (let i = 0; i < 50 && !calls.some((c) => c.command === 'show_main_window'); ++i) await page.waitForTimeout(100);
  const windowCalls = calls.filter((c) => ['set_window_mode', 'show_main_window'].includes(c.command));
  assert.deepEqual(windowCalls, [
    { command: 'set_window_mode', args: { mode: 'both' } },
    { command: 'show_main_window', args: {} },
  ]);
  await checkClean(page, errors);
  await close();
});

test('screenshot: running, AOE marked, bars part-full', async () => {
  const { page, errors, close } = await openPageRecording({ width: 240, height: 160 });
  // No game runs here; the bars get the readings a fight would give.
  await page.route('**/invoke/get_game_state', async (route) => {
    try {
      const response = await route.fetch();
      const body = await response.json();
      await route.fulfill({ response, json: { ...body, focus: 64, player_health_pct: 82, game_window: 'focused',
        hold_reason: null, readings_live: true } });
    } catch (e) {
      // the page closed while a poll was on its way
    }
  });
  await app.invoke('set_mode', { mode: 'Spend' });
  await app.invoke('set_input_enabled', { enabled: true });
  await page.waitForFunction(() => document.getElementById('hp-value').textContent === '82%');
  await page.waitForFunction(() => document.getElementById('btn-start-stop').classList.contains('running'));
  assert.equal(await page.textContent('#resource-value'), '64%');
  assert.equal(await page.$eval('#resource-fill', (f) => f.style.width), '64%');
  await screenshot(page, 'mini');
  await app.invoke('set_input_enabled', { enabled: false });
  await checkClean(page, errors);
  await close();
});
