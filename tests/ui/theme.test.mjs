// The theme: the Transparency slider, its delayed save, and the stored opacity at load.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHeadless, launchBrowser, openPage, screenshot } from './harness.mjs';
import { assertCleanPage, recordCommands, until } from './checks.mjs';

const apps = [];
let browser;
after(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

async function start(files = {}) {
  const app = await startHeadless({ files });
  apps.push(app);
  browser ??= await launchBrowser();
  return app;
}

const shown = (page) => page.evaluate(() => !document.getElementById('theme-opacity') ? null : ({
  opacity: document.body.style.opacity,
  slider: document.getElementById('theme-opacity').value,
  text: document.getElementById('theme-opacity-value').textContent,
  fill: Math.round(parseFloat(document.getElementById('theme-opacity').style.getPropertyValue('--fill')) * 100) / 100,
}));

test('the stored opacity is applied at load', async () => {
  for (const [stored, expected] of [
    [0.5, { opacity: '0.5', slider: '50', text: '50%', fill: 44.44 }],
    [1, { opacity: '1', slider: '100', text: '100%', fill: 100 }],
    // Out of the slider's range: the page stays visible.
    [0.01, { opacity: '0.1', slider: '10', text: '10%', fill: 0 }],
  ]) {
    const app = await start({ 'quillon/ui_settings.json': { theme_opacity: stored } });
    const { page, errors } = await openPage(browser, app.pageUrl());
    await until(async () => (await shown(page))?.text === expected.text, 'the stored opacity ' + stored);
    assert.deepEqual(await shown(page), expected, String(stored));
    await assertCleanPage(page, errors);
    await page.close();
  }
});

test('moving the slider applies at once and saves once, a second after the last move', async () => {
  const app = await start();
  const { page, errors } = await openPage(browser, app.pageUrl());
  const log = recordCommands(page);
  await page.waitForSelector('#page-0.active');
  await until(async () => (await shown(page))?.text === '75%', 'the default opacity');
  await page.click('.nav-btn[data-page="6"]');
  // Each move happens between the two times taken around its fill.
  const moves = [];
  for (const v of ['60', '45', '30']) {
    const from = Date.now();
    await page.fill('#theme-opacity', v);
    moves.push({ from, to: Date.now() });
    assert.equal((await shown(page)).opacity, String(Number(v) / 100), 'applied at once');
    await page.waitForTimeout(300);
  }
  const lastMove = moves[moves.length - 1].from;
  // On a loaded machine a fill can take so long that a save falls between two moves.
  const movesCloseTogether = moves.every((m, i) => i === 0 || m.to - moves[i - 1].from < 1000);
  assert.deepEqual(await shown(page), { opacity: '0.3', slider: '30', text: '30%', fill: 22.22 });
  await screenshot(page, 'settings-transparency');
  await until(() => log.named('save_ui_settings').length > 0, 'save_ui_settings', 4000);
  await until(() => log.named('save_ui_settings').some((c) => c.at >= lastMove), 'the last save', 4000);
  await page.waitForTimeout(1500);
  const saves = log.named('save_ui_settings');
  const last = saves[saves.length - 1];
  assert.ok(last.at - lastMove >= 900, 'saved ' + (last.at - lastMove) + ' ms after the last move');
  if (movesCloseTogether) assert.equal(saves.length, 1);
  assert.deepEqual(JSON.parse(last.args.settingsJson), { theme_opacity: 0.3 });
  const settings = await app.invoke('get_settings');
  assert.ok(Math.abs(settings.theme_opacity - 0.3) < 1e-6, String(settings.theme_opacity));
  const file = JSON.parse(readFileSync(path.join(app.dataDir, 'ui_settings.json'), 'utf8'));
  assert.ok(Math.abs(file.theme_opacity - 0.3) < 1e-6);
  await assertCleanPage(page, errors);
  await page.close();
});

test('range sliders show their fill from --fill, also when set from code', async () => {
  const app = await start();
  const { page, errors } = await openPage(browser, app.pageUrl());
  await page.waitForSelector('html[data-started]');
  const fill = await page.evaluate(async () => {
    const s = Object.assign(document.createElement('input'), { type: 'range', min: '-100', max: '100', value: '50' });
    document.body.append(s);
    await new Promise((r) => setTimeout(r, 700));
    return s.style.getPropertyValue('--fill');
  });
  assert.equal(fill, '75%');
  await assertCleanPage(page, errors);
  await page.close();
});
