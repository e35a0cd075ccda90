// One row of the rule list: picture, hotkey, plus menu, pills, and the
// move/delete buttons.
import { el, icon } from './dom.js';
import { showIcon } from './icons.js';
import { ruleIconPath, ruleCategory, ruleTitle } from './ability-lookup.js';
import { timingPill, conditionPill } from './pills.js';
import { openPlusMenu } from './plus-menu.js';
import { openConditionPicker } from './condition-picker.js';
import { chooseRuleAbility } from './rule-ability.js';
import { isHotkeyText, shortHotkeyLabel } from './hotkey-text.js';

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

// The rule's own key, which is what gets pressed; the slot's key beside it
// when the slot holding the ability has another one. A rule without a key the
// game can be sent is marked, never shown as if it would work.
function hotkeyCapsule(rule) {
  const own = typeof rule.hotkey === 'string' ? rule.hotkey : '';
  const slot = typeof rule.slot_hotkey === 'string' ? rule.slot_hotkey : '';
  if (!isHotkeyText(own)) {
    const why = own === ''
      ? 'This rule has no key, so the rotation never presses it.'
      : 'The key "' + own + '" is not one the game can be sent, so the rotation never presses it.';
    const fix = isHotkeyText(slot)
      ? ' Save to take the key ' + slot + ' of the slot holding this ability.'
      : ' Put the ability on an action-bar slot with a hotkey in the Calibration tab.';
    return el('div', { class: 'hotkey-capsule unmapped', title: why + fix, text: 'unmapped' });
  }
  const capsule = el('div', { class: 'hotkey-capsule', title: 'Hotkeys are configured in Calibration tab' },
    [el('span', { class: 'hotkey-own', text: shortHotkeyLabel(own) })]);
  if (isHotkeyText(slot) && slot !== own) {
    capsule.append(el('span', { class: 'hotkey-slot', text: 'slot ' + shortHotkeyLabel(slot) }));
    capsule.title = 'This rule presses ' + own + '; the slot holding its ability has ' + slot
      + '. Save to take the slot\'s key.';
  }
  return capsule;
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

  const hotkey = hotkeyCapsule(rule);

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
