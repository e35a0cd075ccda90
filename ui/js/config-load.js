// Loading a configuration by name or id, one load at a time.
import { invoke, invokeLogged } from './bridge.js';
import { state } from './state.js';
import { byId } from './dom.js';
import { loadSettings } from './settings.js';
import { drawRules } from './rules.js';
import { showHero } from './hero.js';
import { settleUnsavedEdits } from './unsaved-prompt.js';
import { showConfigLabel } from './config-label.js';
import { clearRuleEdits, rulesEdited } from './rule-edits.js';

let loading = false;
let heroKnown = false;
let flashTimer = null;

export function configLoadRunning() {
  return loading;
}

// Until the page has asked, its hero is only the initial guess; the built-in
// configuration loaded at start must be the back end's hero's.
async function currentHero() {
  if (!heroKnown) {
    try {
      const live = await invoke('get_game_state');
      if (live && typeof live.hero === 'string' && live.hero) state.hero = live.hero;
      heroKnown = true;
    } catch (e) {
      console.error('[get_game_state]', e);
    }
  }
  return state.hero;
}

function flashHeading() {
  const heading = byId('config-label');
  if (!heading) return;
  clearTimeout(flashTimer);
  heading.style.color = 'var(--accent)';
  flashTimer = setTimeout(() => { heading.style.color = '#E6E6E6'; }, 1500);
}

// `name` is a configuration id as text or "quillon". `labelOverride` names
// the configuration when the caller knows better than the answer (public
// entries). Resolves true when it loaded.
export async function loadConfiguration(name, labelOverride = '') {
  if (loading) return false;
  loading = true;
  try {
    if (rulesEdited() && !(await settleUnsavedEdits('loading another configuration'))) return false;
    const hero = await currentHero();
    const answer = await invoke('load_config', { hero, name: String(name) });
    await loadSettings();
    clearRuleEdits();
    drawRules();
    const label = labelOverride || (answer && answer.label) || (answer && answer.hero) || String(name);
    state.configLabel = label;
    showConfigLabel(label);
    showHero();
    invokeLogged('save_last_config', { hero: state.hero, name: label });
    flashHeading();
    return true;
  } catch (e) {
    console.error('[load_config]', e);
    return false;
  } finally {
    loading = false;
  }
}
