// Giving a rule its ability from the picker, with the hotkey of the action
// bar slot that holds it.
import { invoke } from './bridge.js';
import { openAbilityPicker } from './ability-picker.js';

export function hotkeyFromSlots(mappings, abilityId) {
  if (!mappings || !Array.isArray(mappings.abilities) || !Array.isArray(mappings.hotkeys)) return '';
  const slot = mappings.abilities.findIndex((a) => String(a) === String(abilityId));
  if (slot < 0) return '';
  const hotkey = mappings.hotkeys[slot];
  return typeof hotkey === 'string' ? hotkey : '';
}

export function chooseRuleAbility(rule, changed) {
  openAbilityPicker(async (ability) => {
    rule.ability_id = String(ability.id);
    rule.icon_path = ability.icon_path;
    rule.category = ability.category;
    changed();
    try {
      const hotkey = hotkeyFromSlots(await invoke('get_slot_mappings'), rule.ability_id);
      if (hotkey) {
        rule.hotkey = hotkey;
        changed();
      }
    } catch (e) {
      console.error('[get_slot_mappings]', e);
    }
  });
}
