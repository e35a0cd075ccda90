// Loading the back end's settings into the page state.
import { invoke } from './bridge.js';
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';
import { markModeButtons } from './rotation-page.js';
import { byId } from './dom.js';

export async function loadSettings() {
  let s;
  try {
    s = await invoke('get_settings');
  } catch (e) {
    console.error('[get_settings]', e);
    return;
  }
  if (typeof s.hero === 'string' && s.hero) state.hero = s.hero;
  state.heroDir = s.hero_dir ?? null;
  state.resourceDir = s.resource_dir || '';
  if (s.mode === 'Spend' || s.mode === 'Chill') state.mode = s.mode;
  state.rulesChill = Array.isArray(s.rules_chill) ? s.rules_chill : [];
  state.rulesSpend = Array.isArray(s.rules_spend) ? s.rules_spend : [];
  selectRulesForMode();
  const heading = byId('config-label');
  if (heading) heading.textContent = 'Rotation Priority List';
  if (typeof s.theme_opacity === 'number') state.themeOpacity = s.theme_opacity;
  try {
    let abilities = await invoke('get_hero_abilities', { hero: state.hero });
    // The command answers the list as JSON text.
    if (typeof abilities === 'string') abilities = JSON.parse(abilities);
    state.heroAbilities = Array.isArray(abilities) ? abilities : (abilities && abilities.abilities) || [];
  } catch (e) {
    console.error('[get_hero_abilities]', e);
  }
  markModeButtons();
  drawRules();
}
