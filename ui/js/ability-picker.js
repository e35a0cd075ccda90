// The grid of the hero's abilities, weapons and relics to choose one from.
import { el } from './dom.js';
import { openModal } from './modal.js';
import { showIcon } from './icons.js';
import { state } from './state.js';

const SECTIONS = [
  ['Ability', 'ABILITIES'],
  ['Weapon', 'WEAPON ABILITIES'],
  ['Relic', 'RELICS'],
];

// Calls `chosen(ability)` with the clicked entry; does nothing without abilities.
export function openAbilityPicker(chosen) {
  const abilities = state.heroAbilities;
  if (!abilities.length) return null;
  const card = el('div', { class: 'ability-picker' });
  let modal = null;
  for (const [category, heading] of SECTIONS) {
    const members = abilities.filter((a) => a.category === category);
    if (!members.length) continue;
    const grid = el('div', { class: 'ability-grid' });
    for (const ability of members) {
      const tile = el('button', { type: 'button', class: 'ability-tile', title: ability.label || String(ability.id) });
      showIcon(tile, ability.icon_path);
      tile.addEventListener('click', () => {
        modal.close();
        chosen(ability);
      });
      grid.append(tile);
    }
    card.append(el('div', { class: 'picker-section', text: heading }), grid);
  }
  // Anything but a tile closes the picker, the card's own gaps included.
  card.addEventListener('click', (e) => {
    if (!e.target.closest('.ability-tile')) modal.close();
  });
  modal = openModal(card, { className: 'ability-picker-backdrop' });
  return modal;
}
