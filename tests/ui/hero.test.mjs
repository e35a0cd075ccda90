// The hero in the sidebar, the hero picker, and icons through get_icon_data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot } from './harness.mjs';
import { useHeadless } from './suite.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';

const ORDER = ['Tariq', 'Elarion', 'Rime', 'Ardeos', 'Gunde', 'Mara', 'Meiko', 'Sylvie', 'Vigour', 'Helena', 'Aeona',
  'Xavian'];

let app;
let browser;
useHeadless((a, b) => { app = a; browser = b; });

async function started(page) {
  await page.waitForSelector('html[data-started]');
  await until(async () => (await page.evaluate(() => document.getElementById('hero-avatar').style.backgroundImage)).includes('data:image/'), 'the hero avatar');
}

const tileImages = (page) => page.$$eval('.hero-tile', (tiles) => tiles.map((t) => ({
  hero: t.dataset.hero,
  name: t.textContent,
  picture: t.querySelector('.hero-tile-icon').style.backgroundImage.slice(0, 20),
})));

test('the hero picker lists the twelve heroes in order, each with its picture, and closes by Escape or backdrop', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await started(page);
  await page.click('#change-hero');
  await page.waitForSelector('.modal-card.hero-picker');
  assert.equal(await page.textContent('.hero-picker .modal-title'), 'Change Hero');
  // Every portrait arrives, PNG and JPEG ones alike.
  await until(async () => (await tileImages(page)).every((t) => t.picture.startsWith('url("data:image/')), 'every portrait');
  const tiles = await tileImages(page);
  assert.deepEqual(tiles.map((t) => t.hero), ORDER);
  assert.deepEqual(tiles.map((t) => t.name), ORDER);
  assert.equal(await page.$eval('.hero-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length), 4);
  assert.equal(await page.getAttribute('.hero-tile.current', 'data-hero'), 'Tariq');
  await screenshot(page, 'hero-picker');

  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal-backdrop'), null, 'Escape closes');
  await page.click('#hero-avatar');
  await page.waitForSelector('.hero-picker');
  await page.click('.modal-backdrop', { position: { x: 5, y: 5 } });
  assert.equal(await page.$('.modal-backdrop'), null, 'the backdrop closes');
  await page.click('#change-hero');
  await page.click('.hero-picker .modal-title');
  assert.notEqual(await page.$('.modal-backdrop'), null, 'a click inside the card does not close');
  await assertCleanPage(page, errors);
  await page.close();
});

test('choosing a hero switches the back end and the sidebar, in order', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await started(page);
  const log = recordCommands(page);
  await page.click('#change-hero');
  await page.click('.hero-tile[data-hero="Elarion"]');
  assert.equal(await page.$('.modal-backdrop'), null, 'the picker closes on a choice');
  await until(() => log.named('get_slot_mappings').length === 1, 'get_slot_mappings');
  const sequence = log.names().filter((n) => ['set_hero', 'get_hero_abilities', 'get_settings', 'get_slot_mappings'].includes(n));
  assert.deepEqual(sequence, ['set_hero', 'get_hero_abilities', 'get_settings', 'get_hero_abilities', 'get_slot_mappings']);
  assert.deepEqual(log.named('set_hero')[0].args, { hero: 'Elarion' });
  assert.equal(await page.textContent('#hero-name'), 'Elarion');
  const avatar = await page.$eval('#hero-avatar', (a) => a.dataset.iconPath);
  assert.equal(avatar, 'game-data/hero-icons/elarion.png');
  await until(async () => (await page.$eval('#hero-avatar', (a) => a.style.backgroundImage)).startsWith('url("data:image/png'), 'the PNG avatar');
  assert.equal((await app.invoke('get_settings')).hero, 'Elarion');
  const abilities = await page.evaluate(async () => (await import('./js/state.js')).state.heroAbilities.map((a) => a.id));
  assert.ok(abilities.includes('2201'), 'Elarion\'s abilities: ' + abilities);
  await assertCleanPage(page, errors);
  await page.close();
  await app.invoke('set_hero', { hero: 'Tariq' });
});

test('each icon path is asked for once, however many elements show it', async () => {
  // Recording from before the page loads, so the sidebar's own first fetch is seen too.
  const { page, errors } = await openPage(browser, 'about:blank');
  const log = recordCommands(page);
  await page.goto(app.pageUrl());
  await started(page);
  for (let i = 0; i < 3; i++) {
    await page.click('#change-hero');
    await until(async () => (await tileImages(page)).every((t) => t.picture.startsWith('url("data:image/')), 'every portrait');
    await page.keyboard.press('Escape');
  }
  const paths = log.named('get_icon_data').map((c) => c.args.path).sort();
  assert.deepEqual(paths, ORDER.map((h) => 'game-data/hero-icons/' + h.toLowerCase() +
    (['Elarion', 'Gunde', 'Xavian', 'Aeona'].includes(h) ? '.png' : '.jpg')).sort());
  await assertCleanPage(page, errors);
  await page.close();
});

test('a refused icon is asked for again next time, and a late picture never lands on an element that moved on', async () => {
  const { page, errors } = await openPage(browser, app.pageUrl());
  await started(page);
  const result = await page.evaluate(async () => {
    const { showIcon, iconData } = await import('./js/icons.js');
    const calls = [];
    const real = window.invoke;
    let release;
    // The page's own polls go on meanwhile; only the icon fetches are counted.
    window.invoke = (cmd, args) => {
      if (cmd !== 'get_icon_data') return real(cmd, args);
      calls.push(args.path);
      if (args.path === 'game-data/missing.png') return Promise.reject('no such icon');
      if (args.path === 'game-data/slow.png') return new Promise((r) => { release = () => r('data:image/png;base64,AAAA'); });
      return real(cmd, args);
    };
    try {
      await iconData('game-data/missing.png').catch(() => {});
      await iconData('game-data\\missing.png').catch(() => {});
      const div = document.createElement('div');
      showIcon(div, 'game-data/slow.png');
      const waiting = div.style.backgroundColor;
      showIcon(div, 'game-data/hero-icons/tariq.jpg');
      await iconData('game-data/hero-icons/tariq.jpg');
      await new Promise((r) => setTimeout(r, 0));
      release();
      await iconData('game-data/slow.png');
      await new Promise((r) => setTimeout(r, 0));
      return { calls, waiting, shown: div.style.backgroundImage.slice(0, 21), path: div.dataset.iconPath };
    } finally {
      window.invoke = real;
    }
  });
  assert.deepEqual(result.calls, ['game-data/missing.png', 'game-data/missing.png', 'game-data/slow.png']);
  assert.equal(result.waiting, 'var(--card)');
  assert.equal(result.shown, 'url("data:image/jpeg;');
  assert.equal(result.path, 'game-data/hero-icons/tariq.jpg');
  await assertCleanPage(page, errors);
  await page.close();
});
