// Whether the rule lists hold edits not yet saved, and the rows deleted since
// the last save, which can be put back.
import { byId } from './dom.js';

const edits = { edited: false, deleted: [] };
const listeners = new Set();

function show(cleared = false) {
  const button = byId('btn-save-config');
  if (button) {
    button.classList.toggle('edited', edits.edited);
    button.title = edits.edited ? 'The rules have changes that are not saved' : '';
  }
  if (cleared) for (const listener of listeners) listener();
}

export function rulesEdited() {
  return edits.edited;
}

export function markRulesEdited() {
  edits.edited = true;
  show();
}

// After a save, or when the lists were just read from the back end.
export function clearRuleEdits() {
  edits.edited = false;
  edits.deleted = [];
  show(true);
}

// Called when the edits are cleared (saved, discarded or read afresh).
export function onRuleEditsCleared(listener) {
  listeners.add(listener);
}

// `set` is the very array the row was taken from.
export function rememberDeleted(set, index, rule) {
  edits.deleted.push({ set, index, rule });
  markRulesEdited();
}

export function lastDeleted() {
  return edits.deleted.length ? edits.deleted[edits.deleted.length - 1] : null;
}

// Puts the last deleted row back where it was; the set it came from, when
// that is still one the page holds.
export function undoDelete(sets) {
  const entry = edits.deleted.pop();
  if (!entry) return null;
  if (!sets.includes(entry.set)) return null;
  entry.set.splice(Math.min(entry.index, entry.set.length), 0, entry.rule);
  show();
  return entry;
}
