// Waiting for the key a capsule should hold. Two kinds: a global hotkey
// capture ("...", one at a time, takes the fourth and fifth mouse buttons
// too) and a single-key capture ("Press key..."). Every capture that is
// waiting ends on the same qualifying press; Escape cancels them all.
import { vkFromKeyEvent, vkFromMouseEvent, isModifierOnly, heldModifier } from './key-codes.js';

const waiting = new Set();

const TEXT = { global: '...', single: 'Press key...' };

export function isCapturing(capsule) {
  for (const c of waiting) if (c.capsule === capsule) return true;
  return false;
}

function end(capture) {
  waiting.delete(capture);
  capture.capsule.classList.remove('capturing');
  // A capsule keeping the focus would take the next Space or Enter as a click.
  capture.capsule.blur();
}

function cancel(capture) {
  end(capture);
  capture.restore();
}

// `onKey(code, modifier)` gets the key; `restore()` redraws the capsule when
// the capture is cancelled.
export function startCapture(capsule, kind, onKey, restore) {
  for (const c of [...waiting]) {
    if (c.capsule === capsule || (kind === 'global' && c.kind === 'global')) cancel(c);
  }
  const capture = { capsule, kind, onKey, restore };
  waiting.add(capture);
  capsule.classList.add('capturing');
  capsule.textContent = TEXT[kind];
}

function finish(e, code, modifier, kinds) {
  const taken = [...waiting].filter((c) => kinds.includes(c.kind));
  if (!taken.length) return;
  e.preventDefault();
  e.stopPropagation();
  for (const c of taken) {
    end(c);
    c.onKey(code, modifier);
  }
}

// Captured first, so no other handler sees a key that was taken. Escape is
// left to go on: it also closes an open picker.
window.addEventListener('keydown', (e) => {
  if (!waiting.size || e.repeat || isModifierOnly(e)) return;
  if (e.key === 'Escape' || e.code === 'Escape') {
    e.preventDefault();
    for (const c of [...waiting]) cancel(c);
    return;
  }
  const code = vkFromKeyEvent(e);
  if (code) finish(e, code, heldModifier(e), ['global', 'single']);
}, true);

window.addEventListener('mousedown', (e) => {
  const code = vkFromMouseEvent(e);
  if (code) finish(e, code, 0, ['global']);
}, true);

// The side buttons' default (history back and forward) must not leave the page.
for (const type of ['mouseup', 'auxclick']) {
  window.addEventListener(type, (e) => {
    if (vkFromMouseEvent(e)) e.preventDefault();
  }, true);
}
