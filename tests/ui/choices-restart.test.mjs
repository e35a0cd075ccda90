// The mode, burst sequence, protected cooldowns and the hero survive a hero
// switch away and back and a restart of the program, as the page shows them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchBrowser, openPage } from './harness.mjs';
import { assertCleanPage, until } from './checks.mjs';

let browser;
after(async () => { await browser?.close(); });

const choicesOf = (s) => ({ hero: s.hero, mode: s.mode, burst: s.burst_sequence, cooldowns: s.cooldown_abilities });

test('choices made for a hero come back after a switch away and after a restart', async () => {
  let app = await startHeadless();
  let appdata = null;
  try {
    await app.invoke('set_hero', { hero: 'Helena' });
    await app.invoke('set_mode', { mode: 'Spend' });
    await app.invoke('save_burst_sequence', { sequenceJson: '["1","s-Q"]' });
    await app.invoke('save_cooldown_abilities', { abilities: ['1219'] });
    const chosen = choicesOf(await app.invoke('get_settings'));
    assert.deepEqual(chosen, { hero: 'Helena', mode: 'Spend', burst: ['1', 's-Q'], cooldowns: ['1219'] });

    // Another hero has its own, and switching back gives Helena's again.
    await app.invoke('set_hero', { hero: 'Meiko' });
    assert.deepEqual(choicesOf(await app.invoke('get_settings')), { hero: 'Meiko', mode: 'Chill', burst: [], cooldowns: [] });
    await app.invoke('set_hero', { hero: 'Helena' });
    assert.deepEqual(choicesOf(await app.invoke('get_settings')), chosen);

    appdata = app.appdata;
    await app.stop({ keepData: true });
    app = await startHeadless({ appdata });
    assert.deepEqual(choicesOf(await app.invoke('get_settings')), chosen);

    // The page shows them as it starts.
    browser ??= await launchBrowser();
    const { page, errors } = await openPage(browser, app.pageUrl());
    await page.waitForSelector('html[data-started]');
    assert.equal(await page.textContent('#hero-name'), 'Helena');
    await until(async () => (await page.$$('#burst-list .ordered-row')).length === 2, 'the stored burst sequence');
    await assertCleanPage(page, errors);
    await page.close();
  } finally {
    await app.stop();
  }
});
