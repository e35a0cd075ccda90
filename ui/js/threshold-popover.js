// The slider card that edits a health or resource condition: left of the
// middle means "below", right of it "above", the middle itself removes.
import { el } from './dom.js';
import { thresholdName } from './condition-text.js';

let current = null;

export function closeThresholdPopover() {
  if (!current) return;
  const { card, onPress } = current;
  current = null;
  document.removeEventListener('mousedown', onPress, true);
  card.remove();
}

export function startPosition(ac) {
  const v = Number(ac.val) || 0;
  const position = ac.op === 'Below' ? -v : v;
  return position === 0 ? 30 : Math.max(-100, Math.min(100, position));
}

function caption(name, position) {
  if (position < 0) return name + ' < ' + -position + '%';
  if (position > 0) return name + ' > ' + position + '%';
  return 'Remove condition';
}

export function openThresholdPopover(pill, rule, ac, changed) {
  closeThresholdPopover();
  const name = thresholdName(ac.ct);
  const label = el('div', { class: 'threshold-caption' });
  const slider = el('input', { type: 'range', min: '-100', max: '100', step: '1', class: 'threshold-slider' });
  slider.value = String(startPosition(ac));
  const show = () => {
    const position = Number(slider.value);
    label.textContent = caption(name, position);
    label.classList.toggle('remove', position === 0);
    slider.style.setProperty('--fill', ((position + 100) / 2) + '%');
  };
  slider.addEventListener('input', show);
  show();

  const confirm = el('button', { type: 'button', class: 'threshold-confirm', text: 'Confirm' });
  const remove = el('button', { type: 'button', class: 'threshold-delete', text: 'Delete' });
  confirm.addEventListener('click', () => {
    const position = Number(slider.value);
    ac.op = position < 0 ? 'Below' : 'Above';
    ac.val = Math.abs(position);
    closeThresholdPopover();
    changed();
  });
  remove.addEventListener('click', () => {
    const i = rule.active_conditions.indexOf(ac);
    if (i >= 0) rule.active_conditions.splice(i, 1);
    // Otherwise the legacy threshold would bring the condition back.
    rule.fury_threshold = 0;
    rule.condition = 'Ignore';
    closeThresholdPopover();
    changed();
  });

  const card = el('div', { class: 'threshold-popover' }, [
    label, slider, el('div', { class: 'threshold-buttons' }, [confirm, remove]),
  ]);
  card.addEventListener('click', (e) => e.stopPropagation());
  document.body.append(card);
  const box = pill.getBoundingClientRect();
  const width = card.offsetWidth;
  card.style.left = Math.max(8, Math.min(box.left, window.innerWidth - width - 8)) + 'px';
  const below = box.bottom + 6;
  card.style.top = (below + card.offsetHeight > window.innerHeight ? box.top - card.offsetHeight - 6 : below) + 'px';

  const onPress = (e) => {
    if (!card.contains(e.target)) closeThresholdPopover();
  };
  document.addEventListener('mousedown', onPress, true);
  current = { card, onPress };
}
