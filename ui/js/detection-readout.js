// The Live Readout block: the player's health and resource as the capture
// reads them, fed by the game-state poll.
import { el } from './dom.js';
import { blockHeading } from './setting-card.js';
import { readingsLive } from './rotation-hold.js';

// Elarion spends Focus and Meiko Energy; this readout calls every other hero's resource Fury.
const RESOURCES = {
  Elarion: { name: 'Focus', colour: 'var(--focus)' },
  Meiko: { name: 'Energy', colour: 'var(--energy)' },
};
const FURY = { name: 'Fury', colour: 'var(--fury)' };

const bars = {};
let card = null;
let shownLive = null;

function readoutBar(key, name) {
  const label = el('span', { class: 'readout-label', text: name });
  const fill = el('div', { class: 'readout-fill' });
  const value = el('span', { class: 'readout-value', text: '0%' });
  bars[key] = { label, fill, value, shown: undefined };
  return el('div', { class: 'readout-row', id: 'readout-' + key }, [
    label, el('div', { class: 'readout-track' }, [fill]), value]);
}

function percent(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.min(100, Math.round(n)));
}

function drawBar(bar, v, live) {
  const p = live ? percent(v) : null;
  if (bar.shown === p) return;
  bar.shown = p;
  // A reading that is not current keeps its bar, dimmed, but gives no number.
  if (p !== null) bar.fill.style.width = p + '%';
  bar.value.textContent = p === null ? '\u2014' : p + '%';
}

export function buildLiveReadout(block) {
  card = el('div', { class: 'setting-card readout-card' }, [
    readoutBar('hp', 'HP'),
    readoutBar('resource', FURY.name),
  ]);
  bars.hp.fill.style.background = '#4caf50';
  bars.resource.fill.style.background = FURY.colour;
  shownLive = null;
  block.replaceChildren(blockHeading('Live Readout'), card);
}

export function drawLiveReadout(gs, hero) {
  if (!bars.hp || !gs) return;
  const live = readingsLive(gs);
  if (live !== shownLive) {
    shownLive = live;
    card.classList.toggle('stale', !live);
    card.title = live ? '' : 'Not live: ' + (typeof gs.hold_reason === 'string' ? gs.hold_reason : 'no picture of the game');
  }
  drawBar(bars.hp, gs.player_health_pct, live);
  drawBar(bars.resource, gs.focus, live);
  const resource = RESOURCES[hero] || FURY;
  if (bars.resource.label.textContent !== resource.name) {
    bars.resource.label.textContent = resource.name;
    bars.resource.fill.style.background = resource.colour;
  }
}
