// The grid of condition types a rule can be given.
import { el } from './dom.js';
import { openModal } from './modal.js';
import { CONDITION_TYPES, conditionTypeLabel } from './condition-text.js';
import { openAbilityPicker } from './ability-picker.js';

function conditions(rule) {
  if (!Array.isArray(rule.active_conditions)) rule.active_conditions = [];
  return rule.active_conditions;
}

// Buff conditions name the ability by its number: its id where that is one,
// else the number the game data gives it (relics). A condition holds only
// numbers, so an ability with neither cannot be chosen.
export function buffExtraId(ability) {
  const id = String(ability.id ?? '');
  if (/^\d+$/.test(id)) return Number(id);
  const number = Number(ability.number);
  return Number.isInteger(number) && number > 0 ? number : null;
}

function buffChoice(op, symbol, word, rule, modal, changed) {
  const button = el('button', { type: 'button', class: 'buff-op', text: symbol + ' ' + word });
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    modal.close();
    openAbilityPicker((ability) => {
      const extraId = buffExtraId(ability);
      if (extraId === null) return;
      conditions(rule).push({ ct: 'Buff', op, val: 1, extra_id: extraId });
      changed();
    });
  });
  return button;
}

export function openConditionPicker(rule, changed) {
  const grid = el('div', { class: 'condition-grid' });
  const card = el('div', { class: 'condition-picker' }, [el('div', { class: 'picker-title', text: 'Add Condition' }), grid]);
  let modal = null;
  for (const type of CONDITION_TYPES) {
    const label = conditionTypeLabel(type) + (type.selectable ? '' : ' (soon)');
    const tile = el('div', { class: 'condition-tile' + (type.selectable ? '' : ' soon'), dataset: { ct: type.ct } },
      [el('span', { class: 'condition-name', text: label })]);
    grid.append(tile);
    if (!type.selectable) continue;
    tile.addEventListener('click', () => {
      if (type.ct === 'Buff') {
        if (tile.querySelector('.buff-ops')) return;
        tile.append(el('div', { class: 'buff-ops' }, [
          buffChoice('Active', '✓', 'Active', rule, modal, changed),
          buffChoice('NotActive', '✗', 'NotActive', rule, modal, changed),
        ]));
        return;
      }
      const op = type.ct === 'After' ? 'NA' : 'Above';
      conditions(rule).push({ ct: type.ct, op, val: type.val, extra_id: 0 });
      modal.close();
      changed();
    });
  }
  modal = openModal(card, { className: 'condition-picker-backdrop' });
  return modal;
}
