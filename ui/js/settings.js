// Loading the back end's settings into the page state.
import { invoke } from './bridge.js';
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';
import { markModeButtons, localModeChanges } from './mode-sync.js';
import { byId } from './dom.js';
import { parseAbilities } from './abilities.js';
import { applyTheme } from './theme.js';
import { takeUiSettings } from './settings-page.js';

export async function loadSettings() {
  // A mode clicked while this load is on its way is newer than its answer.
  const modeStamp = localModeChanges.stamp();
  let s;
  try {
    s = await invoke('get_settings');
  } catch (e) {
    console.error('[get_settings]', e);
    return;
  }
  if (!s || typeof s !== 'object') return;
  if (typeof s.hero === 'string' && s.hero) state.hero = s.hero;
  state.heroDir = s.hero_dir ?? null;
  state.resourceDir = typeof s.resource_dir === 'string' ? s.resource_dir : '';
  if ((s.mode === 'Spend' || s.mode === 'Chill') && localModeChanges.stillValid(modeStamp)) state.mode = s.mode;
  state.rulesChill = Array.isArray(s.rules_chill) ? s.rules_chill : [];
  state.rulesSpend = Array.isArray(s.rules_spend) ? s.rules_spend : [];
  selectRulesForMode();
  const heading = byId('config-label');
  if (heading) heading.textContent = 'Rotation Priority List';
  if (typeof s.theme_opacity === 'number' && Number.isFinite(s.theme_opacity)) {
    state.themeOpacity = s.theme_opacity;
    applyTheme();
  }
  if (typeof s.minimize_to_tray === 'boolean') state.minimizeToTray = s.minimize_to_tray;

  try {
    const abilities = parseAbilities(await invoke('get_hero_abilities', { hero: state.hero }));
    if (abilities) state.heroAbilities = abilities;
  } catch (e) {
    console.error('[get_hero_abilities]', e);
  }
  // After the abilities: the protected cooldowns are shown by their names.
  if (s.hotkey_start_stop !== undefined) takeUiSettings(s);
  markModeButtons();
  drawRules();
}
