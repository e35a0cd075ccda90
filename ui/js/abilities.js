// The hero's abilities as get_hero_abilities answers them: the JSON text of an
// array (an array as it is is taken too).

export function parseAbilities(answer) {
  let list = answer;
  if (typeof answer === 'string') {
    try {
      list = JSON.parse(answer);
    } catch (e) {
      return null;
    }
  }
  if (list && !Array.isArray(list) && Array.isArray(list.abilities)) list = list.abilities;
  return Array.isArray(list) ? list.filter((a) => a && typeof a === 'object') : null;
}
