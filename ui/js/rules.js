// The rule list of the Rotation page: the rows of the set being edited, in
// priority order, and the card that adds a rule.
import { state } from './state.js';
import { byId, el, icon } from './dom.js';
import { buildRuleRow } from './rule-row.js';
import { migrateLegacyThreshold } from './legacy-threshold.js';
import { ruleTitle, ruleIconPath, ruleCategory } from './ability-lookup.js';
import { markRulesEdited, rememberDeleted, lastDeleted, undoDelete, onRuleEditsCleared } from './rule-edits.js';

// A save drops the deleted rows for good: the Undo bar goes with them.
onRuleEditsCleared(() => drawRules());

function edited() {
  markRulesEdited();
  drawRules();
}

const list = {
  changed: edited,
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
    edited();
  },
  remove(index) {
    const [rule] = state.rules.splice(index, 1);
    rememberDeleted(state.rules, index, rule);
    if (state.selectedRow === index) state.selectedRow = -1;
    else if (state.selectedRow > index) state.selectedRow -= 1;
    drawRules();
  },
};

// Shown while a deleted row can be put back (until the next save).
function undoBar() {
  const last = lastDeleted();
  if (!last || !(last.set === state.rulesChill || last.set === state.rulesSpend)) return null;
  const what = last.rule && last.rule.ability_id ? ruleTitle(last.rule) || String(last.rule.ability_id) : 'a rule';
  const undo = el('button', { type: 'button', class: 'rule-undo-button', text: 'Undo' });
  undo.addEventListener('click', () => {
    const entry = undoDelete([state.rulesChill, state.rulesSpend]);
    if (entry && entry.set === state.rules) state.selectedRow = Math.min(entry.index, state.rules.length - 1);
    drawRules();
  });
  return el('div', { class: 'rule-undo', role: 'status' }, [
    el('span', { class: 'rule-undo-text', text: 'Deleted ' + what + (last.set === state.rules ? '' : ' (other mode)') }),
    undo,
  ]);
}

// The back end refuses a longer set whole.
const MAX_RULES = 500;

function addCard() {
  const full = state.rules.length >= MAX_RULES;
  const card = el('button', { type: 'button', class: 'rule-add',
    title: full ? 'A rule set can hold at most ' + MAX_RULES + ' rules.' : 'Add rule' }, [icon('plus', 20)]);
  card.disabled = full;
  card.addEventListener('click', () => {
    state.rules.push({ ability_id: '', hotkey: '', condition: 'Ignore', fury_threshold: 0, active_conditions: [] });
    state.selectedRow = state.rules.length - 1;
    edited();
  });
  return card;
}

// Each rule's row as last drawn, with everything it was drawn from: a redraw
// builds again only the rows whose rule, place, selection or looked-up
// ability changed, so a click in a long list stays quick.
const drawn = new WeakMap();

function rowFor(rule, index, selected) {
  const signature = JSON.stringify([index, selected, rule, ruleIconPath(rule), ruleTitle(rule), ruleCategory(rule)]);
  const known = drawn.get(rule);
  if (known && known.signature === signature) return known.row;
  const row = buildRuleRow(rule, index, selected, list);
  drawn.set(rule, { signature, row });
  return row;
}

export function drawRules() {
  const container = byId('rule-list');
  if (!container) return;
  if (state.selectedRow >= state.rules.length) state.selectedRow = -1;
  const rows = [];
  state.rules.forEach((rule, index) => {
    if (!rule || typeof rule !== 'object') return;
    migrateLegacyThreshold(rule);
    rows.push(rowFor(rule, index, index === state.selectedRow));
  });
  const undo = undoBar();
  place(container, [...rows, ...(undo ? [undo] : []), addCard()]);
}

// Puts `nodes` into `container` in order, touching only the places that change:
// a row already where it belongs is left alone, so the page lays out only what moved.
function place(container, nodes) {
  let at = container.firstChild;
  for (const node of nodes) {
    if (node === at) {
      at = at.nextSibling;
    } else {
      container.insertBefore(node, at);
    }
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}
