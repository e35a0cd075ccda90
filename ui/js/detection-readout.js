// The Live Readout block: the player's health and resource as the capture
// reads them, fed by the game-state poll.
import { el } from './dom.js';
import { blockHeading } from './setting-card.js';

// Elarion spends Focus and Meiko Energy; this readout calls every other hero's resource Fury.
const RESOURCES = {
  Elarion: { name: 'Focus', colour: 'var(--focus)' },
  Meiko: { name: 'Energy', colour: 'var(--energy)' },
};
const FURY = { name: 'Fury', colour: 'var(--fury)' };

const bars = {};

function readoutBar(key, name) {
  const label = el('span', { class: 'readout-label', text: name });
  const fill = el('div', { class: 'readout-fill' });
  const value = el('span', { class: 'readout-value', text: '0%' });
  bars[key] = { label, fill, value, shown: null };
  return el('div', { class: 'readout-row', id: 'readout-' + key }, [
    label, el('div', { class: 'readout-track' }, [fill]), value]);
}

function percent(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.min(100, Math.round(n)));
}

function drawBar(bar, v) {
  const p = percent(v);
  if (bar.shown === p) return;
  bar.shown = p;
  bar.fill.style.width = p + '%';
  bar.value.textContent = p + '%';
}

export function buildLiveReadout(block) {
  const card = el('div', { class: 'setting-card readout-card' }, [
    readoutBar('hp', 'HP'),
    readoutBar('resource', FURY.name),
  ]);
  bars.hp.fill.style.background = '#4caf50';
  bars.resource.fill.style.background = FURY.colour;
  block.replaceChildren(blockHeading('Live Readout'), card);
}

export function drawLiveReadout(gs, hero) {
  if (!bars.hp || !gs) return;
  drawBar(bars.hp, gs.player_health_pct);
  drawBar(bars.resource, gs.focus);
  const resource = RESOURCES[hero] || FURY;
  if (bars.resource.label.textContent !== resource.name) {
    bars.resource.label.textContent = resource.name;
    bars.resource.fill.style.background = resource.colour;
  }
}
