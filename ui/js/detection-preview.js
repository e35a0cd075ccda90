// View and View All: the picture preview_detection_zones draws, over the whole
// window until clicked. A rejected preview shows nothing.
import { invoke } from './bridge.js';
import { el } from './dom.js';
import { localFileUrl, withQuery } from './file-url.js';

let overlay = null;

function closePreview() {
  if (overlay) overlay.remove();
  overlay = null;
}

export async function showPreview(element) {
  let path;
  try {
    path = await invoke('preview_detection_zones', { element });
  } catch (e) {
    console.error('[preview_detection_zones]', e);
    return;
  }
  if (typeof path !== 'string' || !path) return;
  closePreview();
  // The time makes the page fetch the new picture rather than a cached one of the same name.
  const src = withQuery(localFileUrl(path), 't', String(Date.now()));
  overlay = el('div', { id: 'preview-overlay', class: 'preview-overlay', onclick: closePreview }, [
    el('div', { class: 'preview-title', text: 'Preview: ' + element }),
    el('img', { class: 'preview-image', src, alt: '', draggable: 'false' }),
  ]);
  document.body.append(overlay);
}
