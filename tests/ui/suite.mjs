// One back end and one browser for all the tests of a file, started before the
// first and stopped after the last.
import { before, after } from 'node:test';
import { startHeadless, launchBrowser } from './harness.mjs';

// `take(app, browser)` receives them once they run.
export function useHeadless(take, options = {}) {
  let app;
  let browser;
  before(async () => {
    app = await startHeadless(options);
    browser = await launchBrowser();
    take(app, browser);
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });
}
