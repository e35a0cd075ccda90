// Every ability of the hero in one grid, to choose one from.
import { el } from './dom.js';
import { openModal } from './modal.js';
import { showIcon } from './icons.js';
import { state } from './state.js';

// Calls `chosen(ability)` with the clicked entry; does nothing without abilities.
export function openFlatAbilityPicker(chosen) {
  const abilities = state.heroAbilities;
  if (!abilities.length) return null;
  const grid = el('div', { class: 'ability-grid' });
  const card = el('div', { class: 'ability-picker flat-ability-picker' }, [grid]);
  let modal = null;
  for (const ability of abilities) {
    const tile = el('button', { type: 'button', class: 'ability-tile', title: ability.label || String(ability.id) });
    showIcon(tile, ability.icon_path);
    tile.addEventListener('click', () => {
      modal.close();
      chosen(ability);
    });
    grid.append(tile);
  }
  card.addEventListener('click', (e) => {
    if (!e.target.closest('.ability-tile')) modal.close();
  });
  modal = openModal(card, { className: 'ability-picker-backdrop' });
  return modal;
}
