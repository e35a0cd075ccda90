// The Settings page's UI Behavior block: which windows show, and the switches.
import { state } from './state.js';
import { el, byId } from './dom.js';
import { blockHeading, settingCard, toggleSwitch } from './setting-card.js';
import { invoke, listen } from './bridge.js';
import { saveUiSettings } from './settings-save.js';

const SHOW_CHOICES = [
  ['both', 'Main window & Mini overlay'],
  ['main', 'Main window only'],
  ['mini', 'Mini overlay only'],
];

// Quillon has no tray icon to bring a hidden window back from.
const NO_TRAY = 'Quillon has no tray icon, so the window minimises to the taskbar';

// [label, id, read, write, window whose on-top flag it sets, description]
const SWITCHES = [
  ['Minimize to tray', 'sw-minimize-to-tray', () => state.minimizeToTray === true, (v) => { state.minimizeToTray = v; },
    null, NO_TRAY],
  ['Main window always on top', 'sw-main-on-top', () => state.uiBehavior.mainOnTop !== false,
    (v) => { state.uiBehavior.mainOnTop = v; }, 'main'],
  ['Mini overlay always on top', 'sw-mini-on-top', () => state.uiBehavior.miniOnTop !== false,
    (v) => { state.uiBehavior.miniOnTop = v; }, 'mini'],
  ['Show Fury/Focus Bar', 'sw-mini-fury', () => state.uiBehavior.miniShowFury !== false,
    (v) => { state.uiBehavior.miniShowFury = v; }],
  ['Show HP Bar', 'sw-mini-hp', () => state.uiBehavior.miniShowHp !== false, (v) => { state.uiBehavior.miniShowHp = v; }],
  ['Show Mode Toggle', 'sw-mini-mode', () => state.uiBehavior.miniShowMode !== false,
    (v) => { state.uiBehavior.miniShowMode = v; }],
];

let showSelect = null;
const switches = [];

async function switchChanged(write, window, on) {
  write(on);
  if (window) {
    try {
      await invoke('set_always_on_top', { window, onTop: on });
    } catch (e) {
      console.error('[set_always_on_top]', e);
    }
  }
  saveUiSettings();
}

export function initUiBehavior() {
  const block = byId('ui-behavior-block');
  if (!block || showSelect) return;
  showSelect = el('select', { class: 'choice-field', id: 'window-mode', 'aria-label': 'Show' },
    SHOW_CHOICES.map(([value, text]) => el('option', { value, text })));
  showSelect.addEventListener('change', () => {
    state.uiBehavior.windowMode = showSelect.value;
    saveUiSettings();
  });
  const cards = [settingCard('Show', null, showSelect)];
  for (const [label, id, read, write, window, description] of SWITCHES) {
    const sw = toggleSwitch(read(), (on) => switchChanged(write, window, on), label);
    sw.input.id = id;
    switches.push({ input: sw.input, read });
    cards.push(settingCard(label, description || null, sw.element));
  }
  block.append(blockHeading('UI Behavior'), ...cards);
  // The mini window's pop-out changes the mode behind this page: the next save must not undo it.
  listen('settings-changed', (payload) => {
    if (!payload || !['both', 'main', 'mini'].includes(payload.window_mode)) return;
    state.uiBehavior.windowMode = payload.window_mode;
    if (document.activeElement !== showSelect) showSelect.value = payload.window_mode;
  });
}

export function drawUiBehavior() {
  if (showSelect) showSelect.value = state.uiBehavior.windowMode || 'both';
  for (const { input, read } of switches) input.checked = read();
}
