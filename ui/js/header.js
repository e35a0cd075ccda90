// The header: window buttons, and the strip itself as the window's drag area.
import { invokeLogged } from './bridge.js';
import { byId } from './dom.js';
import { settleUnsavedEdits } from './unsaved-prompt.js';

async function saveThen(command) {
  await invokeLogged('save_window_state');
  await invokeLogged(command);
}

export function initHeader() {
  byId('btn-minimize').addEventListener('click', () => saveThen('minimize_main_window'));
  // Closing ends the program: rule edits not yet saved are asked about first.
  byId('btn-close').addEventListener('click', async () => {
    if (!(await settleUnsavedEdits('closing Quillon'))) return;
    saveThen('close_main_window');
  });
  byId('header').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    invokeLogged('start_main_drag');
  });
}
