// The Save Config dialog and the Save Config button's feedback.
import { invoke } from './bridge.js';
import { state, selectRulesForMode } from './state.js';
import { drawRules } from './rules.js';
import { el, byId } from './dom.js';
import { openModal } from './modal.js';
import { showConfigLabel } from './config-label.js';
import { showHero } from './hero.js';
import { clearRuleEdits } from './rule-edits.js';

let feedbackTimer = null;

// The longest name the configuration service keeps, in bytes.
const NAME_MAX_BYTES = 64;

// The rules go out as the page holds them, so keys this page does not know
// travel with them.
export function settingsText() {
  return JSON.stringify({
    hero: state.hero,
    mode: state.mode,
    rules_chill: state.rulesChill,
    rules_spend: state.rulesSpend,
    theme_opacity: state.themeOpacity,
  });
}

// Why a name cannot be saved, in the words the back end uses for the names
// the service refuses; null when it can.
export function nameRefusal(name) {
  if (name.trim() === '') return 'Give the configuration a name.';
  if (new TextEncoder().encode(name).length > NAME_MAX_BYTES) return 'The name is too long: at most 64 characters, fewer with accented letters.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'A name cannot hold line breaks or control characters.';
  return null;
}

// The rules as the back end keeps them after the save (a rule may have taken
// its slot's hotkey), so the rows show what will be pressed.
async function showRulesAsKept() {
  let s;
  try {
    s = await invoke('get_settings');
  } catch (e) {
    console.error('[get_settings]', e);
    return;
  }
  if (!s || !Array.isArray(s.rules_chill) || !Array.isArray(s.rules_spend)) return;
  state.rulesChill = s.rules_chill;
  state.rulesSpend = s.rules_spend;
  selectRulesForMode();
  drawRules();
}

function showSaved(isPublic) {
  const button = byId('btn-save-config');
  if (!button) return;
  clearTimeout(feedbackTimer);
  button.textContent = isPublic ? 'Saved & Published ✓' : 'Saved ✓';
  feedbackTimer = setTimeout(() => { button.textContent = 'Save Config'; }, 1500);
}

// Saves and answers { done, kept, message }: done when nothing is left to
// tell, kept when the rules are on this computer; the message says what did
// not happen, in plain words.
export async function saveConfiguration(name, isPublic) {
  let answer;
  try {
    answer = await invoke('save_settings', { settingsJson: settingsText(), configName: name, isPublic });
  } catch (e) {
    return { done: false, kept: false, message: 'Not saved. ' + String(e?.message ?? e) };
  }
  const upload = answer && typeof answer === 'object' ? answer.upload : 'not_sent';
  const kept = !answer || answer.kept !== false;
  // The rules are in use and on this computer whatever became of the upload.
  state.configLabel = name;
  if (name !== 'quillon') showConfigLabel(name);
  showHero();
  // Kept on this computer: nothing is left unsaved, and deleted rows are gone for good.
  if (kept) {
    clearRuleEdits();
    await showRulesAsKept();
  }
  const done = kept && (upload === 'not_sent' || upload === 'uploaded' || upload === 'published');
  if (done) showSaved(upload === 'published');
  return { done, kept, message: answer?.message || '' };
}

export function openSaveDialog() {
  const field = el('input', { type: 'text', class: 'save-name', value: state.configLabel, spellcheck: 'false' });
  field.value = state.configLabel;
  const share = el('input', { type: 'checkbox', class: 'switch-input' });
  const shareRow = el('label', { class: 'save-share' }, [
    el('span', { text: 'Share Publicly' }), share, el('span', { class: 'switch' }),
  ]);
  const message = el('div', { class: 'save-message', role: 'alert' });
  message.hidden = true;
  const save = el('button', { type: 'button', class: 'save-confirm', text: 'Save' });
  const cancel = el('button', { type: 'button', class: 'save-cancel', text: 'Cancel' });
  const card = el('div', { class: 'save-dialog' }, [
    el('div', { class: 'save-title', text: 'Save Config' }), field, shareRow, message,
    el('div', { class: 'save-buttons' }, [cancel, save]),
  ]);
  const modal = openModal(card);
  const tell = (text) => {
    message.textContent = text;
    message.hidden = !text;
  };
  let busy = false;
  const submit = async () => {
    if (busy) return;
    const name = field.value.trim();
    const refusal = nameRefusal(name);
    if (refusal) {
      tell(refusal);
      field.focus();
      return;
    }
    busy = true;
    save.disabled = true;
    save.textContent = 'Saving…';
    tell('');
    const outcome = await saveConfiguration(name, share.checked);
    busy = false;
    save.disabled = false;
    save.textContent = 'Save';
    if (outcome.done) {
      modal.close();
    } else {
      tell(outcome.message || 'Not saved.');
    }
  };
  save.addEventListener('click', submit);
  cancel.addEventListener('click', () => modal.close());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
  field.addEventListener('input', () => tell(''));
  field.focus();
  field.select();
  return modal;
}
