// Checks shared by the page tests: what a user must never see.
import assert from 'node:assert/strict';

// No page error was thrown and no raw value or exception text shows.
export async function assertCleanPage(page, errors) {
  assert.deepEqual(errors, [], 'page errors');
  const text = await page.evaluate(() => document.body.innerText);
  for (const raw of ['undefined', 'NaN', '[object', 'Error', 'null']) {
    assert.ok(!text.includes(raw), 'the page shows "' + raw + '":\n' + text);
  }
}

// Records the commands the page invokes, in order, with their arguments.
// `answered` turns true once the back end's reply has reached the page: a
// command is on its own request, so seeing it sent does not mean the back end
// has taken it yet.
export function recordCommands(page) {
  const calls = [];
  const byRequest = new Map();
  const finish = (r) => {
    const call = byRequest.get(r);
    if (call) call.answered = true;
    byRequest.delete(r);
  };
  page.on('requestfinished', finish);
  page.on('requestfailed', finish);
  page.on('request', (r) => {
    const m = r.url().match(/\/invoke\/([\w-]+)/);
    if (!m) return;
    let args = {};
    try {
      args = JSON.parse(r.postData() || '{}');
    } catch (e) {
      args = null;
    }
    const call = { command: m[1], args, at: Date.now(), answered: false };
    byRequest.set(r, call);
    calls.push(call);
  });
  return {
    calls,
    named: (command) => calls.filter((c) => c.command === command),
    names: () => calls.map((c) => c.command),
  };
}

export async function until(check, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}
