// The mini window: HP and resource bars, the AOE/ST switch, start/stop and the
// cooldown holder. Its own buttons change the look at once; the 100 ms poll
// then follows the back end, which has the last word.
import { waitForBridge, invoke, invokeLogged, listen } from './js/bridge.js';
import { LocalChanges } from './js/local-changes.js';
import { holdView, readingsLive } from './js/rotation-hold.js';

const page = {
  mode: 'Spend',
  inputEnabled: false,
  hero: 'Tariq',
  miniShowHp: true,
  miniShowFury: true,
  miniShowMode: true,
  cdEnabled: false,
};

// This window's own names; the main window calls some of these resources otherwise.
const RESOURCE_LABELS = {
  Elarion: 'Focus', Helena: 'Focus', Xavian: 'Focus', Sylvie: 'Focus', Rime: 'Focus',
  Tariq: 'Fury', Ardeos: 'Fury', Gunde: 'Fury', Vigour: 'Fury',
  Meiko: 'Energy', Mara: 'Energy', Aeona: 'Energy',
};
const RESOURCE_COLOURS = { Fury: '#e74c3c', Focus: '#9933ff', Energy: '#c8aa32' };

const POLL_MS = 100;
// What the window adds around the measured content.
const HEIGHT_ALLOWANCE = 12;

const $ = (id) => document.getElementById(id);

function resourceLabel(hero) {
  return Object.prototype.hasOwnProperty.call(RESOURCE_LABELS, hero) ? RESOURCE_LABELS[hero] : 'Fury';
}

function percent(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  return Math.min(100, Math.max(0, Math.round(n)));
}

function drawBar(fillId, valueId, value, live) {
  if (!live) {
    $(valueId).textContent = '\u2014';
    return;
  }
  const p = percent(value);
  if (p === null) return;
  $(fillId).style.width = p + '%';
  $(valueId).textContent = p + '%';
}

let drawHold = null;
// The hold line and the bars' liveness; the window follows a line shown or gone.
function takeHold(s) {
  if (!drawHold) drawHold = holdView($('row-hold'));
  $('mini').classList.toggle('stale', !readingsLive(s));
  if (drawHold(s)) resizeWindow();
}

function drawResourceName() {
  const label = resourceLabel(page.hero);
  $('resource-label').textContent = label;
  $('resource-fill').style.backgroundColor = RESOURCE_COLOURS[label];
}

function markMode() {
  for (const button of document.querySelectorAll('.mini-mode-btn')) {
    button.classList.toggle('active', button.dataset.mode === page.mode);
  }
}

function drawStartStop() {
  const button = $('btn-start-stop');
  button.classList.toggle('running', page.inputEnabled);
  button.querySelector('img').src = page.inputEnabled ? 'icons/pause.svg' : 'icons/play.svg';
  button.setAttribute('aria-label', page.inputEnabled ? 'Stop' : 'Start');
}

function drawCooldown() {
  const button = $('btn-cooldown');
  button.classList.toggle('on', page.cdEnabled);
  button.querySelector('img').src = page.cdEnabled ? 'icons/lock.svg' : 'icons/lock-open.svg';
  button.setAttribute('aria-label', page.cdEnabled ? 'Cooldown holder on' : 'Cooldown holder off');
}

// The window follows the content: natural height measured, plus the allowance.
function resizeWindow() {
  const panel = $('mini');
  const previous = panel.style.height;
  panel.style.height = 'auto';
  const height = Math.ceil(panel.getBoundingClientRect().height);
  panel.style.height = previous;
  invokeLogged('resize_mini_window', { height: height + HEIGHT_ALLOWANCE });
}

function showRows() {
  $('row-hp').classList.toggle('mini-hidden', !page.miniShowHp);
  $('row-resource').classList.toggle('mini-hidden', !page.miniShowFury);
  $('row-mode').classList.toggle('mini-hidden', !page.miniShowMode);
}

function applyShowFlags() {
  showRows();
  resizeWindow();
}

const FLAG_KEYS = [['mini_show_hp', 'miniShowHp'], ['mini_show_fury', 'miniShowFury'], ['mini_show_mode', 'miniShowMode']];

// Takes the flags present in `source` that differ; resizes once if any did.
function takeShowFlags(source) {
  let changed = false;
  for (const [key, field] of FLAG_KEYS) {
    if (typeof source[key] === 'boolean' && source[key] !== page[field]) {
      page[field] = source[key];
      changed = true;
    }
  }
  if (changed) applyShowFlags();
}

// The clicks and settings-changed events that polls must not undo.
const localChanges = new LocalChanges();

function takeGameState(s, askedAt) {
  if (!s || typeof s !== 'object') return;
  if (typeof s.hero === 'string' && s.hero) page.hero = s.hero;
  const live = readingsLive(s);
  drawBar('resource-fill', 'resource-value', s.focus, live);
  drawBar('hp-fill', 'hp-value', s.player_health_pct, live);
  drawResourceName();
  takeHold(s);
  if (!localChanges.stillValid(askedAt)) return;
  takeShowFlags(s);
  if (typeof s.input_enabled === 'boolean' && s.input_enabled !== page.inputEnabled) {
    page.inputEnabled = s.input_enabled;
    drawStartStop();
  }
  if (s.mode === 'Spend' || s.mode === 'Chill') {
    page.mode = s.mode;
    markMode();
  }
  if (typeof s.cooldown_mode === 'boolean' && s.cooldown_mode !== page.cdEnabled) {
    page.cdEnabled = s.cooldown_mode;
    drawCooldown();
  }
}

let polling = false;
async function poll() {
  if (polling) return;  // a slow answer is not stacked with the next ones
  polling = true;
  const askedAt = localChanges.stamp();
  try {
    takeGameState(await invoke('get_game_state'), askedAt);
  } catch (e) {
    // the next poll tries again
  } finally {
    polling = false;
  }
}

function wireButtons() {
  for (const button of document.querySelectorAll('.mini-mode-btn')) {
    button.addEventListener('click', () => {
      page.mode = button.dataset.mode;
      markMode();
      localChanges.track(invokeLogged('set_mode', { mode: page.mode }));
    });
  }
  $('btn-start-stop').addEventListener('click', () => {
    page.inputEnabled = !page.inputEnabled;
    drawStartStop();
    localChanges.track(invokeLogged('set_input_enabled', { enabled: page.inputEnabled }));
  });
  $('btn-cooldown').addEventListener('click', () => {
    page.cdEnabled = !page.cdEnabled;
    drawCooldown();
    localChanges.track(invokeLogged('set_cooldown_mode', { enabled: page.cdEnabled }));
  });
  $('btn-pop-out').addEventListener('click', async () => {
    try {
      await invoke('set_window_mode', { mode: 'both' });
    } catch (e) {
      console.error('[set_window_mode]', e);
      return;
    }
    invokeLogged('show_main_window');
  });
  // The strip moves the window; its button stays a button.
  $('mini-header').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    invokeLogged('start_mini_drag');
  });
}

async function start() {
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  drawResourceName();
  markMode();
  await waitForBridge(50, 100);
  try {
    const s = await invoke('get_settings');
    if (s && typeof s === 'object') {
      if (typeof s.hero === 'string' && s.hero) page.hero = s.hero;
      if (s.mode === 'Spend' || s.mode === 'Chill') page.mode = s.mode;
      for (const [key, field] of FLAG_KEYS) {
        if (typeof s[key] === 'boolean') page[field] = s[key];
      }
      drawResourceName();
    }
  } catch (e) {
    console.error('[get_settings]', e);
  }
  applyShowFlags();
  markMode();
  drawStartStop();
  drawCooldown();
  wireButtons();
  listen('settings-changed', (payload) => {
    if (!payload || typeof payload !== 'object') return;
    localChanges.note();
    takeShowFlags(payload);
  });
  poll();
  setInterval(poll, POLL_MS);
}

start();
