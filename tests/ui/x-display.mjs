// A private X server for page tests that need a real screen (the calibration
// overlay, pictures of the game window), the game stand-in on it, and the
// mouse and keys of a user driven through XTest.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const GAME_SIM = process.env.QUILLON_GAME_SIM || path.resolve('build/test/game-sim');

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

// Xvfb on a display number it picks itself.
export function startXvfb(screen = '1600x900x24') {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', screen, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20000);
    child.stdout.on('data', (c) => {
      seen += c.toString();
      const m = seen.match(/^(\d+)\n/);
      if (!m) return;
      clearTimeout(timer);
      const display = ':' + m[1];
      resolve({ display, stop: () => stopChild(child) });
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('Xvfb exited with ' + code));
    });
  });
}

// The game stand-in's window ("Fellowship", at 0,0) with `scenario`, until stopped.
export async function startGame(display, scenario) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillon-game-'));
  const file = path.join(dir, 'scenario.json');
  writeFileSync(file, JSON.stringify(scenario));
  const child = spawn(GAME_SIM, ['--scenario', file, '--log', path.join(dir, 'log'), '--redraw-ms', '100'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  for (let i = 0; i < 200; i++) {
    if (await windowNamed(display, 'Fellowship')) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    async stop() {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function xdotool(display, args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, { env: { ...process.env, DISPLAY: display } }, (error, stdout) => {
      if (error) reject(error);
      else resolve(stdout);
    });
  });
}

async function windowNamed(display, name) {
  try {
    return (await xdotool(display, ['search', '--name', '^' + name + '$'])).trim() !== '';
  } catch (e) {
    return false; // no match exits 1
  }
}

// A left-button drag from (x0, y0) to (x1, y1), with a stop half-way as a hand would make.
export async function drag(display, [x0, y0], [x1, y1]) {
  const mx = Math.round((x0 + x1) / 2), my = Math.round((y0 + y1) / 2);
  await xdotool(display, ['mousemove', String(x0), String(y0), 'sleep', '0.05', 'mousedown', '1',
    'sleep', '0.05', 'mousemove', String(mx), String(my), 'sleep', '0.05',
    'mousemove', String(x1), String(y1), 'sleep', '0.05', 'mouseup', '1']);
}

export async function pressKey(display, key) {
  await xdotool(display, ['key', key]);
}
