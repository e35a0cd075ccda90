// The theme: page opacity, chosen on the Settings page's Transparency slider.
import { invokeLogged } from './bridge.js';
import { state } from './state.js';
import { blockHeading, settingCard } from './setting-card.js';
import { el, byId } from './dom.js';
import { syncSliderFill } from './sliders.js';

const SAVE_DELAY_MS = 1000;
let slider = null;
let valueText = null;
let saveTimer = null;

// A stored value outside the slider's range still leaves the page visible.
function percent(opacity) {
  const n = Math.round(Number(opacity) * 100);
  return Number.isFinite(n) ? Math.min(100, Math.max(10, n)) : 96;
}

// The desktop app dims its whole window: a translucent page in its
// transparent web view would keep traces of what was drawn before.
function applyOpacity(opacity) {
  const value = percent(opacity) / 100;
  if (window.__quillonNative) {
    invokeLogged('set_window_opacity', { opacity: value });
  } else {
    document.body.style.opacity = String(value);
  }
}

// A browser has nothing behind the page for the opacity to show: it draws black.
export function markBrowserShell() {
  if (!window.__quillonNative) document.documentElement.classList.add('browser-shell');
}

export function initTheme() {
  const block = byId('appearance-block');
  if (!block || slider) return;
  slider = el('input', { type: 'range', min: '10', max: '100', step: '1', class: 'slider', id: 'theme-opacity',
    'aria-label': 'Transparency' });
  valueText = el('span', { class: 'slider-value', id: 'theme-opacity-value' });
  slider.addEventListener('input', () => {
    const n = Number(slider.value);
    state.themeOpacity = n / 100;
    valueText.textContent = n + '%';
    applyOpacity(state.themeOpacity);
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveOpacity, SAVE_DELAY_MS);
  });
  block.append(
    blockHeading('Appearance'),
    settingCard('Transparency', 'Adjust window opacity', el('div', { class: 'setting-row theme-row' }, [slider, valueText])),
  );
}

function saveOpacity() {
  saveTimer = null;
  invokeLogged('save_ui_settings', { settingsJson: JSON.stringify({ theme_opacity: state.themeOpacity }) });
}

// Shows the state's opacity on the slider and applies it to the page. A
// movement not yet saved wins over a value read back meanwhile.
export function applyTheme() {
  if (saveTimer !== null) return;
  const n = percent(state.themeOpacity);
  if (slider) {
    slider.value = String(n);
    syncSliderFill(slider);
  }
  if (valueText) valueText.textContent = n + '%';
  applyOpacity(state.themeOpacity);
}
