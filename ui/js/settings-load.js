// Taking the hotkey, UI behaviour, burst and protected cooldown fields of a
// get_settings answer into the page state.
import { state } from './state.js';
import { HOTKEY_DEFAULTS, PAUSE_LENGTH, RESUME_TIMER, clampWhole } from './settings-save.js';

function code(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 ? n : null;
}

function present(value) {
  return value !== undefined && value !== null;
}

export function readUiSettings(s) {
  const h = state.configHotkeys;
  const d = HOTKEY_DEFAULTS;
  h.startStop = code(s.hotkey_start_stop) ?? d.startStop;
  h.toggleMode = code(s.hotkey_toggle_mode) || d.toggleMode;
  h.hideMenu = code(s.hotkey_hide_menu) || d.hideMenu;
  h.miniMode = code(s.hotkey_mini_mode) || d.miniMode;
  // 0 is a choice here (no modifier), not a missing value.
  h.hideMod = present(s.hotkey_hide_modifier) ? code(s.hotkey_hide_modifier) ?? d.hideMod : d.hideMod;
  h.burst = code(s.burst_hotkey) ?? 0;
  h.mountPause = code(s.mount_pause_key) ?? 0;
  for (const i of [1, 2, 3, 4]) {
    if (present(s['pause_key_' + i])) h['pauseKey' + i] = code(s['pause_key_' + i]) ?? d['pauseKey' + i];
    if (present(s['pause_dur_' + i])) h['pauseDur' + i] = clampWhole(s['pause_dur_' + i], PAUSE_LENGTH) ?? d['pauseDur' + i];
  }
  if (present(s.cooldown_hotkey)) h.cooldownHold = code(s.cooldown_hotkey) ?? 0;

  const ui = state.uiBehavior;
  ui.windowMode = ['both', 'main', 'mini'].includes(s.window_mode) ? s.window_mode : 'both';
  ui.miniShowHp = s.mini_show_hp !== false;
  ui.miniShowFury = s.mini_show_fury !== false;
  ui.miniShowMode = s.mini_show_mode !== false;
  if (typeof s.main_on_top === 'boolean') ui.mainOnTop = s.main_on_top;
  if (typeof s.mini_on_top === 'boolean') ui.miniOnTop = s.mini_on_top;

  const cd = state.cooldownHolder;
  if (typeof s.cooldown_auto_resume === 'boolean') cd.autoResume = s.cooldown_auto_resume;
  if (present(s.cooldown_resume_ms)) cd.resumeMs = clampWhole(s.cooldown_resume_ms, RESUME_TIMER) ?? RESUME_TIMER.fallback;

  if (Array.isArray(s.burst_sequence)) state.burstSequence = s.burst_sequence.map(String);
  if (Array.isArray(s.cooldown_abilities)) state.cooldownAbilities = s.cooldown_abilities.map(String);
}

// The values used before any answer has come.
export function fillDefaults() {
  for (const [k, v] of Object.entries(HOTKEY_DEFAULTS)) if (!(k in state.configHotkeys)) state.configHotkeys[k] = v;
  if (!('cooldownHold' in state.configHotkeys)) state.configHotkeys.cooldownHold = 0;
  const cd = state.cooldownHolder;
  if (cd.autoResume === undefined) cd.autoResume = true;
  if (cd.resumeMs === undefined) cd.resumeMs = RESUME_TIMER.fallback;
}
fillDefaults();
