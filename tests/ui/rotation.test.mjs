// The Rotation page as a user works it: the mode toggle, the legacy resource
// threshold, the hero's resource name, and a realistic rule set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.mjs';
import {
  rule, cond, shippedRules, REALISTIC_TARIQ, mapRealisticSlots, rowCount, rowIcons, pillTexts,
  captureSave, saveAs, eventually, withRotation,
} from './rotation-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const CHILL = [rule('face_breaker'), rule('iron_roar')];
const SPEND = [rule('cleaving_arc'), rule('ground_slam'), rule('war_cry')];

test('stored mode Chill marks Edit ST and shows the chill set; the toggle edits and switches the other', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', CHILL, SPEND) }, async ({ app, page }) => {
    assert.equal((await app.invoke('get_game_state')).mode, 'Chill');
    assert.ok(await page.locator('#btn-edit-st').evaluate((b) => b.classList.contains('active')));
    assert.ok(!(await page.locator('#btn-edit-aoe').evaluate((b) => b.classList.contains('active'))));
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar']);

    await page.click('#btn-edit-aoe');
    assert.deepEqual(await rowIcons(page), ['Cleaving Arc', 'Ground Slam', 'War Cry']);
    assert.ok(await page.locator('#btn-edit-aoe').evaluate((b) => b.classList.contains('active')));
    await eventually(async () => assert.equal((await app.invoke('get_game_state')).mode, 'Spend'));

    await page.click('#btn-edit-st');
    assert.deepEqual(await rowIcons(page), ['Face Breaker', 'Iron Roar']);
    await eventually(async () => assert.equal((await app.invoke('get_game_state')).mode, 'Chill'));
  });
});

const setModeLate = async (route) => {
  await new Promise((r) => setTimeout(r, 400));
  await route.continue();
};
// Each way a poll or a reload can carry the old mode after the click.
const LATE = [
  ['a poll asked before a mode click answers late', '**/invoke/get_game_state', async (route) => {
    const response = await route.fetch();
    await new Promise((r) => setTimeout(r, 400));
    await route.fulfill({ response });
  }],
  ['set_mode reaches the back end late while polls answer at once', '**/invoke/set_mode', setModeLate],
  // As a hero change or a config load does.
  ['the settings are reloaded while set_mode is on its way', '**/invoke/set_mode', setModeLate,
    (page) => page.evaluate(async () => (await import('./js/settings.js')).loadSettings())],
];
for (const [name, url, late, afterClick] of LATE) {
  test(`${name}: the edited list is not flipped back`, async () => {
    await withRotation(browser, { files: shippedRules('Tariq', CHILL, SPEND) }, async ({ app, page }) => {
      await page.route(url, async (route) => {
        // The page may be closed while a request is held back.
        try {
          await late(route);
        } catch (e) {
          // nothing left to answer
        }
      });
      await page.waitForTimeout(600);
      await page.evaluate(() => {
        window.marked = [];
        const aoe = document.getElementById('btn-edit-aoe');
        new MutationObserver(() => window.marked.push(aoe.classList.contains('active')))
          .observe(aoe, { attributes: true, attributeFilter: ['class'] });
      });
      await page.click('#btn-edit-aoe');
      if (afterClick) await afterClick(page);
      if (url.endsWith('set_mode')) await screenshot(page, afterClick ? 'rotation-mode-reloaded-before-answer' : 'rotation-mode-before-answer');
      await eventually(async () => assert.equal((await app.invoke('get_game_state')).mode, 'Spend'));
      await page.waitForTimeout(1200);
      const marked = await page.evaluate(() => window.marked);
      assert.ok(marked.length > 0 && marked.every((m) => m), JSON.stringify(marked));
      assert.deepEqual(await rowIcons(page), ['Cleaving Arc', 'Ground Slam', 'War Cry']);
    });
  });
}

test('a mode change made elsewhere switches the edited list', async (t) => {
  await withRotation(browser, { files: shippedRules('Tariq', CHILL, SPEND) }, async ({ app, page }) => {
    let polls = 0;
    page.on('request', (r) => { if (r.url().includes('/invoke/get_game_state')) polls += 1; });
    await page.waitForTimeout(600);
    if (polls === 0) {
      // The frame's 100 ms polling of the game state carries this change.
      t.skip('the page does not poll the game state on this branch');
      return;
    }
    await app.invoke('set_mode', { mode: 'Spend' });
    await page.waitForFunction(() => document.querySelectorAll('#rule-list .rule-row').length === 3, null, { timeout: 2000 });
    assert.deepEqual(await rowIcons(page), ['Cleaving Arc', 'Ground Slam', 'War Cry']);
    assert.ok(await page.locator('#btn-edit-aoe').evaluate((b) => b.classList.contains('active')));
  });
});

test('a legacy fury threshold shows as a resource pill, survives a save, and its removal sticks', async () => {
  const files = shippedRules('Tariq', [rule('face_breaker', { condition: 'Below', fury_threshold: 40 })]);
  await withRotation(browser, { files }, async ({ app, page }) => {
    assert.deepEqual(await pillTexts(page, 0), ['Fury < 40%']);

    let sent = captureSave(page);
    await saveAs(page, 'mine');
    const saved = (await sent).rules_chill[0];
    assert.deepEqual(saved.active_conditions, [cond('Resource', 'Below', 40)]);
    assert.equal(saved.fury_threshold, 40);
    await page.waitForFunction(() => document.getElementById('btn-save-config').textContent === 'Saved ✓');
    const stored = (await app.invoke('get_settings')).rules_chill[0];
    assert.deepEqual(stored.active_conditions, [cond('Resource', 'Below', 40)]);

    await page.click('#rule-list .pill-threshold');
    assert.equal(await page.textContent('.threshold-popover .threshold-caption'), 'Fury < 40%');
    await page.click('.threshold-popover .threshold-delete');
    assert.deepEqual(await pillTexts(page, 0), []);
    // A redraw runs the migration again: the pill must not come back.
    await page.click('#btn-edit-aoe');
    await page.click('#btn-edit-st');
    assert.deepEqual(await pillTexts(page, 0), []);

    sent = captureSave(page);
    await saveAs(page, 'mine');
    const cleared = (await sent).rules_chill[0];
    assert.equal(cleared.condition, 'Ignore');
    assert.equal(cleared.fury_threshold, 0);
    assert.deepEqual(cleared.active_conditions, []);
  });
});

test('the resource is named after the hero: Helena has Spirit', async () => {
  const files = {
    'quillon/last_hero.txt': 'Helena',
    ...shippedRules('Helena', [rule('radiant_lance', { condition: 'Above', fury_threshold: 25 }),
      rule('aegis', { active_conditions: [cond('Resource', 'Below', 70)] })]),
  };
  await withRotation(browser, { files }, async ({ page }) => {
    assert.deepEqual(await pillTexts(page, 0), ['Spirit > 25%']);
    assert.deepEqual(await pillTexts(page, 1), ['Spirit < 70%']);
    assert.deepEqual(await rowIcons(page), ['Radiant Lance', 'Aegis']);
    await page.click('#rule-list .rule-row >> nth=0 >> .pill-threshold');
    assert.equal(await page.textContent('.threshold-popover .threshold-caption'), 'Spirit > 25%');
  });
});

test('keys the page does not know stay on the rules through a save', async () => {
  await withRotation(browser, { files: shippedRules('Tariq', [rule('face_breaker')]) }, async ({ page }) => {
    // Rules from a newer version carry keys this page has never heard of.
    await page.route('**/invoke/get_settings', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      for (const r of body.rules_chill) {
        r.note = 'keep me';
        r.max_per_pull = 3;
        r.active_conditions.push({ ct: 'MyHP', op: 'Below', val: 20, extra_id: 0, weight: 2 });
      }
      await route.fulfill({ response, json: body });
    });
    await page.click('#btn-load-config');
    await page.click('.config-row >> text=quillon');
    await page.waitForFunction(() => document.querySelector('#rule-list .pill'));
    await page.click('#rule-list .rule-plus');
    await page.click('.plus-menu >> text=Cooldown');
    const sent = captureSave(page);
    await saveAs(page, 'kept');
    const saved = (await sent).rules_chill[0];
    assert.equal(saved.note, 'keep me');
    assert.equal(saved.max_per_pull, 3);
    assert.equal(saved.cooldown_ms, 5000);
    assert.equal(saved.active_conditions[0].weight, 2);
  });
});

test('a realistic rule set, as the user sees it', async () => {
  // Saved by a player: each rule holds the key of its slot; the relic is on none.
  const keys = ['1', '2', '3', '4', 'Q', 's-E', '', 'R'];
  const saved = REALISTIC_TARIQ.map((r, i) => ({ ...r, hotkey: keys[i] }));
  await withRotation(browser, { files: shippedRules('Tariq', saved), setup: mapRealisticSlots, viewport: { width: 1100, height: 1000 } }, async ({ page }) => {
    assert.equal(await rowCount(page), 8);
    assert.deepEqual(await page.locator('#rule-list .hotkey-capsule').allTextContents(), ['1', '2', '3', '4', 'Q', 's-E', 'unmapped', 'R']);
    assert.equal(await page.textContent('#config-label'), 'Rotation Priority List');
    assert.equal(await page.textContent('#config-loaded-label'), 'Config: quillon');
    assert.deepEqual(await page.$$eval('#rule-list .rule-icon', (els) => els.map((e) => e.className.replace('rule-icon', '').trim())),
      ['', '', '', '', '', 'frame-weapon', 'frame-relic', '']);
    assert.equal(await page.locator('#rule-list .rule-row >> nth=0').evaluate((r) => r.offsetHeight), 80);
    assert.deepEqual(await pillTexts(page, 7), ['Fury < 40%']);
    // Every picture arrives from the back end.
    await page.waitForFunction(() => [...document.querySelectorAll('#rule-list .rule-icon')].every((e) => e.style.backgroundImage.startsWith('url("data:image/')));
    await page.waitForTimeout(1600);
    assert.equal(await page.locator('#config-label').evaluate((h) => getComputedStyle(h).color), 'rgb(230, 230, 230)');
    await screenshot(page, 'rotation');
  });
});

