// The Detection page: element cards and statuses, calibration through the real
// overlay on a private X server (driven with XTest), Map All, previews, buff
// tracking and the live readout.
import { test, after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startHeadless, launchBrowser, openPage, screenshot } from './harness.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';
import { startXvfb, startGame, drag, pressKey } from './x-display.mjs';

const SIM_CALIBRATION = JSON.parse(readFileSync(path.resolve('../../tools/game-sim/calibration.json'), 'utf8'));
const ORDER = ['action_bar', 'resource_bar', 'hp_bar', 'cast_bar', 'buff_bar', 'party_frames', 'enemy_hp_bar'];

const apps = [];
const stops = [];
let browser;
after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
  for (const s of stops.reverse()) await s();
});

async function start(options = {}) {
  const app = await startHeadless(options);
  apps.push(app);
  browser ??= await launchBrowser();
  return app;
}

// The game stand-in's calibration with only some elements drawn: the action
// bar, HP bar and party frames; the rest at their defaults or empty.
function partlyCalibrated(extra = {}) {
  return {
    ...SIM_CALIBRATION,
    resource_bar: [1109, 1027, 339, 5],
    cast_bar: [1200, 140, 160, 6],
    buff_bar: [0, 0, 0, 0],
    enemy_hp_bar: [0, 0, 0, 0],
    ...extra,
  };
}

async function openDetection(app) {
  const opened = await openPage(browser, app.pageUrl());
  await opened.page.waitForSelector('html[data-started]', { timeout: 20000 });
  await opened.page.click('.nav-btn[data-page="4"]');
  await opened.page.waitForSelector('#page-4.active');
  return opened;
}

const cards = (page) => page.$$eval('#ui-elements-block .setting-card', (list) => list.map((c) => ({
  element: c.dataset.element || null,
  label: c.querySelector('.setting-label').textContent,
  description: c.querySelector('.setting-description')?.textContent ?? '',
  status: c.querySelector('.calibration-status')?.textContent ?? null,
  done: c.querySelector('.calibration-status')?.classList.contains('done') ?? null,
  buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
})));

async function blockShot(page, selector, name) {
  const block = await page.$(selector);
  await block.scrollIntoViewIfNeeded();
  await screenshot(page, name, { clip: await block.boundingBox() });
}

// Records in the page each change of the message box, with its time.
const watchMessage = (page) => page.evaluate(() => {
  const read = () => {
    const box = document.getElementById('calibration-message');
    return box && !box.hidden ? box.innerText : null;
  };
  window.__messages = [{ text: read(), at: performance.now() }];
  new MutationObserver(() => {
    const text = read();
    if (text !== window.__messages[window.__messages.length - 1].text) window.__messages.push({ text, at: performance.now() });
  }).observe(document.body, { attributes: true, childList: true, subtree: true, characterData: true });
});
// How long the message box showed `text` the last time it did, in ms.
const shownFor = async (page, text) => {
  const seen = await page.evaluate(() => window.__messages);
  const i = seen.findLastIndex((m) => m.text === text);
  assert.ok(i >= 0 && i + 1 < seen.length, JSON.stringify(seen));
  return seen[i + 1].at - seen[i].at;
};

const statusOf = (page, element) => page.$eval(`[data-element="${element}"] .calibration-status`, (s) => s.textContent);
const message = (page) => page.evaluate(() => {
  const box = document.getElementById('calibration-message');
  return box && !box.hidden ? box.innerText : null;
});

test('the element cards, in order, with statuses from calibration.json and a 5 s refresh', async () => {
  const app = await start({ files: { 'quillon/calibration.json': partlyCalibrated() } });
  const { page, errors } = await openDetection(app);
  await until(async () => (await statusOf(page, 'hp_bar')) === 'Calibrated', 'the statuses');
  const shown = await cards(page);
  assert.deepEqual(shown[0], { element: null, label: 'All Elements', description: 'Step through calibration in sequence',
    status: null, done: null, buttons: ['Map All', 'View All'] });
  const expected = [
    ['action_bar', 'Action Bar', 'Draw a box around your 16 ability slots', true],
    ['resource_bar', 'Resource Bar', 'Draw a box around your resource bar', false],
    ['hp_bar', 'HP Bar', "Draw a box around your HP bar, don't include your hero icon", true],
    ['cast_bar', 'Cast Bar', 'Draw a box around your cast bar', false],
    ['buff_bar', 'Player Buffs', 'Draw a box covering your important buffs', false],
    ['party_frames', 'Party Frames', "Draw a box around a full party, don't include hero icons", true],
    ['enemy_hp_bar', 'Enemy Health Bar', "Draw a box around the selected enemy's health bar", false],
  ];
  const atDefault = new Set(['resource_bar', 'cast_bar']);
  assert.deepEqual(shown.slice(1), expected.map(([element, label, description, done]) => ({
    element, label, description, done, buttons: ['Map', 'View'],
    status: done ? 'Calibrated' : atDefault.has(element) ? 'Default, not calibrated' : 'Not calibrated' })));
  const [doneColour, openColour] = await page.evaluate(() => [
    getComputedStyle(document.querySelector('[data-element="hp_bar"] .calibration-status')).color,
    getComputedStyle(document.querySelector('[data-element="cast_bar"] .calibration-status')).color]);
  assert.notEqual(doneColour, openColour, 'Calibrated is drawn in its own style');
  await screenshot(page, 'detection-page');

  // Calibrated behind the page's back: the next refresh shows it without a click.
  const log = recordCommands(page);
  await app.invoke('save_calibration', { element: 'cast_bar', x: 700, y: 560, w: 200, h: 10 });
  await until(async () => (await statusOf(page, 'cast_bar')) === 'Calibrated', 'the 5 s refresh', 8000);
  assert.ok(log.named('get_calibration').length >= 1);
  await assertCleanPage(page, errors);
  await page.close();
});

test('a fresh install calls no element calibrated, and names the ones read from built-in places', async () => {
  const app = await start();
  const { page, errors } = await openDetection(app);
  await until(async () => (await statusOf(page, 'action_bar')) === 'Default, not calibrated', 'the statuses');
  const shown = (await cards(page)).slice(1).map((c) => [c.element, c.status, c.done]);
  assert.deepEqual(shown, [
    ['action_bar', 'Default, not calibrated', false],
    ['resource_bar', 'Default, not calibrated', false],
    ['hp_bar', 'Default, not calibrated', false],
    ['cast_bar', 'Default, not calibrated', false],
    ['buff_bar', 'Not calibrated', false],
    ['party_frames', 'Not calibrated', false],
    ['enemy_hp_bar', 'Not calibrated', false],
  ]);
  await blockShot(page, '#ui-elements-block', 'detection-fresh-install');
  await assertCleanPage(page, errors);
  await page.close();
});

test('a failed calibration shows its error for 2 s and leaves the status alone', async () => {
  // Without a display the overlay cannot open: the back end reports "Window failed".
  const app = await start();
  const { page, errors } = await openDetection(app);
  const log = recordCommands(page);
  await watchMessage(page);
  await page.click('[data-map="hp_bar"]');
  await until(async () => (await message(page)) === 'Calibration failed: Window failed', 'the failure text');
  assert.deepEqual(log.named('start_click_calibration').map((c) => c.args), [{ element: 'hp_bar' }]);
  await screenshot(page, 'detection-calibration-failed');
  await until(async () => (await message(page)) === null, 'the box to hide', 6000);
  // Timers of a loaded machine run late, never early.
  const shown = await shownFor(page, 'Calibration failed: Window failed');
  assert.ok(shown >= 1950 && shown < 4000, 'shown for ' + shown + ' ms');
  assert.equal(await statusOf(page, 'hp_bar'), 'Default, not calibrated');
  await assertCleanPage(page, errors);
  await page.close();
});

test('a rejected preview shows nothing', async () => {
  const app = await start();
  const { page, errors, consoleErrors } = await openDetection(app);
  const log = recordCommands(page);
  await page.click('#view-all');
  await until(() => log.named('preview_detection_zones').length === 1, 'the preview call');
  await until(() => consoleErrors.some((e) => e.includes('preview_detection_zones')), 'the logged rejection');
  assert.equal(await page.$('#preview-overlay'), null);
  assert.deepEqual(log.named('preview_detection_zones')[0].args, { element: 'all' });
  await assertCleanPage(page, errors);
  await page.close();
});

test('local files: only with the token, and only from the temp and resource folders', async () => {
  const app = await start();
  const { page, errors } = await openDetection(app);
  const statuses = await page.evaluate(async (temp) => {
    const token = new URLSearchParams(location.search).get('token');
    const get = async (url) => (await fetch(url)).status;
    return {
      passwd: await get('/local-file/etc/passwd?token=' + token),
      dotdot: await get('/local-file' + temp + '/../../etc/passwd?token=' + token),
      noToken: await get('/local-file' + temp + '/quillon/debug.log'),
      inside: await get('/local-file' + temp + '/quillon/debug.log?token=' + token),
    };
  }, app.appdata);
  assert.deepEqual(statuses, { passwd: 404, dotdot: 404, noToken: 403, inside: 200 });
  await assertCleanPage(page, errors);
  await page.close();
});

test('local file URLs for both shells, and an icon outside game-data loads through one', async () => {
  const app = await start();
  const { page, errors } = await openDetection(app);
  // A picture in the temp folder, as screenshots and previews are.
  const picture = path.join(app.appdata, 'icon.jpg');
  copyFileSync(path.resolve('../../game-data/heroes/10_Tariq/1219_face-breaker.jpg'), picture);
  const urls = await page.evaluate(async () => {
    const { localFileUrl } = await import('/js/file-url.js');
    const paths = ['/tmp/zones_hp_bar.jpg', '/tmp/a b#1?.jpg', 'C:\\Users\\me\\x.png'];
    const headless = paths.map(localFileUrl);
    Object.defineProperty(window, '__quillonNative', { value: true, configurable: true });
    const native = paths.map(localFileUrl);
    delete window.__quillonNative;
    return { headless, native, token: new URLSearchParams(location.search).get('token') };
  });
  const q = '?token=' + urls.token;
  assert.deepEqual(urls.headless, ['/local-file/tmp/zones_hp_bar.jpg' + q, '/local-file/tmp/a%20b%231%3F.jpg' + q,
    '/local-file/C%3A/Users/me/x.png' + q]);
  assert.deepEqual(urls.native, ['quillon-file://local/tmp/zones_hp_bar.jpg', 'quillon-file://local/tmp/a%20b%231%3F.jpg',
    'quillon-file://local/C%3A/Users/me/x.png']);
  // A picture named by its path on disk, as the slot grid may name icons.
  const loaded = await page.evaluate(async (file) => {
    const { showIcon } = await import('/js/icons.js');
    const tile = document.createElement('div');
    showIcon(tile, file);
    const url = tile.style.backgroundImage.slice(5, -2);
    const img = new Image();
    img.src = url;
    await img.decode().catch(() => {});
    return { url, width: img.naturalWidth };
  }, picture);
  assert.match(loaded.url, /^\/local-file\/.+\/icon\.jpg\?token=/);
  assert.ok(loaded.width > 0, 'the icon loaded');
  await assertCleanPage(page, errors);
  await page.close();
});

test('Buff Tracking: tracked buffs as icons with their labels, adding one through the picker', async () => {
  const app = await start({ files: { 'quillon/calibration.json': partlyCalibrated({ buff_tracked: ['1219', '424242'] }) } });
  const abilities = await app.invoke('get_hero_abilities', { hero: 'Tariq' });
  const list = typeof abilities === 'string' ? JSON.parse(abilities) : abilities;
  const label = (id) => list.find((a) => String(a.id) === id).label;
  const { page, errors } = await openDetection(app);
  const tracked = () => page.$$eval('#tracked-buffs .tracked-buff', (tiles) => tiles.map((t) => ({
    id: t.dataset.abilityId, title: t.title, size: [t.offsetWidth, t.offsetHeight],
    picture: t.style.backgroundImage.startsWith('url("data:image/') })));
  await until(async () => (await tracked()).length === 2 && (await tracked())[0].picture, 'the tracked icons');
  assert.deepEqual(await tracked(), [
    { id: '1219', title: label('1219'), size: [20, 20], picture: true },
    { id: '424242', title: '424242', size: [20, 20], picture: false },
  ]);

  const log = recordCommands(page);
  await page.click('#track-buff-add');
  await page.waitForSelector('.ability-picker .ability-tile');
  const second = list.filter((a) => (a.category || 'Ability') === 'Ability')[1];
  await page.click(`.ability-picker .ability-tile[title="${second.label}"]`);
  await until(async () => (await tracked()).length === 3, 'the redrawn list');
  assert.deepEqual(log.named('add_tracked_buff').map((c) => c.args), [{ abilityId: String(second.id) }]);
  assert.deepEqual((await tracked()).map((t) => t.id), ['1219', '424242', String(second.id)]);
  assert.equal(await page.$('.ability-picker'), null, 'the picker closed');
  await blockShot(page, '#buff-tracking-block', 'detection-buff-tracking');
  // Tracking it again keeps one entry.
  await page.click('#track-buff-add');
  await page.click(`.ability-picker .ability-tile[title="${second.label}"]`);
  await until(() => log.named('add_tracked_buff').length === 2, 'the second call');
  await page.waitForTimeout(300);
  assert.equal((await tracked()).length, 3);
  const file = JSON.parse(readFileSync(path.join(app.dataDir, 'calibration.json'), 'utf8'));
  assert.deepEqual(file.buff_tracked, ['1219', '424242', String(second.id)]);
  await assertCleanPage(page, errors);
  await page.close();
});

test('Buff Tracking shows "None" with nothing tracked', async () => {
  const app = await start();
  const { page, errors } = await openDetection(app);
  await until(async () => (await page.textContent('#tracked-buffs')) === 'None', 'None');
  assert.equal(await page.$$eval('#tracked-buffs .tracked-buff', (t) => t.length), 0);
  await assertCleanPage(page, errors);
  await page.close();
});

test('Live Readout: HP and the resource named and coloured for the hero', async () => {
  const app = await start();
  const { page, errors } = await openPage(browser, app.pageUrl());
  let fake = { hero: 'Tariq', player_health_pct: 0, focus: 0 };
  await page.route('**/invoke/get_game_state', async (route) => {
    try {
      const response = await route.fetch();
      // A game in front, with a current picture.
      const body = { ...(await response.json()), game_window: 'focused', hold_reason: null, readings_live: true, ...fake };
      await route.fulfill({ response, body: JSON.stringify(body) });
    } catch (e) {
      // the page closed while a poll was on its way
    }
  });
  await page.waitForSelector('html[data-started]');
  await page.click('.nav-btn[data-page="4"]');
  const readout = () => page.evaluate(() => {
    const row = (id) => {
      const r = document.getElementById(id);
      const fill = r.querySelector('.readout-fill');
      return [r.querySelector('.readout-label').textContent, fill.style.width, r.querySelector('.readout-value').textContent,
        getComputedStyle(fill).backgroundColor];
    };
    return { hp: row('readout-hp'), resource: row('readout-resource') };
  });
  const FURY = 'rgb(231, 76, 60)', FOCUS = 'rgb(153, 51, 255)', ENERGY = 'rgb(200, 170, 50)', HP = 'rgb(76, 175, 80)';
  const cases = [
    [{ hero: 'Elarion', player_health_pct: 64, focus: 30 }, ['HP', '64%', '64%', HP], ['Focus', '30%', '30%', FOCUS]],
    [{ hero: 'Meiko', player_health_pct: 100, focus: 0 }, ['HP', '100%', '100%', HP], ['Energy', '0%', '0%', ENERGY]],
    [{ hero: 'Mara', player_health_pct: 12, focus: 88 }, ['HP', '12%', '12%', HP], ['Fury', '88%', '88%', FURY]],
    [{ hero: 'Sylvie', player_health_pct: 7, focus: 55 }, ['HP', '7%', '7%', HP], ['Fury', '55%', '55%', FURY]],
    // Readings out of range stay inside the bar.
    [{ hero: 'Tariq', player_health_pct: 250, focus: -5 }, ['HP', '100%', '100%', HP], ['Fury', '0%', '0%', FURY]],
  ];
  for (const [state, hp, resource] of cases) {
    fake = state;
    await until(async () => JSON.stringify(await readout()) === JSON.stringify({ hp, resource }), state.hero, 5000);
    if (state.hero === 'Elarion') {
      await blockShot(page, '#live-readout-block', 'detection-live-readout');
    }
  }
  await assertCleanPage(page, errors);
  await page.close();
});

describe('on a screen, with the calibration overlay', () => {
  let display;
  before(async () => {
    const x = await startXvfb('1600x900x24');
    stops.push(x.stop);
    display = x.display;
  });

  const overlays = (app) => (app.output().match(/Overlay shown/g) || []).length;
  // Waits for overlay run `n` (counting from 1) to be up, then draws on it.
  async function drawBox(app, n, from, to) {
    await until(() => overlays(app) >= n, 'overlay ' + n, 10000);
    await drag(display, from, to);
  }
  const fileRegion = (app, key) => JSON.parse(readFileSync(path.join(app.dataDir, 'calibration.json'), 'utf8'))[key];

  test('Map → drag → "Calibrated" and the box in calibration.json; two in a row each hide the box', async () => {
    const app = await start({ env: { DISPLAY: display } });
    const { page, errors } = await openDetection(app);
    await page.click('[data-map="hp_bar"]');
    assert.equal(await message(page), 'Drag a box around your HP Bar\nSwitch to your game and click-drag');
    const box = await page.$eval('#calibration-message', (b) => {
      const s = getComputedStyle(b);
      const r = b.getBoundingClientRect();
      return { pointer: s.pointerEvents, border: s.borderTopColor,
        centre: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] };
    });
    assert.deepEqual(box, { pointer: 'none', border: 'rgb(88, 101, 242)', centre: [550, 360] });
    await screenshot(page, 'detection-overlay-box');
    await drawBox(app, 1, [650, 668], [950, 678]);
    await until(async () => (await statusOf(page, 'hp_bar')) === 'Calibrated', 'hp_bar calibrated', 10000);
    await until(async () => (await message(page)) === null, 'the box to hide');
    await until(() => fileRegion(app, 'hp_bar')?.[2] === 300, 'the saved box');
    assert.deepEqual(fileRegion(app, 'hp_bar'), [650, 668, 300, 10]);

    await page.click('[data-map="cast_bar"]');
    assert.equal(await message(page), 'Drag a box around your Cast Bar\nSwitch to your game and click-drag');
    await drawBox(app, 2, [700, 560], [900, 572]);
    await until(async () => (await statusOf(page, 'cast_bar')) === 'Calibrated', 'cast_bar calibrated', 10000);
    await until(async () => (await message(page)) === null, 'the box to hide again');
    assert.deepEqual(fileRegion(app, 'cast_bar'), [700, 560, 200, 12]);
    await assertCleanPage(page, errors);
    await page.close();
  });

  // A box per element, in Map All order.
  const BOXES = {
    action_bar: [[528, 726], [1072, 862]],
    resource_bar: [[650, 688], [950, 698]],
    hp_bar: [[650, 668], [950, 678]],
    cast_bar: [[700, 560], [900, 572]],
    buff_bar: [[650, 628], [950, 656]],
    party_frames: [[40, 300], [200, 380]],
    enemy_hp_bar: [[650, 60], [950, 72]],
  };

  // Records when each element's status turned "Calibrated".
  const watchStatuses = (page) => page.evaluate(() => {
    window.__calibratedAt = {};
    for (const s of document.querySelectorAll('[data-element] .calibration-status')) {
      const element = s.closest('[data-element]').dataset.element;
      new MutationObserver(() => {
        if (s.textContent === 'Calibrated' && !window.__calibratedAt[element]) window.__calibratedAt[element] = Date.now();
      }).observe(s, { childList: true, characterData: true, subtree: true });
    }
  });

  test('Map All walks the seven elements in order with 500 ms gaps; a second Map All starts at the action bar', async () => {
    const nothing = { ...partlyCalibrated(), slot_centers: SIM_CALIBRATION.slot_centers.map(() => [0, 0]),
      hp_bar: [578, 801, 305, 7], party_frames: [0, 0, 0, 0] };
    const app = await start({ env: { DISPLAY: display }, files: { 'quillon/calibration.json': nothing } });
    const { page, errors } = await openDetection(app);
    const log = recordCommands(page);
    await until(async () => (await statusOf(page, 'hp_bar')) === 'Default, not calibrated', 'the statuses');
    assert.deepEqual(await page.$$eval('.calibration-status', (s) => s.map((x) => x.textContent)),
      ['Not calibrated', ...Array(3).fill('Default, not calibrated'), ...Array(3).fill('Not calibrated')]);
    await watchStatuses(page);
    await page.click('#map-all');
    for (const [i, element] of ORDER.entries()) {
      await drawBox(app, i + 1, ...BOXES[element]);
      await until(async () => (await statusOf(page, element)) === 'Calibrated', element + ' calibrated', 10000);
    }
    const starts = log.named('start_click_calibration');
    assert.deepEqual(starts.map((c) => c.args.element), ORDER);
    const calibratedAt = await page.evaluate(() => window.__calibratedAt);
    for (let i = 1; i < ORDER.length; i++) {
      const gap = starts[i].at - calibratedAt[ORDER[i - 1]];
      assert.ok(gap >= 450 && gap < 2500, ORDER[i] + ' started ' + gap + ' ms after ' + ORDER[i - 1]);
    }
    await page.waitForTimeout(1200);
    assert.equal(log.named('start_click_calibration').length, 7, 'the sequence ended after the last element');
    assert.equal(await message(page), null);
    const file = JSON.parse(readFileSync(path.join(app.dataDir, 'calibration.json'), 'utf8'));
    assert.deepEqual([file.party_frames, file.enemy_hp_bar, file.buff_bar], [[40, 300, 160, 80], [650, 60, 300, 12],
      [650, 628, 300, 28]]);

    await page.click('#map-all');
    await until(() => log.named('start_click_calibration').length === 8, 'the second Map All');
    assert.equal(log.named('start_click_calibration')[7].args.element, 'action_bar');
    await drawBox(app, 8, ...BOXES.action_bar);
    await until(() => log.named('start_click_calibration').length === 9, 'its next step', 10000);
    assert.equal(log.named('start_click_calibration')[8].args.element, 'resource_bar');
    await drawBox(app, 9, ...BOXES.resource_bar); // let the run end before the page closes
    await until(() => log.named('start_click_calibration').length === 10, 'the step after');
    await until(() => overlays(app) >= 10, 'overlay 10', 10000);
    await pressKey(display, 'Escape');
    await until(async () => (await message(page))?.startsWith('Calibration failed'), 'the cancel');
    await assertCleanPage(page, errors);
    await page.close();
  });

  test('Escape fails a Map All step for 2 s; the next success continues from the following element', async () => {
    const app = await start({ env: { DISPLAY: display } });
    const { page, errors } = await openDetection(app);
    const log = recordCommands(page);
    const startsOf = () => log.named('start_click_calibration').map((c) => c.args.element);
    await page.click('#map-all');
    await drawBox(app, 1, ...BOXES.action_bar);
    await until(() => startsOf().length === 2, 'the resource bar step', 10000);
    await until(() => overlays(app) >= 2, 'overlay 2', 10000);
    await watchMessage(page);
    await pressKey(display, 'Escape');
    await until(async () => (await message(page)) === 'Calibration failed: Cancelled', 'the failure text', 5000);
    await until(async () => (await message(page)) === null, 'the box to hide', 6000);
    const shown = await shownFor(page, 'Calibration failed: Cancelled');
    assert.ok(shown >= 1950 && shown < 4000, 'shown for ' + shown + ' ms');
    assert.equal(await statusOf(page, 'resource_bar'), 'Default, not calibrated');
    assert.deepEqual(startsOf(), ['action_bar', 'resource_bar'], 'the sequence waits');

    // Retrying the failed element by hand moves the sequence on.
    await page.click('[data-map="resource_bar"]');
    await drawBox(app, 3, ...BOXES.resource_bar);
    await until(async () => (await statusOf(page, 'resource_bar')) === 'Calibrated', 'resource_bar', 10000);
    await until(() => startsOf().length === 4, 'the sequence to go on', 5000);
    assert.deepEqual(startsOf(), ['action_bar', 'resource_bar', 'resource_bar', 'hp_bar']);
    await drawBox(app, 4, ...BOXES.hp_bar);
    await until(async () => (await statusOf(page, 'hp_bar')) === 'Calibrated', 'hp_bar', 10000);
    await until(() => startsOf().length === 5, 'cast_bar next', 5000);
    assert.equal(startsOf()[4], 'cast_bar');
    await until(() => overlays(app) >= 5, 'overlay 5', 10000);
    await pressKey(display, 'Escape');
    await until(async () => (await message(page)) === 'Calibration failed: Cancelled', 'the second cancel');
    await assertCleanPage(page, errors);
    await page.close();
  });

  test('View and View All show the picture of the game window until clicked', async () => {
    const game = await startGame(display, { player: { hp: 73, resource: 40 }, enemy: { max_hp: 1000 },
      slots: [{ slot: 0, ability: 'face_breaker', ability_id: 1219, key: '1', cooldown_ms: 1000 }] });
    stops.push(game.stop);
    const app = await start({ env: { DISPLAY: display }, files: { 'quillon/calibration.json': SIM_CALIBRATION } });
    const { page, errors } = await openDetection(app);
    const log = recordCommands(page);
    await page.click('[data-view="hp_bar"]');
    await page.waitForSelector('#preview-overlay .preview-image', { timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('#preview-overlay .preview-image').naturalWidth > 0,
      null, { timeout: 10000 });
    assert.deepEqual(log.named('preview_detection_zones').map((c) => c.args), [{ element: 'hp_bar' }]);
    const shown = await page.evaluate(() => {
      const o = document.getElementById('preview-overlay');
      const img = o.querySelector('img');
      const s = getComputedStyle(img);
      return { title: o.querySelector('.preview-title').textContent, src: img.getAttribute('src'),
        background: getComputedStyle(o).backgroundColor, maxWidth: s.maxWidth, maxHeight: s.maxHeight,
        border: s.borderTopColor, covers: o.getBoundingClientRect().width === innerWidth };
    });
    assert.equal(shown.title, 'Preview: hp_bar');
    assert.match(shown.src, /^\/local-file\/.+\.jpg\?token=[0-9a-f]{64}&t=\d{13}$/);
    assert.ok(decodeURIComponent(shown.src).includes(app.appdata), shown.src);
    const { title, src, ...look } = shown;
    // 90 % and 85 % of the 1100 x 720 window.
    assert.deepEqual(look, { background: 'rgba(0, 0, 0, 0.85)', maxWidth: '990px', maxHeight: '612px',
      border: 'rgb(88, 101, 242)', covers: true });
    await screenshot(page, 'detection-preview');
    await page.click('#preview-overlay .preview-title');
    await until(async () => (await page.$('#preview-overlay')) === null, 'the preview to close');

    await page.click('#view-all');
    await page.waitForSelector('#preview-overlay');
    assert.equal(await page.textContent('.preview-title'), 'Preview: all');
    const t1 = shown.src.match(/t=(\d+)/)[1];
    const t2 = (await page.getAttribute('.preview-image', 'src')).match(/t=(\d+)/)[1];
    assert.ok(Number(t2) > Number(t1), 'a fresh time each view');
    await page.waitForFunction(() => document.querySelector('.preview-image').naturalWidth > 0, null, { timeout: 10000 });
    await screenshot(page, 'detection-preview-all');
    await page.mouse.click(5, 5);
    await until(async () => (await page.$('#preview-overlay')) === null, 'a click anywhere closes it');
    await assertCleanPage(page, errors);
    await page.close();
  });
});
