// Asks what to do with unsaved rule edits before they would be replaced:
// save them, drop them, or stay.
import { el } from './dom.js';
import { openModal } from './modal.js';
import { state } from './state.js';
import { rulesEdited, clearRuleEdits } from './rule-edits.js';
import { saveConfiguration, nameRefusal } from './save-dialog.js';

// Resolves true when the caller may go on (nothing to keep, saved or
// discarded), false when the user stays. `what` ends "… before {what}?".
export function settleUnsavedEdits(what) {
  if (!rulesEdited()) return Promise.resolve(true);
  return new Promise((resolve) => {
    let answered = false;
    const message = el('div', { class: 'save-message', role: 'alert' });
    message.hidden = true;
    const name = state.configLabel || 'quillon';
    const save = el('button', { type: 'button', class: 'save-confirm', text: 'Save' });
    const discard = el('button', { type: 'button', class: 'unsaved-discard', text: 'Discard' });
    const cancel = el('button', { type: 'button', class: 'save-cancel', text: 'Cancel' });
    const card = el('div', { class: 'save-dialog unsaved-prompt', role: 'dialog', 'aria-label': 'Unsaved changes' }, [
      el('div', { class: 'save-title', text: 'Unsaved changes' }),
      el('div', { class: 'unsaved-text', text: 'The rules have changes that are not saved. Save them as "' + name
        + '" before ' + what + '?' }),
      message,
      el('div', { class: 'save-buttons' }, [cancel, discard, save]),
    ]);
    const finish = (goOn) => {
      if (answered) return;
      answered = true;
      modal.close();
      resolve(goOn);
    };
    const modal = openModal(card, { onClose: () => finish(false) });
    cancel.addEventListener('click', () => finish(false));
    discard.addEventListener('click', () => {
      clearRuleEdits();
      finish(true);
    });
    save.addEventListener('click', async () => {
      const refusal = nameRefusal(name);
      const outcome = refusal ? { done: false, message: refusal } : await saveConfiguration(name, false);
      if (outcome.done) {
        finish(true);
        return;
      }
      message.textContent = outcome.message || 'Not saved.';
      message.hidden = false;
      if (outcome.kept) {
        // Saved on this computer, only the upload failed: the edits are safe.
        discard.remove();
        save.textContent = 'Continue';
        save.replaceWith(save.cloneNode(true));
        card.querySelector('.save-confirm').addEventListener('click', () => finish(true));
      }
    });
    save.focus();
  });
}
