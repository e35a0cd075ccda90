// The rule list of the Rotation page: the rows of the set being edited, in
// priority order, and the card that adds a rule.
import { state } from './state.js';
import { byId, el, icon } from './dom.js';
import { buildRuleRow } from './rule-row.js';
import { migrateLegacyThreshold } from './legacy-threshold.js';

const list = {
  changed: drawRules,
  toggleSelection(index) {
    state.selectedRow = state.selectedRow === index ? -1 : index;
    drawRules();
  },
  move(index, step) {
    const to = index + step;
    if (to < 0 || to >= state.rules.length) return;
    const rules = state.rules;
    [rules[index], rules[to]] = [rules[to], rules[index]];
    state.selectedRow = to;
    drawRules();
  },
  remove(index) {
    state.rules.splice(index, 1);
    if (state.selectedRow === index) state.selectedRow = -1;
    else if (state.selectedRow > index) state.selectedRow -= 1;
    drawRules();
  },
};

function addCard() {
  const card = el('button', { type: 'button', class: 'rule-add', title: 'Add rule' }, [icon('plus', 20)]);
  card.addEventListener('click', () => {
    state.rules.push({ ability_id: '', hotkey: '', condition: 'Ignore', fury_threshold: 0, active_conditions: [] });
    state.selectedRow = state.rules.length - 1;
    drawRules();
  });
  return card;
}

export function drawRules() {
  const container = byId('rule-list');
  if (!container) return;
  if (state.selectedRow >= state.rules.length) state.selectedRow = -1;
  const rows = [];
  state.rules.forEach((rule, index) => {
    if (!rule || typeof rule !== 'object') return;
    migrateLegacyThreshold(rule);
    rows.push(buildRuleRow(rule, index, index === state.selectedRow, list));
  });
  container.replaceChildren(...rows, addCard());
}
