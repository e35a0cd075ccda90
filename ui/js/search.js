// The sidebar search: matching blocks of the settings pages are moved onto the
// results page, and put back where they were when the query is cleared.
import { byId, el } from './dom.js';
import { currentPage, showPage, onNavigate, SEARCH_PAGE } from './nav.js';

// name, keywords, section heading, page, block (data-search-id) or null.
export const SEARCH_INDEX = [
  ['Load Config', 'load config profile settings', 'Rotation > Load Config', 1, null],
  ['Save Config', 'save config profile', 'Rotation > Save Config', 1, null],
  ['Edit AOE', 'edit aoe spend priority list', 'Rotation > Edit AOE', 1, null],
  ['Edit ST', 'edit st chill priority list', 'Rotation > Edit ST', 1, null],
  ['Priority Rules', 'priority rule ability condition fury slider', 'Rotation > Rules', 1, null],
  ['Auto-unlock', 'auto unlock cooldown timer ms', 'Cooldowns > Auto-unlock', 2, 'sect-cooldowns'],
  ['Cooldown Hotkey', 'cooldown hotkey keybind', 'Cooldowns > Hotkey', 2, 'sect-cooldowns'],
  ['Hold Abilities', 'hold ability cooldown ignore', 'Cooldowns > Hold Ability', 2, 'sect-cooldowns'],
  ['Burst Hotkey', 'burst hotkey keybind sequence', 'Burst > Hotkey', 3, 'sect-burst'],
  ['Burst Sequence', 'burst sequence ability order opener', 'Burst > Sequence', 3, 'sect-burst'],
  ['Map Action Bar', 'map calibrate action bar slot grid', 'Detection > Action Bar', 4, 'sect-detection'],
  ['Map Resource Bar', 'map calibrate resource bar fury focus energy', 'Detection > Resource Bar', 4, 'sect-detection'],
  ['Map HP Bar', 'map calibrate hp health bar', 'Detection > HP Bar', 4, 'sect-detection'],
  ['Map Cast Bar', 'map calibrate cast bar channel', 'Detection > Cast Bar', 4, 'sect-detection'],
  ['Map Player Buffs', 'map calibrate buff player icon', 'Detection > Player Buffs', 4, 'sect-detection'],
  ['Map Party Frames', 'map calibrate party frames hp member', 'Detection > Party Frames', 4, 'sect-detection'],
  ['Map Enemy HP', 'map calibrate enemy hp health bar', 'Detection > Enemy HP', 4, 'sect-detection'],
  ['Tracked Buffs', 'tracked buff add icon', 'Detection > Tracked Buffs', 4, 'sect-detection'],
  ['Detection Sensitivity', 'detection sensitivity saturation threshold', 'Calibration > Sensitivity', 5, 'sect-calibration'],
  ['Precision Filter', 'precision filter center ratio ability', 'Calibration > Precision', 5, 'sect-calibration'],
  ['Map Abilities', 'map ability icon grid slot', 'Calibration > Map Abilities', 5, 'sect-calibration'],
  ['Map Hotkeys', 'map hotkey keybind slot', 'Calibration > Map Hotkeys', 5, 'sect-calibration'],
  ['Start/Stop Hotkey', 'start stop hotkey keybind bot', 'Settings > Start/Stop', 6, 'sect-hotkeys'],
  ['Toggle Mode Hotkey', 'toggle mode hotkey keybind chill spend aoe st', 'Settings > Toggle Mode', 6, 'sect-hotkeys'],
  ['Hide Menu Hotkey', 'hide menu hotkey keybind overlay show toggle alt', 'Settings > Hide Menu', 6, 'sect-hotkeys'],
  ['Pause Keys', 'pause key keybind delay ms z m3', 'Settings > Pause Keys', 6, 'sect-hotkeys'],
  ['Transparency', 'transparency opacity theme color hue dark', 'Settings > Transparency', 6, 'sect-transparency'],
].map(([name, keywords, section, page, sectionId]) => ({ name, keywords, section, page, sectionId }));

// Blocks on the results page: section id -> { block, marker, wrapper }. The
// marker is a comment left in the block's place, so it goes back exactly there.
const moved = new Map();
let rememberedPage = null;

// The blocks to show for a query, in order of first match, each with the
// section heading of its first matching entry.
export function matchSections(q) {
  const sections = new Map();
  for (const entry of SEARCH_INDEX) {
    const hit = entry.keywords.includes(q) || entry.name.toLowerCase().includes(q) || entry.section.toLowerCase().includes(q);
    if (hit && entry.sectionId && !sections.has(entry.sectionId)) sections.set(entry.sectionId, entry.section);
  }
  return sections;
}

function putBack(id) {
  const m = moved.get(id);
  if (!m) return;
  m.marker.replaceWith(m.block);
  m.wrapper.remove();
  moved.delete(id);
}

function putAllBack() {
  for (const id of [...moved.keys()]) putBack(id);
}

function enterResults() {
  if (currentPage() !== SEARCH_PAGE) {
    rememberedPage = currentPage();
    showPage(SEARCH_PAGE);
  }
}

export function runSearch(text) {
  const q = String(text).trim().toLowerCase();
  const results = byId('search-results');
  if (!q) {
    putAllBack();
    results.replaceChildren();
    showPage(rememberedPage ?? 1);
    rememberedPage = null;
    return;
  }
  const sections = matchSections(q);
  for (const id of [...moved.keys()]) if (!sections.has(id)) putBack(id);
  results.querySelector('.search-empty')?.remove();
  if (sections.size === 0) {
    results.append(el('div', { class: 'search-empty', text: 'No results found' }));
  }
  for (const [id, heading] of sections) {
    let m = moved.get(id);
    if (!m) {
      const block = document.querySelector('#pages [data-search-id="' + CSS.escape(id) + '"]');
      if (!block) continue;
      const marker = document.createComment('search: ' + id);
      block.replaceWith(marker);
      const wrapper = el('section', { class: 'search-section' }, [el('h4', { class: 'search-heading' }), block]);
      m = { block, marker, wrapper };
      moved.set(id, m);
    }
    m.wrapper.querySelector('.search-heading').textContent = heading;
    results.append(m.wrapper);
  }
  enterResults();
}

// Leaving the results through the sidebar ends the search: the blocks go home.
function endSearch() {
  const input = byId('search-input');
  if (!input.value && moved.size === 0) return;
  input.value = '';
  putAllBack();
  byId('search-results').replaceChildren();
  rememberedPage = null;
}

export function initSearch() {
  const input = byId('search-input');
  input.addEventListener('input', () => runSearch(input.value));
  onNavigate(endSearch);
}
