// Shared set-up of the page tests: quillon-headless with a throw-away data
// folder, optionally the reference configuration service, and Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const HEADLESS = process.env.QUILLON_HEADLESS || path.resolve('build/test/quillon-headless');
const SERVICE = process.env.QUILLON_CONFIG_SERVICE || path.resolve('build/test/config-service');
export const ARTIFACTS = process.env.QUILLON_ARTIFACTS || path.resolve('build/test/test-artifacts');

function waitForLine(child, pattern, what, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(what + ' did not start:\n' + seen)), timeoutMs);
    const onData = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(what + ' exited with ' + code + ':\n' + seen));
    });
  });
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// The reference configuration service on a free port, with one user (an
// empty `userName` gives a user without a display name).
export async function startService({ userName = 'Ada' } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillon-service-'));
  const db = path.join(dir, 'db');
  const ticket = execFileSync(SERVICE, ['--db', db, 'add-user', userName], { encoding: 'utf8' }).trim();
  const child = spawn(SERVICE, ['--db', db, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const [url] = await waitForLine(child, /http:\/\/127\.0\.0\.1:\d+/, 'config-service');
  return {
    url,
    ticket,
    async stop() {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// quillon-headless with its own APPDATA. `files` maps paths below the data
// folder ("quillon/calibration.json") to contents written before start.
// `appdata` starts it on the folder of an earlier instance stopped with
// `stop({ keepData: true })`, as a restart would.
export async function startHeadless({ service = null, files = {}, env = {}, appdata: reuse = null } = {}) {
  const appdata = reuse || mkdtempSync(path.join(tmpdir(), 'quillon-appdata-'));
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(appdata, rel);
    mkdirSync(path.dirname(full), { recursive: true });
    writeFileSync(full, typeof content === 'string' ? content : JSON.stringify(content));
  }
  const childEnv = { ...process.env, APPDATA: appdata, TEMP: appdata, QUILLON_PORT: '', ...env };
  delete childEnv.DISPLAY;
  if (service) {
    childEnv.QUILLON_SERVICE_URL = service.url;
    childEnv.QUILLON_TICKET = service.ticket;
  } else {
    // Nothing listens here: service calls fail at once instead of reaching out.
    childEnv.QUILLON_SERVICE_URL = 'http://127.0.0.1:9';
  }
  const child = spawn(HEADLESS, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (c) => { output += c.toString(); });
  child.stderr.on('data', (c) => { output += c.toString(); });
  const [url] = await waitForLine(child, /http:\/\/127\.0\.0\.1:\d+\/index\.html\?token=\w+/, 'quillon-headless');
  const base = url.slice(0, url.indexOf('/index.html'));
  const token = url.slice(url.indexOf('token=') + 6);
  return {
    appdata,
    dataDir: path.join(appdata, 'quillon'),
    pageUrl: (page = 'index.html') => base + '/' + page + '?token=' + token,
    output: () => output,
    // Calls a command as a page would, for set-up and checks.
    async invoke(command, args = {}) {
      const r = await fetch(base + '/invoke/' + command, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quillon-Token': token },
        body: JSON.stringify(args),
      });
      const body = await r.json();
      if (!r.ok) throw new Error(command + ': ' + (body.error || r.status));
      return body;
    },
    async stop({ keepData = false } = {}) {
      await stopChild(child);
      if (!keepData) rmSync(appdata, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUILLON_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
  });
}

// A page with the console and page errors collected, so tests can assert that
// nothing raw reached the user and nothing threw.
export async function openPage(browser, url, viewport = { width: 1100, height: 720 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  await page.goto(url);
  return { page, errors, consoleErrors };
}

// `options` go to Playwright's page.screenshot (a clip, for example).
export async function screenshot(page, name, options = {}) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.screenshot({ ...options, path: file });
  return file;
}
