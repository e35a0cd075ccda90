// Finding the hero ability a rule or a condition names. Rules saved by other
// versions name abilities by numeric id, by ability id or by a loose name, so
// the match is forgiving in the order below.
import { state } from './state.js';

function squash(text) {
  return String(text ?? '').toLowerCase().replace(/_/g, '');
}

export function abilityForRule(rule) {
  const wanted = squash(rule.ability_id);
  if (!wanted) return null;
  const abilities = state.heroAbilities;
  const tests = [
    (a) => squash(a.id) === wanted,
    (a) => String(a.label ?? '').toLowerCase().replace(/\s+/g, '').includes(wanted),
    (a) => String(a.filename ?? '').toLowerCase().replace(/[^a-z0-9]/g, '').includes(wanted),
    (a) => squash(a.id) !== '' && wanted.includes(squash(a.id)),
  ];
  for (const test of tests) {
    const hit = abilities.find(test);
    if (hit) return hit;
  }
  return null;
}

// The ability a Buff or After condition refers to by its extra_id (a relic by
// the number the game data gives it).
export function abilityById(id) {
  const wanted = String(id ?? '');
  if (!wanted || wanted === '0') return null;
  return state.heroAbilities.find((a) => String(a.id) === wanted || String(a.number ?? '') === wanted) || null;
}

function slashes(path) {
  return String(path ?? '').replace(/\\/g, '/');
}

// The ability shown for a rule: the one whose picture the rule carries, else
// the one its id names.
function ruleAbility(rule) {
  if (rule.icon_path) {
    const path = slashes(rule.icon_path);
    const same = state.heroAbilities.find((a) => slashes(a.icon_path) === path);
    if (same) return same;
  }
  return abilityForRule(rule);
}

export function ruleIconPath(rule) {
  if (rule.icon_path) return rule.icon_path;
  const ability = abilityForRule(rule);
  return ability ? ability.icon_path : '';
}

export function ruleCategory(rule) {
  if (rule.category) return rule.category;
  const ability = ruleAbility(rule);
  if (ability && ability.category) return ability.category;
  const path = slashes(rule.icon_path);
  if (path.startsWith('game-data/weapons/')) return 'Weapon';
  if (path.startsWith('game-data/relics/')) return 'Relic';
  return 'Ability';
}

export function ruleTitle(rule) {
  const ability = ruleAbility(rule);
  if (ability && ability.label) return ability.label;
  return String(rule.ability_id ?? '').split('_').filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
}
