// The pills of a rule row: its cooldown and channel times and its conditions.
import { el } from './dom.js';
import { showIcon } from './icons.js';
import { abilityById } from './ability-lookup.js';
import { conditionText, buffIconTooltip, formatDuration, THRESHOLD_TYPES } from './condition-text.js';
import { openThresholdPopover } from './threshold-popover.js';

const TIMINGS = {
  cooldown_ms: { prefix: 'CD:', className: 'pill pill-cd', title: 'Click to edit, right-click to remove' },
  channel_ms: {
    prefix: 'CN:', className: 'pill pill-cn',
    title: 'Channel hold — blocks other abilities for this duration. Click to edit, right-click to remove',
  },
};

// What an edited time field commits: anything that is not a number removes
// the time, numbers are kept inside the field's range.
export function committedMs(text) {
  const trimmed = String(text ?? '').trim();
  const n = trimmed === '' ? NaN : Number(trimmed);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(60000, Math.max(100, Math.round(n)));
}

// `key` is "cooldown_ms" or "channel_ms"; `changed` redraws the list.
export function timingPill(rule, key, changed) {
  const kind = TIMINGS[key];
  const pill = el('span', { class: kind.className, title: kind.title, text: kind.prefix + formatDuration(rule[key]) });
  pill.addEventListener('click', (e) => {
    e.stopPropagation();
    const field = el('input', {
      type: 'number', min: '100', max: '60000', step: '100', value: String(rule[key]), class: 'pill-field',
    });
    let done = false;
    const commit = () => {
      if (done) return;
      done = true;
      rule[key] = committedMs(field.value);
      changed();
    };
    field.addEventListener('blur', commit);
    field.addEventListener('keydown', (k) => { if (k.key === 'Enter') field.blur(); });
    field.addEventListener('click', (c) => c.stopPropagation());
    pill.replaceWith(field);
    field.focus();
    field.select();
  });
  pill.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    rule[key] = 0;
    changed();
  });
  return pill;
}

function removeCondition(rule, ac, changed) {
  const i = rule.active_conditions.indexOf(ac);
  if (i >= 0) rule.active_conditions.splice(i, 1);
  changed();
}

export function conditionPill(rule, ac, changed) {
  if (THRESHOLD_TYPES.has(ac.ct)) {
    const pill = el('span', { class: 'pill pill-cond pill-threshold', title: 'Click to edit', text: conditionText(ac) });
    pill.addEventListener('click', (e) => {
      e.stopPropagation();
      openThresholdPopover(pill, rule, ac, changed);
    });
    return pill;
  }
  const ability = ac.ct === 'Buff' ? abilityById(ac.extra_id) : null;
  let pill;
  if (ability && ability.icon_path) {
    const picture = el('span', { class: 'pill-icon' });
    showIcon(picture, ability.icon_path);
    const count = Number(ac.val) > 1 ? String(Number(ac.val)) : '';
    pill = el('span', { class: 'pill pill-cond pill-buff', title: buffIconTooltip(ac) },
      [picture, ac.op === 'NotActive' ? '✗' : '✓', count]);
  } else {
    pill = el('span', { class: 'pill pill-cond', title: 'Click to edit', text: conditionText(ac) });
  }
  pill.addEventListener('click', (e) => {
    e.stopPropagation();
    removeCondition(rule, ac, changed);
  });
  return pill;
}
