// A configuration service that holds every request until the test lets it
// answer: the page draws from this machine at once and takes the service's
// rules when they come.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHeadless, launchBrowser, openPage, screenshot } from './harness.mjs';
import { assertCleanPage, until } from './checks.mjs';

// The service's default rules for a hero: one rule in each mode, named for the hero.
const serviceRules = (hero) => ({
  config: {
    hero, name: hero + ' from the service',
    rules_chill: [{ ability_id: 'svc_' + hero.toLowerCase(), hotkey: '5', condition: 'Ignore', fury_threshold: 0 }],
    rules_spend: [{ ability_id: 'svc_spend', hotkey: '6', condition: 'Ignore', fury_threshold: 0 }],
  },
});

async function holdingService() {
  const held = [];
  let open = false;
  const answer = (req, res) => {
    const m = req.url.match(/^\/v1\/configs\/default\/([^/?]+)/);
    if (m) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(serviceRules(decodeURIComponent(m[1]))));
    } else {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{}');
    }
  };
  const server = http.createServer((req, res) => {
    if (open) answer(req, res);
    else held.push({ req, res, path: req.url });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    ticket: 'ticket-of-ada',
    pending: (prefix) => held.filter((h) => !h.res.writableEnded && !h.req.destroyed && h.path.startsWith(prefix)).length,
    release() {
      open = true;
      for (const h of held.splice(0)) if (!h.req.destroyed) answer(h.req, h.res);
    },
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const ruleIds = (page) => page.$$eval('#rule-list .rule-row', (rows) => rows.length);

let browser;
after(async () => { await browser?.close(); });

test('start-up draws this machine\'s rules while the service is silent, then takes its answer', async () => {
  const service = await holdingService();
  const app = await startHeadless({ service });
  browser ??= await launchBrowser();
  try {
    const { page, errors } = await openPage(browser, app.pageUrl());
    await until(() => service.pending('/v1/configs/default/') === 1, 'the start-up load at the service', 10000);
    // Drawn and usable while the configuration request is still unanswered.
    await page.waitForSelector('html[data-drawn]', { timeout: 5000 });
    assert.equal(await page.$('html[data-started]'), null, 'the start-up load is still under way');
    assert.equal(service.pending('/v1/configs/default/'), 1, 'the service is still holding the load');
    const local = await app.invoke('get_settings');
    await page.click('.nav-btn[data-page="1"]');
    await page.waitForSelector('#page-1.active');
    assert.equal(await ruleIds(page), local.rules_chill.length);
    await screenshot(page, 'startup-silent-service');

    service.release();
    await until(async () => (await ruleIds(page)) === 1, 'the service\'s rules drawn');
    await until(async () => (await page.textContent('#config-loaded-label')).includes('Tariq from the service'),
      'the service\'s configuration named');
    await assertCleanPage(page, errors);
    await page.close();
  } finally {
    await app.stop();
    await service.stop();
  }
});

test('a hero chosen while the service is silent shows at once, and its service rules follow', async () => {
  const service = await holdingService();
  const app = await startHeadless({ service });
  browser ??= await launchBrowser();
  try {
    const { page, errors } = await openPage(browser, app.pageUrl());
    await page.waitForSelector('html[data-drawn]', { timeout: 10000 });
    await page.click('.nav-btn[data-page="1"]');
    await page.click('#change-hero');
    await page.click('.hero-tile[data-hero="Helena"]');
    // The switch does not wait for the service: the hero and the back end's state follow at once.
    await until(async () => (await page.textContent('#hero-name')) === 'Helena', 'Helena shown');
    assert.equal((await app.invoke('get_game_state')).hero, 'Helena');
    assert.ok(service.pending('/v1/configs/default/') >= 1, 'the service is still holding');

    service.release();
    await until(async () => (await app.invoke('get_settings')).rules_chill.some((r) => r.ability_id === 'svc_helena'),
      'the service\'s Helena rules in the back end');
    await until(async () => (await ruleIds(page)) === 1, 'the service\'s Helena rules drawn');
    assert.equal(await page.textContent('#hero-name'), 'Helena');
    await assertCleanPage(page, errors);
    await page.close();
  } finally {
    await app.stop();
    await service.stop();
  }
});
