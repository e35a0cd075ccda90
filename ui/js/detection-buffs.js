// The Buff Tracking block: the buffs buff matching looks for, and adding one.
import { invoke } from './bridge.js';
import { el, icon } from './dom.js';
import { state } from './state.js';
import { showIcon } from './icons.js';
import { openAbilityPicker } from './ability-picker.js';
import { blockHeading, settingCard } from './setting-card.js';

let list = null;
let tracked = [];
let drawnFor = null; // the ability list the icons were drawn from

function drawTracked() {
  drawnFor = state.heroAbilities;
  if (!tracked.length) {
    list.replaceChildren(el('span', { class: 'tracked-none', text: 'None' }));
    return;
  }
  list.replaceChildren(...tracked.map((id) => {
    const ability = state.heroAbilities.find((a) => String(a.id) === id);
    const tile = el('span', { class: 'tracked-buff', title: ability && ability.label ? ability.label : id,
      dataset: { abilityId: id } });
    showIcon(tile, ability ? ability.icon_path : '');
    return tile;
  }));
}

export function takeTrackedBuffs(ids) {
  if (!Array.isArray(ids)) return;
  tracked = ids.map(String);
  drawTracked();
}

// After a hero change the same ids stand for other pictures.
export function redrawTrackedIfHeroChanged() {
  if (list && drawnFor !== state.heroAbilities) drawTracked();
}

async function track(ability) {
  try {
    const answer = await invoke('add_tracked_buff', { abilityId: String(ability.id) });
    if (answer && Array.isArray(answer.buff_tracked)) takeTrackedBuffs(answer.buff_tracked);
  } catch (e) {
    console.error('[add_tracked_buff]', e);
  }
}

export function buildBuffTracking(block) {
  list = el('div', { id: 'tracked-buffs', class: 'tracked-buffs' });
  const add = el('button', { type: 'button', id: 'track-buff-add', class: 'detection-plus', title: 'Track a new buff',
    'aria-label': 'Track a new buff', onclick: () => openAbilityPicker(track) }, [icon('plus', 16)]);
  block.replaceChildren(
    blockHeading('Buff Tracking'),
    settingCard('Tracked Buffs', '', list),
    settingCard('Track a new buff', '', add),
  );
  drawTracked();
}
