// The main page's state, shared by every module of the page.

export const state = {
  hero: 'Tariq',
  heroDir: null,
  resourceDir: '',
  mode: 'Spend',
  inputEnabled: false,
  rulesChill: [],
  rulesSpend: [],
  rules: [],
  heroAbilities: [],
  configLabel: '',
  cooldownAbilities: [],
  selectedRow: -1,
  configHotkeys: {},
  burstSequence: [],
  uiBehavior: {},
  cooldownHolder: {},
  themeOpacity: 0.96,
  minimizeToTray: false,
};
state.rules = state.rulesSpend;

// The edited list is the very array of the current mode, edited in place.
export function selectRulesForMode() {
  state.rules = state.mode === 'Chill' ? state.rulesChill : state.rulesSpend;
}

const RESOURCE_NAMES = {
  Elarion: 'Focus',
  Tariq: 'Fury', Ardeos: 'Fury', Gunde: 'Fury', Vigour: 'Fury',
  Meiko: 'Energy', Mara: 'Energy',
  Sylvie: 'Mana', Rime: 'Mana', Aeona: 'Mana', Xavian: 'Mana',
  Helena: 'Spirit',
};

export function resourceName(hero) {
  return RESOURCE_NAMES[hero] || 'Res';
}

// The twelve heroes, in the order the hero picker shows them.
export const HEROES = ['Tariq', 'Elarion', 'Rime', 'Ardeos', 'Gunde', 'Mara', 'Meiko', 'Sylvie',
  'Vigour', 'Helena', 'Aeona', 'Xavian'];

const PNG_HEROES = new Set(['Elarion', 'Gunde', 'Xavian', 'Aeona']);

export function heroIconPath(hero) {
  return 'game-data/hero-icons/' + hero.toLowerCase() + (PNG_HEROES.has(hero) ? '.png' : '.jpg');
}
