// The update dialog: offered at start-up, downloads with a progress bar, restarts.
// A download that fails says why and offers Retry and Close.
import { invoke, invokeLogged } from './bridge.js';
import { el } from './dom.js';
import { openModal } from './modal.js';

const POLL_MS = 300;

export function openUpdateDialog(version) {
  const text = el('p', { class: 'modal-text', id: 'update-text', text: 'Version ' + version + ' available.' });
  const fill = el('div', { class: 'progress-fill' });
  const percent = el('div', { class: 'progress-text', text: '0%' });
  const progress = el('div', { class: 'update-progress', hidden: true }, [el('div', { class: 'progress' }, [fill]), percent]);
  const failure = el('div', { class: 'update-failure', hidden: true, role: 'alert' });
  const closeButton = el('button', { type: 'button', class: 'btn', text: 'Close' });
  const updateButton = el('button', { type: 'button', class: 'btn btn-primary', text: 'Update Now' });
  const buttons = el('div', { class: 'modal-actions' }, [closeButton, updateButton]);
  const restartButton = el('button', { type: 'button', class: 'btn btn-success', text: 'Restart Now' });
  const complete = el('div', { class: 'update-complete', hidden: true }, [
    el('div', { class: 'update-complete-title', text: 'Update Complete' }),
    restartButton,
  ]);
  const card = el('div', { class: 'modal-card update-dialog', role: 'dialog', 'aria-label': 'Update Available' }, [
    el('h2', { class: 'modal-title', text: 'Update Available' }), text, progress, failure, buttons, complete,
  ]);
  const dialog = openModal(card, { backdropCloses: false, className: 'update-backdrop' });

  // Each poll waits for the previous answer, so none is left in flight once done.
  let polling = false;
  let timer = null;
  const stopPolling = () => {
    polling = false;
    clearTimeout(timer);
  };
  const show = (value) => {
    const n = Math.max(0, Math.min(100, Math.round(Number(value) || 0)));
    fill.style.width = n + '%';
    percent.textContent = n + '%';
  };
  // Back to the buttons, with the reason above them; the dialog can be left again.
  const showFailure = (headline, reason) => {
    stopPolling();
    show(0);
    progress.hidden = true;
    failure.replaceChildren(el('div', { class: 'update-failure-title', text: headline }),
      el('div', { class: 'update-failure-reason', text: sentence(reason) }));
    failure.hidden = false;
    updateButton.textContent = 'Retry';
    buttons.hidden = false;
    dialog.escapeCloses = true;
  };
  const poll = async () => {
    let p;
    try {
      p = await invoke('get_update_progress');
    } catch (e) {
      if (polling) showFailure('The download could not be followed.', reasonOf(e));
      return;
    }
    if (!polling) return;
    if (p && typeof p.error === 'string' && p.error !== '') {
      showFailure('The update failed; nothing was installed.', p.error);
      return;
    }
    if (p) show(p.progress);
    if (p && (p.done === true || Number(p.progress) >= 100)) {
      stopPolling();
      progress.hidden = true;
      complete.hidden = false;
      return;
    }
    timer = setTimeout(poll, POLL_MS);
  };

  closeButton.addEventListener('click', () => dialog.close());
  updateButton.addEventListener('click', async () => {
    buttons.hidden = true;
    failure.hidden = true;
    show(0);
    progress.hidden = false;
    dialog.escapeCloses = false;
    polling = true;
    timer = setTimeout(poll, POLL_MS);
    try {
      await invoke('apply_updates');
    } catch (e) {
      showFailure('The download could not start.', reasonOf(e));
    }
  });
  restartButton.addEventListener('click', () => invokeLogged('restart_app'));
  return dialog;
}

// The back end's reason as a sentence: capital first letter, final full stop.
function sentence(text) {
  const t = String(text ?? '').trim() || 'no reason was given';
  const first = t.charAt(0).toUpperCase() + t.slice(1);
  return /[.!?]$/.test(first) ? first : first + '.';
}

function reasonOf(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e ?? '');
}

let checked = false;

// Once per page life; the answer opens the dialog whenever it comes.
export function checkForUpdates() {
  if (checked) return;
  checked = true;
  invoke('check_updates').then((r) => {
    if (r && r.update_available === true) openUpdateDialog(String(r.new_version ?? ''));
  }, () => {});
}
