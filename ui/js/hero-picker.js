// "Change Hero": the picker of the twelve heroes and the switch to the one chosen.
import { invoke, invokeLogged } from './bridge.js';
import { state, HEROES, heroIconPath } from './state.js';
import { el, byId } from './dom.js';
import { openModal } from './modal.js';
import { showIcon } from './icons.js';
import { loadSettings } from './settings.js';
import { showHero } from './hero.js';
import { loadSlotGrid } from './calibration-page.js';
import { parseAbilities } from './abilities.js';
import { settleUnsavedEdits } from './unsaved-prompt.js';
import { clearRuleEdits, rulesEdited } from './rule-edits.js';

export function openHeroPicker() {
  let dialog = null;
  const tiles = HEROES.map((hero) => {
    const picture = el('div', { class: 'hero-tile-icon' });
    showIcon(picture, heroIconPath(hero));
    return el('button', {
      type: 'button', class: 'hero-tile' + (hero === state.hero ? ' current' : ''), dataset: { hero },
      onclick: () => {
        dialog.close();
        chooseHero(hero);
      },
    }, [picture, el('span', { text: hero })]);
  });
  const card = el('div', { class: 'modal-card hero-picker', role: 'dialog', 'aria-label': 'Change Hero' }, [
    el('h2', { class: 'modal-title', text: 'Change Hero' }),
    el('div', { class: 'hero-grid' }, tiles),
  ]);
  dialog = openModal(card, { className: 'hero-picker-backdrop' });
}

export async function chooseHero(hero) {
  if (hero !== state.hero && rulesEdited() && !(await settleUnsavedEdits('changing the hero'))) return;
  const previous = state.hero;
  state.hero = hero;
  try {
    await invoke('set_hero', { hero });
  } catch (e) {
    console.error('[set_hero]', e);
    state.hero = previous;
    return;
  }
  showHero();
  const abilities = await invokeLogged('get_hero_abilities', { hero });
  const list = parseAbilities(abilities);
  if (list) state.heroAbilities = list;
  await loadSettings();
  clearRuleEdits();
  await loadSlotGrid();
  showHero();
}

export function initHeroPicker() {
  byId('change-hero').addEventListener('click', (e) => {
    e.preventDefault();
    openHeroPicker();
  });
  byId('hero-avatar').addEventListener('click', openHeroPicker);
}
