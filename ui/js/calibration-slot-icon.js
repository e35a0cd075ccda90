// The ability behind a slot's ability id and the picture to show for it.
import { state } from './state.js';
import { abilityForRule } from './ability-lookup.js';

// Slots store the id the picker gave (numeric ids as text) or, when mapped
// elsewhere, a textual ability id.
export function slotAbility(abilityId) {
  const wanted = String(abilityId);
  return state.heroAbilities.find((a) => String(a.id) === wanted) || abilityForRule({ ability_id: wanted });
}

export function slotIconPath(abilityId, ability = slotAbility(abilityId)) {
  if (ability && ability.icon_path) return ability.icon_path;
  const file = ability && ability.filename ? ability.filename
    : String(state.hero || 'Tariq').toLowerCase() + '_' + abilityId + '.jpg';
  const root = String(state.resourceDir || '.').replace(/\\/g, '/').replace(/\/$/, '');
  const path = root + '/game-data/heroes/' + (state.heroDir || '10_Tariq') + '/' + file;
  // Relative to the program's own folder: the built-in data set answers that.
  return path.startsWith('./') ? path.slice(2) : path;
}
