// The Calibration page's slot grid: mapping slots to abilities and hotkeys,
// how cells are drawn, and what survives a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser, screenshot } from './harness.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';
import { calibration, openCalibration as open, cells, cell, cellSelector, pressMouseButton, pressRawKey, fakeDiagnostics } from './calibration-fixtures.mjs';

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

test('hotkey capture: what each key or mouse press stores, and what it leaves alone', async () => {
  const app = await start({ files: calibration({ abilities: ['1219'], hotkeys: ['1'] }) });
  const { page, errors } = await openCalibration(app);
  const log = recordCommands(page);
  await page.click('#slot-map-hotkeys');

  const cases = [
    // [what, slot, action, stored hotkey or null when the cell must stay as it was]
    ['Shift+a', 1, () => page.keyboard.press('Shift+KeyA'), 's-A'],
    ['a', 2, () => page.keyboard.press('KeyA'), 'A'],
    ['Shift+1 keeps the digit, not "!"', 3, () => page.keyboard.press('Shift+Digit1'), 's-1'],
    ['F1', 4, () => page.keyboard.press('F1'), 'F1'],
    ['Enter', 5, () => page.keyboard.press('Enter'), 'Enter'],
    ['the back button', 6, () => pressMouseButton(page, cellSelector(6), 'back'), 'M4'],
    ['the forward button', 7, () => pressMouseButton(page, cellSelector(7), 'forward'), 'M5'],
    ['Escape on a mapped cell', 0, () => page.keyboard.press('Escape'), null],
    ['Escape on an empty cell', 8, () => page.keyboard.press('Escape'), null],
    ['q on a mapped cell keeps its ability', 0, () => page.keyboard.press('KeyQ'), 'Q'],
  ];
  for (const [what, slot, action, expected] of cases) {
    const before = await cell(page, slot);
    const saves = log.named('save_slot_mapping').length;
    await page.click(cellSelector(slot));
    assert.equal((await cell(page, slot)).text, 'Press key...', what);
    await action();
    if (expected === null) {
      await until(async () => (await cell(page, slot)).text !== 'Press key...', what + ': capture ended');
      assert.deepEqual(await cell(page, slot), before, what + ': the cell is restored');
      await page.waitForTimeout(300);
      assert.equal(log.named('save_slot_mapping').length, saves, what + ': nothing saved');
    } else {
      await until(async () => (await cell(page, slot)).hotkey === expected, what + ' → ' + expected);
      const sent = log.named('save_slot_mapping').slice(saves);
      assert.deepEqual(sent.map((c) => c.args), [{ slot, abilityId: before.ability, hotkey: expected }], what);
      const after = await cell(page, slot);
      if (before.ability) assert.deepEqual([after.ability, after.text, after.key], [before.ability, '', expected], what);
      else assert.deepEqual([after.text, after.key], [expected, ''], what + ': drawn as a hotkey alone');
    }
  }

  // Modifiers alone keep the cell waiting.
  await page.click(cellSelector(9));
  const saves = log.named('save_slot_mapping').length;
  for (const key of ['Shift', 'Control', 'Alt']) await page.keyboard.press(key);
  await page.waitForTimeout(300);
  assert.equal((await cell(page, 9)).text, 'Press key...');
  assert.equal(log.named('save_slot_mapping').length, saves);
  await page.keyboard.press('Escape');

  // The side buttons did not take the page back in its history.
  assert.ok(page.url().includes('index.html'));
  await until(() => log.named('save_slot_mapping').every((c) => c.answered), 'the mappings saved');
  const stored = await app.invoke('get_slot_mappings');
  assert.deepEqual(stored.hotkeys.slice(0, 10), ['Q', 's-A', 'A', 's-1', 'F1', 'Enter', 'M4', 'M5', '', '']);
  await assertCleanPage(page, errors);
  await page.close();
});

// Each cell's key marks: [shared with another slot, a key Quillon cannot press].
const keyMarks = (page) => page.$$eval('#slot-grid .slot-cell', (faces) => faces.map((f) =>
  [f.classList.contains('key-shared'), f.classList.contains('key-unpressable')]));
const shown = (page, id) => page.locator('#' + id).evaluate((n) => (n.hidden ? '' : n.innerText.trim()));

test('hotkey capture: every kind of key the game can be sent is stored in its one spelling; other keys are refused', async () => {
  const app = await start({ files: calibration({ abilities: ['1219'], hotkeys: ['1'] }) });
  const { page, errors } = await openCalibration(app);
  const log = recordCommands(page);
  await page.click('#slot-map-hotkeys');
  const key = (k) => () => page.keyboard.press(k);
  const cases = [
    // [what, slot, action, stored hotkey]
    ['F13', 1, () => pressRawKey(page, 'F13', 0x7C), 'F13'],
    ['Shift+Minus keeps the minus, not "_"', 2, key('Shift+Minus'), 's--'],
    ['the keypad Enter', 3, key('NumpadEnter'), 'NumEnter'],
    ['an arrow', 4, key('ArrowUp'), 'Up'],
    ['Ctrl+Alt+4', 5, key('Control+Alt+Digit4'), 'c-a-4'],
    ['Space', 6, key('Space'), 'Space'],
    ['a keypad digit', 7, key('Numpad7'), 'Num7'],
    ['the backquote', 8, key('Backquote'), '`'],
    ['the middle button', 9, () => pressMouseButton(page, cellSelector(9), 'middle'), 'M3'],
    ['Shift and the back button', 10, () => pressMouseButton(page, cellSelector(10), 'back', 8), 's-M4'],
    ['Alt+PageDown', 11, key('Alt+PageDown'), 'a-PageDown'],
  ];
  for (const [what, slot, action, expected] of cases) {
    const saves = log.named('save_slot_mapping').length;
    await page.click(cellSelector(slot));
    assert.equal((await cell(page, slot)).text, 'Press key...', what);
    await action();
    await until(async () => (await cell(page, slot)).hotkey === expected, what + ' → ' + expected);
    assert.deepEqual(log.named('save_slot_mapping').slice(saves).map((c) => c.args.hotkey), [expected], what);
  }

  // A key no text names keeps the cell waiting and says why; the next key is taken.
  await page.click(cellSelector(12));
  const saves = log.named('save_slot_mapping').length;
  await page.keyboard.press('CapsLock');
  await until(async () => (await shown(page, 'slot-map-message')) !== '', 'the refusal shown');
  assert.equal(await shown(page, 'slot-map-message'),
    "Quillon can't press CapsLock in the game. Press another key, or Escape to cancel.");
  await page.waitForTimeout(300);
  assert.equal((await cell(page, 12)).text, 'Press key...', 'still waiting');
  assert.equal(log.named('save_slot_mapping').length, saves, 'nothing saved');
  await screenshot(page, 'calibration-key-refused', { clip: await page.locator('#slot-mapping-block').boundingBox() });
  await page.keyboard.press('KeyW');
  await until(async () => (await cell(page, 12)).hotkey === 'W', 'the next key taken');
  assert.equal(await shown(page, 'slot-map-message'), '', 'the refusal gone');

  await until(() => log.named('save_slot_mapping').every((c) => c.answered), 'the mappings saved');
  const stored = await app.invoke('get_slot_mappings');
  assert.deepEqual(stored.hotkeys.slice(0, 13),
    ['1', 'F13', 's--', 'NumEnter', 'Up', 'c-a-4', 'Space', 'Num7', '`', 'M3', 's-M4', 'a-PageDown', 'W']);
  assert.equal(await shown(page, 'slot-key-warning'), '', 'no two slots share a key');
  // Long names are shortened in the cell; the tooltip has the whole text.
  const drawn = (await cells(page)).map((c) => [c.text, c.title]);
  assert.deepEqual([drawn[3], drawn[11]], [['NumEnt', 'NumEnter'], ['a-PgDn', 'a-PageDown']]);
  await assertCleanPage(page, errors);
  await page.close();
});

test('two slots with one key are both marked and named under the grid, and so are keys Quillon cannot press', async () => {
  const app = await start({ files: calibration({ abilities: ['1219', '', '1220'], hotkeys: ['Q', '2', 'Q', 'ArrowUp', 's-+'] }) });
  const { page, errors } = await openCalibration(app);
  await until(async () => (await cell(page, 2)).ability === '1220', 'the grid loaded');
  assert.deepEqual((await keyMarks(page)).slice(0, 6),
    [[true, false], [false, false], [true, false], [false, true], [false, true], [false, false]]);
  assert.equal(await shown(page, 'slot-key-warning'), 'Slots 1 and 3 share the key Q. Give each slot its own key.\n'
    + "Slots 4 and 5 have keys Quillon can't press (ArrowUp, s-+). Map them again.");
  await screenshot(page, 'calibration-key-warning', { clip: await page.locator('#slot-mapping-block').boundingBox() });

  await page.click('#slot-map-hotkeys');
  const capture = async (slot, k, expected) => {
    await page.click(cellSelector(slot));
    await page.keyboard.press(k);
    await until(async () => (await cell(page, slot)).hotkey === expected, 'slot ' + slot + ' → ' + expected);
  };
  await capture(2, 'KeyE', 'E');
  await capture(3, 'ArrowUp', 'Up');
  assert.deepEqual((await keyMarks(page)).slice(0, 5),
    [[false, false], [false, false], [false, false], [false, false], [false, true]]);
  assert.equal(await shown(page, 'slot-key-warning'), "Slot 5 has a key Quillon can't press (s-+). Map it again.");
  await capture(4, 'Shift+Equal', 's-=');
  assert.equal(await shown(page, 'slot-key-warning'), '', 'nothing left to warn of');
  // A key captured onto a second slot is named at once.
  await capture(1, 'KeyQ', 'Q');
  assert.equal(await shown(page, 'slot-key-warning'), 'Slots 1 and 2 share the key Q. Give each slot its own key.');
  assert.deepEqual((await keyMarks(page)).slice(0, 3), [[true, false], [true, false], [false, false]]);
  await assertCleanPage(page, errors);
  await page.close();
});

test('slot entries "0" and "" are empty cells, drawn with their hotkey alone when they have one', async () => {
  const app = await start({ files: calibration({ abilities: ['0', '0', '1220', ''], hotkeys: ['', 'Q', '2', 'E'] }) });
  const { page, errors } = await openCalibration(app);
  await until(async () => (await cell(page, 2)).ability === '1220', 'the grid loaded');
  await page.click('#slot-map-abilities');
  const shown = (await cells(page)).slice(0, 5).map((c) => [c.ability, c.hotkey, c.text, c.key]);
  assert.deepEqual(shown, [
    ['', '', '—', ''],
    ['', 'Q', 'Q', ''],
    ['1220', '2', '', '2'],
    ['', 'E', 'E', ''],
    ['', '', '—', ''],
  ]);
  assert.equal((await cell(page, 2)).title, 'Iron Roar');
  assert.ok((await cell(page, 2)).look.includes('has-icon'));
  assert.equal(await page.$eval(cellSelector(1) + ' .slot-hotkey', (n) => getComputedStyle(n).color), 'rgb(148, 155, 164)',
    'a hotkey alone is muted');
  await assertCleanPage(page, errors);
  await page.close();
});

test('mode buttons: each toggles its mode, the other switches, and with no mode a cell click does nothing', async () => {
  const app = await start({ files: calibration({ abilities: ['1219'], hotkeys: ['1'] }) });
  const { page, errors } = await openCalibration(app);
  const log = recordCommands(page);
  const modes = () => page.evaluate(() => ['slot-map-abilities', 'slot-map-hotkeys'].map((id) => {
    const b = document.getElementById(id);
    return b.classList.contains('active') ? getComputedStyle(b).backgroundColor + ' ' + getComputedStyle(b).color : 'off';
  }));
  const mappable = async () => (await cells(page)).filter((c) => c.look.includes('mappable')).length;
  const ON = 'rgb(88, 101, 242) rgb(255, 255, 255)';

  assert.deepEqual(await modes(), ['off', 'off']);
  assert.equal(await mappable(), 0);
  await page.click(cellSelector(0));
  await page.click(cellSelector(1));
  await page.keyboard.press('KeyX');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.ability-picker').count(), 0, 'no picker');
  assert.ok(!(await cells(page)).some((c) => c.text === 'Press key...'), 'no capture');
  assert.equal(log.named('save_slot_mapping').length, 0);

  for (const [click, expected, count] of [
    ['#slot-map-abilities', [ON, 'off'], 16],
    ['#slot-map-hotkeys', ['off', ON], 16],
    ['#slot-map-hotkeys', ['off', 'off'], 0],
    ['#slot-map-abilities', [ON, 'off'], 16],
    ['#slot-map-abilities', ['off', 'off'], 0],
  ]) {
    await page.click(click);
    await page.mouse.move(0, 0);
    // The buttons' colour eases in.
    await until(async () => JSON.stringify(await modes()) === JSON.stringify(expected), click, 2000).catch(() => {});
    assert.deepEqual(await modes(), expected, click);
    assert.equal(await mappable(), count, click);
  }

  // Leaving hotkeys mode while a cell waits gives the cell back as it was.
  await page.click('#slot-map-hotkeys');
  await page.click(cellSelector(0));
  assert.equal((await cell(page, 0)).text, 'Press key...');
  await page.click('#slot-map-hotkeys');
  assert.deepEqual([(await cell(page, 0)).ability, (await cell(page, 0)).key], ['1219', '1']);
  await page.keyboard.press('KeyZ');
  await page.waitForTimeout(300);
  assert.equal(log.named('save_slot_mapping').length, 0);
  await assertCleanPage(page, errors);
  await page.close();
});

test('an ability and a hotkey mapped on the page survive a reload and a restart; a refused save keeps the cell', async () => {
  const first = await start();
  let { page, errors } = await openCalibration(first);
  const log = recordCommands(page);

  await page.click('#slot-map-abilities');
  await page.click(cellSelector(3));
  await page.click('.ability-picker .ability-tile[title="Face Breaker"]');
  await until(async () => (await cell(page, 3)).ability === '1219', 'the ability drawn');
  assert.deepEqual(log.named('save_slot_mapping').map((c) => c.args), [{ slot: 3, abilityId: '1219', hotkey: '' }]);
  assert.equal(await page.locator('.ability-picker').count(), 0, 'the picker closed');

  await page.click('#slot-map-hotkeys');
  await page.click(cellSelector(3));
  await page.keyboard.press('Shift+KeyF');
  await until(async () => (await cell(page, 3)).key === 's-F', 'the hotkey drawn');
  assert.deepEqual(log.named('save_slot_mapping')[1].args, { slot: 3, abilityId: '1219', hotkey: 's-F' });

  // A refusal: the cell keeps what it had, in both modes.
  await page.route('**/invoke/save_slot_mapping', (route) => route.fulfill({
    status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'poisoned lock: another task failed inside' }),
  }));
  await page.click(cellSelector(3));
  await page.keyboard.press('KeyG');
  await until(() => log.named('save_slot_mapping').length === 3, 'the refused save');
  await page.click('#slot-map-abilities');
  await page.click(cellSelector(3));
  await page.click('.ability-picker .ability-tile[title="Iron Roar"]');
  await until(() => log.named('save_slot_mapping').length === 4, 'the second refused save');
  await page.waitForTimeout(300);
  const kept = await cell(page, 3);
  assert.deepEqual([kept.ability, kept.key, kept.title], ['1219', 's-F', 'Face Breaker']);
  assert.equal(await shown(page, 'slot-map-message'), 'Slot 4 was not saved: poisoned lock: another task failed inside',
    'the refusal is shown');
  await assertCleanPage(page, errors);
  await page.close();

  const expectMapped = async (app, what) => {
    ({ page, errors } = await openCalibration(app));
    await until(async () => (await cell(page, 3)).ability === '1219', what);
    const c = await cell(page, 3);
    assert.deepEqual([c.ability, c.hotkey, c.key, c.title, c.look.includes('has-icon')],
      ['1219', 's-F', 's-F', 'Face Breaker', true], what);
    await assertCleanPage(page, errors);
    await page.close();
  };
  await expectMapped(first, 'after a reload');
  await first.stop({ keepData: true });
  const second = await start({ appdata: first.appdata });
  await expectMapped(second, 'after a restart');
  const stored = await second.invoke('get_slot_mappings');
  assert.deepEqual([stored.abilities[3], stored.hotkeys[3]], ['1219', 's-F']);
});

test('screenshots: a mapped grid with no mode, in Map Abilities and in Map Hotkeys while a cell waits', async () => {
  const app = await start({ files: calibration({
    abilities: ['1223', '1219', '1221', '1224', '1228', '9001', '1227', 'bloodrite_drums', '', '', '0'],
    hotkeys: ['1', '2', '3', '4', 'Q', 's-E', 'R', 'F', 'M3', 'Z'],
    sat: 32, ratio: 0.42,
  }) });
  const { page, errors } = await openCalibration(app);
  await fakeDiagnostics(page, { sat: 32, ratio: 0.42 });
  await until(async () => (await cells(page)).filter((c) => c.look.includes('ready')).length === 8, 'the tint');
  await until(() => page.evaluate(() => [...document.querySelectorAll('.slot-cell.has-icon')]
    .every((n) => n.style.backgroundImage.startsWith('url("data:'))), 'the icons');
  const titles = (await cells(page)).slice(0, 8).map((c) => c.title);
  assert.deepEqual(titles, ['Blood Frenzy', 'Face Breaker', 'Cleaving Arc', 'Ground Slam', 'Last Stand',
    'Iron Greatsword', 'Rending Chain', 'Bloodrite Drums']);
  await screenshot(page, 'calibration-page');
  await page.click('#slot-map-abilities');
  await screenshot(page, 'calibration-map-abilities', { clip: await page.locator('#slot-mapping-block').boundingBox() });
  await page.click('#slot-map-hotkeys');
  await page.click(cellSelector(9));
  await screenshot(page, 'calibration-map-hotkeys', { clip: await page.locator('#slot-mapping-block').boundingBox() });
  await page.keyboard.press('Escape');
  await assertCleanPage(page, errors);
  await page.close();
});
