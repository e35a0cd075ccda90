// One row of the rule list: picture, hotkey, plus menu, pills, and the
// move/delete buttons.
import { el, icon } from './dom.js';
import { showIcon } from './icons.js';
import { ruleIconPath, ruleCategory, ruleTitle } from './ability-lookup.js';
import { timingPill, conditionPill } from './pills.js';
import { openPlusMenu } from './plus-menu.js';
import { openConditionPicker } from './condition-picker.js';
import { chooseRuleAbility } from './rule-ability.js';

function actionButton(name, hoverName, title, action) {
  const picture = icon(name, 27);
  const button = el('button', { type: 'button', class: 'row-action', title }, [picture]);
  if (hoverName) {
    button.addEventListener('mouseenter', () => { picture.src = 'icons/' + hoverName + '.svg'; });
    button.addEventListener('mouseleave', () => { picture.src = 'icons/' + name + '.svg'; });
  }
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    action();
  });
  return button;
}

// `list` offers changed(), toggleSelection(index), move(index, step), remove(index).
export function buildRuleRow(rule, index, selected, list) {
  const category = ruleCategory(rule);
  const path = ruleIconPath(rule);
  const picture = el('div', {
    class: 'rule-icon' + (category === 'Weapon' ? ' frame-weapon' : category === 'Relic' ? ' frame-relic' : '')
      + (path ? '' : ' empty'),
    title: ruleTitle(rule),
  });
  showIcon(picture, path);
  picture.addEventListener('click', (e) => {
    e.stopPropagation();
    chooseRuleAbility(rule, list.changed);
  });

  const hotkey = el('div', { class: 'hotkey-capsule', title: 'Hotkeys are configured in Calibration tab',
    text: rule.hotkey ? String(rule.hotkey) : '?' });

  const plus = el('button', { type: 'button', class: 'rule-plus', title: 'Add' }, [icon('plus', 16)]);
  plus.addEventListener('click', (e) => {
    e.stopPropagation();
    openPlusMenu(plus, [
      ['Condition', () => openConditionPicker(rule, list.changed)],
      ['Cooldown', () => { rule.cooldown_ms = 5000; list.changed(); }],
      ['Channel', () => { rule.channel_ms = 2000; list.changed(); }],
    ]);
  });

  const pills = el('div', { class: 'rule-pills' });
  if (Number(rule.cooldown_ms) > 0) pills.append(timingPill(rule, 'cooldown_ms', list.changed));
  if (Number(rule.channel_ms) > 0) pills.append(timingPill(rule, 'channel_ms', list.changed));
  for (const ac of Array.isArray(rule.active_conditions) ? rule.active_conditions : []) {
    if (ac && typeof ac === 'object') pills.append(conditionPill(rule, ac, list.changed));
  }

  const actions = el('div', { class: 'row-actions' }, [
    actionButton('arrow-up', null, 'Move up', () => list.move(index, -1)),
    actionButton('arrow-down', null, 'Move down', () => list.move(index, 1)),
    actionButton('trash-grey', 'trash-red', 'Delete', () => list.remove(index)),
  ]);

  const row = el('div', { class: 'rule-row' + (selected ? ' selected' : ''), dataset: { index: String(index) } },
    [picture, hotkey, plus, pills, actions]);
  row.addEventListener('click', () => list.toggleSelection(index));
  return row;
}
