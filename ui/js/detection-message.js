// The box in the middle of the window that tells the user to draw on the game
// while a calibration runs. Clicks go through it.
import { el } from './dom.js';

let box = null;

function ensureBox() {
  if (!box) {
    box = el('div', { id: 'calibration-message', class: 'calibration-message', role: 'status', hidden: true });
    document.body.append(box);
  }
  return box;
}

export function showCalibrationMessage(lines) {
  const b = ensureBox();
  b.replaceChildren(...lines.map((text, i) => el('div', { class: i === 0 ? 'calibration-message-title' : 'calibration-message-hint', text })));
  b.hidden = false;
}

export function hideCalibrationMessage() {
  if (box) box.hidden = true;
}
