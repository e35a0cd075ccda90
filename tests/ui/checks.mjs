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
export function recordCommands(page) {
  const calls = [];
  page.on('request', (r) => {
    const m = r.url().match(/\/invoke\/([\w-]+)/);
    if (!m) return;
    let args = {};
    try {
      args = JSON.parse(r.postData() || '{}');
    } catch (e) {
      args = null;
    }
    calls.push({ command: m[1], args, at: Date.now() });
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
