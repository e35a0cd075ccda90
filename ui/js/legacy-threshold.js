// Rules from older configurations keep their resource threshold in
// `fury_threshold`/`condition`; the editor shows it as a Resource condition.

export function migrateLegacyThreshold(rule) {
  const threshold = Number(rule.fury_threshold) || 0;
  // Only the two comparisons make a condition; any other word means none.
  if (threshold <= 0 || (rule.condition !== 'Above' && rule.condition !== 'Below')) return false;
  if (!Array.isArray(rule.active_conditions)) rule.active_conditions = [];
  if (rule.active_conditions.some((ac) => ac && ac.ct === 'Resource')) return false;
  rule.active_conditions.push({ ct: 'Resource', op: rule.condition, val: threshold, extra_id: 0 });
  return true;
}
