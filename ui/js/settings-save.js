// The hotkey and UI behaviour settings as one object, and their save. Every
// save sends the whole object, so each is complete on its own.
import { invoke, invokeLogged } from './bridge.js';
import { state } from './state.js';

export const HOTKEY_DEFAULTS = {
  startStop: 0x6B, toggleMode: 0x6D, hideMenu: 0xC0, hideMod: 1, miniMode: 0, burst: 0, mountPause: 0,
  pauseKey1: 0x5A, pauseKey2: 0x05, pauseKey3: 0, pauseKey4: 0,
  pauseDur1: 800, pauseDur2: 1000, pauseDur3: 600, pauseDur4: 400,
};

export const PAUSE_LENGTH = { min: 100, max: 5000, step: 100 };
export const RESUME_TIMER = { min: 500, max: 120000, step: 500, fallback: 45000 };

// Whole number within the range; null for anything that is not a number, so
// the caller keeps the value it had.
export function clampWhole(value, { min, max }) {
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return null;
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}

function code(value, fallback) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 ? n : fallback;
}

function nonZero(value, fallback) {
  const n = code(value, 0);
  return n === 0 ? fallback : n;
}

function length(value, fallback) {
  const n = Number(value);
  return Number.isInteger(n) && n > 0 ? n : fallback;
}

const on = (value) => value !== false;

export function uiSettingsObject() {
  const h = state.configHotkeys;
  const d = HOTKEY_DEFAULTS;
  const ui = state.uiBehavior;
  const cd = state.cooldownHolder;
  return {
    hotkey_start_stop: code(h.startStop, d.startStop),
    hotkey_toggle_mode: code(h.toggleMode, d.toggleMode),
    hotkey_hide_menu: code(h.hideMenu, d.hideMenu),
    hotkey_hide_modifier: code(h.hideMod, d.hideMod),
    hotkey_mini_mode: code(h.miniMode, d.miniMode),
    pause_key_1: nonZero(h.pauseKey1, d.pauseKey1),
    pause_key_2: nonZero(h.pauseKey2, d.pauseKey2),
    pause_key_3: code(h.pauseKey3, 0),
    pause_key_4: code(h.pauseKey4, 0),
    pause_dur_1: length(h.pauseDur1, d.pauseDur1),
    pause_dur_2: length(h.pauseDur2, d.pauseDur2),
    pause_dur_3: length(h.pauseDur3, d.pauseDur3),
    pause_dur_4: length(h.pauseDur4, d.pauseDur4),
    burst_hotkey: code(h.burst, 0),
    mount_pause_key: code(h.mountPause, 0),
    window_mode: ui.windowMode || 'both',
    mini_show_hp: on(ui.miniShowHp),
    mini_show_fury: on(ui.miniShowFury),
    mini_show_mode: on(ui.miniShowMode),
    main_on_top: on(ui.mainOnTop),
    mini_on_top: on(ui.miniOnTop),
    minimize_to_tray: state.minimizeToTray === true,
    cooldown_hotkey: code(h.cooldownHold, 0),
    cooldown_auto_resume: on(cd.autoResume),
    cooldown_resume_ms: clampWhole(cd.resumeMs, RESUME_TIMER) ?? RESUME_TIMER.fallback,
  };
}

let queue = Promise.resolve();

// One save at a time, each built when its turn comes, so a slower earlier
// save can never land over a later one.
export function saveUiSettings() {
  queue = queue.then(async () => {
    const settings = uiSettingsObject();
    try {
      await invoke('save_ui_settings', { settingsJson: JSON.stringify(settings) });
    } catch (e) {
      console.error('[save_ui_settings]', e);
    }
    await invokeLogged('set_window_mode', { mode: settings.window_mode });
  });
  return queue;
}
