// The main window header's hold line: why the running rotation presses nothing.
import { byId } from './dom.js';
import { holdView } from './rotation-hold.js';

let draw = null;

export function showHold(gs) {
  if (!draw) {
    const element = byId('hold-status');
    if (!element) return;
    draw = holdView(element);
  }
  draw(gs);
}
