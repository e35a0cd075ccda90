// The Save Config dialog and the Save Config button's feedback.
import { invoke } from './bridge.js';
import { state } from './state.js';
import { el, byId } from './dom.js';
import { openModal } from './modal.js';
import { showConfigLabel } from './config-load.js';
import { showHero } from './hero.js';

let feedbackTimer = null;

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

function showSaved(isPublic) {
  const button = byId('btn-save-config');
  if (!button) return;
  clearTimeout(feedbackTimer);
  button.textContent = isPublic ? 'Saved & Published ✓' : 'Saved ✓';
  feedbackTimer = setTimeout(() => { button.textContent = 'Save Config'; }, 1500);
}

export async function saveConfiguration(name, isPublic) {
  try {
    await invoke('save_settings', { settingsJson: settingsText(), configName: name, isPublic });
  } catch (e) {
    console.error('[save_settings]', e);
    return false;
  }
  state.configLabel = name;
  if (name !== 'quillon') showConfigLabel(name);
  showHero();
  showSaved(isPublic);
  return true;
}

export function openSaveDialog() {
  const field = el('input', { type: 'text', class: 'save-name', value: state.configLabel, spellcheck: 'false' });
  field.value = state.configLabel;
  const share = el('input', { type: 'checkbox', class: 'switch-input' });
  const shareRow = el('label', { class: 'save-share' }, [
    el('span', { text: 'Share Publicly' }), share, el('span', { class: 'switch' }),
  ]);
  const save = el('button', { type: 'button', class: 'save-confirm', text: 'Save' });
  const cancel = el('button', { type: 'button', class: 'save-cancel', text: 'Cancel' });
  const card = el('div', { class: 'save-dialog' }, [
    el('div', { class: 'save-title', text: 'Save Config' }), field, shareRow,
    el('div', { class: 'save-buttons' }, [cancel, save]),
  ]);
  const modal = openModal(card);
  const submit = () => {
    const name = field.value.trim();
    const isPublic = share.checked;
    modal.close();
    saveConfiguration(name, isPublic);
  };
  save.addEventListener('click', submit);
  cancel.addEventListener('click', () => modal.close());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
  field.focus();
  field.select();
  return modal;
}
