// The words a condition is shown with: pill texts, picker labels, captions.
import { state, resourceName } from './state.js';
import { abilityById } from './ability-lookup.js';

// The types the condition picker offers, in its order; `selectable` false
// ones are announced but cannot be added yet.
export const CONDITION_TYPES = [
  { ct: 'Resource', label: null, val: 30, selectable: true },
  { ct: 'MyHP', label: 'My HP', val: 30, selectable: true },
  { ct: 'EnemyHP', label: 'Enemy HP', val: 30, selectable: true },
  { ct: 'PartyHP', label: 'Party HP', val: 50, selectable: true },
  { ct: 'Buff', label: 'Buff', val: 1, selectable: true },
  { ct: 'After', label: 'After', val: 15, selectable: true },
  { ct: 'Delay', label: 'Delay', val: 200, selectable: false },
  { ct: 'Boss', label: 'Boss Only', val: 0, selectable: false },
  { ct: 'Interrupt', label: 'Interrupt', val: 0, selectable: false },
  { ct: 'MobCount', label: 'Mob Count', val: 3, selectable: false },
  { ct: 'InCombat', label: 'In Combat', val: 0, selectable: false },
  { ct: 'NotLastCast', label: 'Not Last Cast', val: 0, selectable: false },
  { ct: 'CdRemaining', label: 'CD Remaining', val: 10, selectable: false },
  { ct: 'HasTarget', label: 'Has Target', val: 0, selectable: false },
];

export function conditionTypeLabel(type) {
  return type.label ?? resourceName(state.hero);
}

// The threshold types, edited with the slider popover.
export const THRESHOLD_TYPES = new Set(['Resource', 'MyHP', 'EnemyHP', 'PartyHP']);

export function thresholdName(ct) {
  if (ct === 'MyHP') return 'My HP';
  if (ct === 'EnemyHP') return 'Enemy HP';
  if (ct === 'PartyHP') return 'Party HP';
  return resourceName(state.hero);
}

const SIGN = { Below: '<', AnyBelow: '<', Above: '>', AllAbove: '>' };
const OPERATOR = { Below: '≤', AnyBelow: '≤', Above: '≥', AllAbove: '≥', Active: '✓', NotActive: '✗' };
const FLAGS = { Boss: 'Boss', Interrupt: 'Int', InCombat: 'Combat', NotLastCast: 'NotPrev', HasTarget: 'Target' };
const HP_WORD = { MyHP: 'HP', EnemyHP: 'Enemy', PartyHP: 'Party' };

function value(ac) {
  const n = Number(ac.val);
  return Number.isFinite(n) ? n : 0;
}

export function buffLabel(ac) {
  const ability = abilityById(ac.extra_id);
  return ability && ability.label ? ability.label : String(ac.extra_id ?? '');
}

function buffWords(ac) {
  return (ac.op === 'NotActive' ? 'No' : 'Has') + ' buff ' + buffLabel(ac);
}

export function conditionText(ac) {
  const ct = String(ac.ct ?? '');
  const v = value(ac);
  if (HP_WORD[ct] || ct === 'Resource') {
    const word = HP_WORD[ct] || resourceName(state.hero);
    return [word, SIGN[ac.op] || '', v + '%'].filter(Boolean).join(' ');
  }
  if (ct === 'Delay') return v + 'ms';
  if (ct === 'After') return 'Af:' + v + 's';
  if (ct === 'Buff') return buffWords(ac) + (v > 0 ? ' ≥' + v : '');
  if (FLAGS[ct]) return FLAGS[ct];
  if (ct === 'MobCount') return 'Mobs' + (OPERATOR[ac.op] || '') + v;
  if (ct === 'CdRemaining') return 'CD' + (OPERATOR[ac.op] || '') + v + 's';
  return ct;
}

// Tooltip of a Buff pill drawn with the ability's picture.
export function buffIconTooltip(ac) {
  const v = value(ac);
  return buffWords(ac) + (v > 1 ? ' ≥' + v : '') + ' — Click to remove';
}

// Rule timings: seconds with one decimal from a second up, else milliseconds.
export function formatDuration(ms) {
  const n = Number(ms) || 0;
  return n >= 1000 ? (n / 1000).toFixed(1) + 's' : n + 'ms';
}
