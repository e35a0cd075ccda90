// The set-up pages' building blocks: a block is a heading over a list of
// cards; a card is a label, an optional one-line description and a control.
import { el } from './dom.js';

const SAVED_MS = 1500;

export function blockHeading(text) {
  return el('h2', { class: 'block-heading', text });
}

// `control` may be one node or a list. A card holding a switch flips it when
// its label is clicked, as a user expects from a settings row.
export function settingCard(label, description, control, props = {}) {
  const text = el('div', { class: 'setting-text' }, [
    el('div', { class: 'setting-label', text: label }),
    description ? el('div', { class: 'setting-description', text: description }) : null,
  ]);
  const controls = el('div', { class: 'setting-control' }, [].concat(control));
  const card = el('div', { ...props, class: ('setting-card ' + (props.class || '')).trim() }, [text, controls]);
  const input = controls.querySelector('input.switch-input');
  if (input) {
    text.classList.add('setting-text-toggles');
    text.addEventListener('click', () => {
      input.checked = !input.checked;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }
  return card;
}

// A switch: `{ element, input }`; `onChange(checked)` after a flip by hand.
export function toggleSwitch(checked, onChange, ariaLabel) {
  const input = el('input', { type: 'checkbox', class: 'switch-input', 'aria-label': ariaLabel });
  input.checked = checked;
  input.addEventListener('change', () => onChange(input.checked));
  const element = el('label', { class: 'switch-holder' }, [input, el('span', { class: 'switch' })]);
  return { element, input };
}

// The key capsule of the hotkey cards.
export function keyCapsule(text, props = {}) {
  return el('button', { type: 'button', ...props, class: ('key-capsule ' + (props.class || '')).trim(), text });
}

export function textButton(text, kind, onClick, props = {}) {
  return el('button', { type: 'button', ...props, class: ('btn ' + (kind ? 'btn-' + kind : '')).trim(), text,
    onclick: onClick });
}

// "Saved ✓" on the button for 1.5 s, then its own label again.
export function flashSaved(button) {
  if (!button.dataset.label) button.dataset.label = button.textContent;
  button.textContent = 'Saved ✓';
  clearTimeout(Number(button.dataset.savedTimer || 0));
  button.dataset.savedTimer = String(setTimeout(() => {
    button.textContent = button.dataset.label;
  }, SAVED_MS));
}
