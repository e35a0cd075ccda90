// The frame of the main page: navigation, header, Home, the font, and a page
// that cannot reach the back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

test('the main page loads its modules and shows Home', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  assert.equal(await page.textContent('#page-title'), 'Home');
  assert.equal(await page.getAttribute('.nav-btn.active', 'data-page'), '0');
  // The hero comes from the back end once the start-up has run.
  await until(async () => (await page.evaluate(() => getComputedStyle(document.getElementById('hero-avatar')).backgroundImage)).startsWith('url("data:image/'), 'the hero avatar');
  assert.equal(await page.textContent('#hero-name'), 'Tariq');
  const box = await page.evaluate(() => {
    const r = (sel) => document.querySelector(sel).getBoundingClientRect();
    const card = document.querySelector('.home-card');
    const style = getComputedStyle(card);
    return {
      sidebar: r('#sidebar').width, header: r('#header').height, card: r('.home-card').width,
      cardColour: style.backgroundColor, cardRadius: style.borderTopLeftRadius,
      emblem: card.querySelector('img[src$="emblem.svg"]').getBoundingClientRect().height,
      wordmark: card.querySelector('img[src$="wordmark.svg"]').getBoundingClientRect().height,
      headerEmblem: document.querySelector('#header img[src$="emblem.svg"]').getBoundingClientRect().height,
      headerWordmark: document.querySelector('#header img[src$="wordmark.svg"]').getBoundingClientRect().height,
      navIcons: [...document.querySelectorAll('.nav-btn .icon')].map((i) => i.getBoundingClientRect().width),
      bodySelect: getComputedStyle(document.body).userSelect,
      fieldSelect: getComputedStyle(document.getElementById('search-input')).userSelect,
    };
  });
  assert.deepEqual(box, {
    sidebar: 253, header: 48, card: 420, cardColour: 'rgb(43, 45, 49)', cardRadius: '12px',
    emblem: 40, wordmark: 28, headerEmblem: 26, headerWordmark: 20, navIcons: [16, 16, 16, 16, 16, 16, 16],
    bodySelect: 'none', fieldSelect: 'text',
  });
  await screenshot(page, 'home');
  await assertCleanPage(page, errors);
  await page.close();
});

test('every navigation button shows its page and names it in the header', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  const pages = ['Home', 'Rotation', 'Cooldowns', 'Burst', 'Detection', 'Calibration', 'Settings'];
  // Out of order, and back to Home last, so no page is right by accident.
  for (const n of [3, 1, 6, 2, 5, 4, 0]) {
    await page.click(`.nav-btn[data-page="${n}"]`);
    const shown = await page.evaluate(() => ({
      title: document.getElementById('page-title').textContent,
      pages: [...document.querySelectorAll('#pages > .page.active')].map((p) => p.id),
      buttons: [...document.querySelectorAll('.nav-btn.active')].map((b) => b.dataset.page),
      label: document.querySelector('.nav-btn.active span').textContent,
    }));
    assert.deepEqual(shown, { title: pages[n], pages: ['page-' + n], buttons: [String(n)], label: pages[n] });
  }
  await assertCleanPage(page, errors);
  await page.close();
});

test('the header buttons save the window state first; the header strip drags the window', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('html[data-started]');
  // The back end would end the program: here it only answers.
  await page.route('**/invoke/close_main_window', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
  const log = recordCommands(page);
  // The timers' polls run alongside.
  const POLLS = new Set(['get_game_state', 'get_pixel_diagnostics', 'get_calibration', 'check_cal_done']);
  const windowCommands = () => log.names().filter((n) => !POLLS.has(n));

  await page.click('#btn-minimize');
  await until(() => log.named('minimize_main_window').length === 1, 'minimize_main_window');
  assert.deepEqual(windowCommands(), ['save_window_state', 'minimize_main_window']);

  log.calls.length = 0;
  await page.click('#btn-close');
  await until(() => log.named('close_main_window').length === 1, 'close_main_window');
  assert.deepEqual(windowCommands(), ['save_window_state', 'close_main_window']);

  log.calls.length = 0;
  await page.click('#page-title');
  await page.click('#header', { position: { x: 300, y: 10 } });
  await page.click('#page-title', { button: 'right' });
  await page.click('#btn-minimize');
  await until(() => log.named('minimize_main_window').length === 1, 'minimize_main_window');
  assert.equal(log.named('start_main_drag').length, 2, 'a left press on the strip drags, not on a button or with the right one');
  await assertCleanPage(page, errors);
  await page.close();
});

test('the embedded font is served and used', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('#page-0.active');
  const fonts = await page.evaluate(async () => {
    const weights = [400, 500, 600, 700];
    const files = await Promise.all(weights.map(async (w) => {
      const r = await fetch('fonts/inter-' + w + '.woff2');
      const head = new Uint8Array(await r.arrayBuffer()).slice(0, 4);
      return r.status + ' ' + String.fromCharCode(...head);
    }));
    await Promise.all(weights.map((w) => document.fonts.load(w + ' 14px Inter')));
    const loaded = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter' && f.status === 'loaded')
      .map((f) => f.weight).sort();
    return { files, loaded, family: getComputedStyle(document.body).fontFamily };
  });
  assert.deepEqual(fonts.files, ['200 wOF2', '200 wOF2', '200 wOF2', '200 wOF2']);
  assert.deepEqual(fonts.loaded, ['400', '500', '600', '700']);
  assert.equal(fonts.family, 'Inter, "Nunito Sans", system-ui, sans-serif');
  await assertCleanPage(page, errors);
  await page.close();
});

test('a page whose commands are all refused shows nothing raw and still navigates', async () => {
  const url = app.pageUrl().replace(/token=\w+/, 'token=wrong');
  const { page, errors, consoleErrors } = await openPage(browser, url);
  await page.waitForSelector('#page-0.active');
  await until(() => consoleErrors.some((e) => e.includes('[get_settings]')), 'the refused get_settings in the console');
  await page.click('.nav-btn[data-page="6"]');
  assert.equal(await page.textContent('#page-title'), 'Settings');
  assert.equal(await page.textContent('#hero-name'), 'Tariq');
  await page.click('#change-hero');
  await page.click('.hero-tile[data-hero="Rime"]');
  await page.waitForTimeout(300);
  assert.equal(await page.textContent('#hero-name'), 'Tariq', 'a refused set_hero leaves the hero as it was');
  await assertCleanPage(page, errors);
  await page.close();
});

test('without any bridge the page gives up after 10 s and stays whole', async () => {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/bridge-http.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
  await page.clock.install();
  await page.goto(app.pageUrl());
  await page.waitForSelector('#page-0.active');
  await page.clock.runFor(11000);
  await page.click('.nav-btn[data-page="1"]');
  assert.equal(await page.textContent('#page-title'), 'Rotation');
  await page.fill('#search-input', 'pause');
  assert.equal(await page.textContent('#page-title'), 'Search');
  await page.clock.runFor(2000);
  await assertCleanPage(page, errors);
  await page.close();
});
