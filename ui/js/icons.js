// Ability and hero pictures. Paths below "game-data/" come through
// get_icon_data as data URLs, one request per path shared by every element.
import { invoke } from './bridge.js';
import { state } from './state.js';
import { localFileUrl } from './file-url.js';

const cache = new Map();

function normalise(path) {
  return String(path || '').replace(/\\/g, '/');
}

export function iconData(path) {
  const key = normalise(path);
  if (!cache.has(key)) {
    const request = invoke('get_icon_data', { path: key }).then((r) => (typeof r === 'string' ? r : r && r.data));
    request.catch(() => cache.delete(key));
    cache.set(key, request);
  }
  return cache.get(key);
}

function fileUrl(path) {
  const p = normalise(path);
  const absolute = p.startsWith('/') || /^[A-Za-z]:\//.test(p);
  const full = absolute || !state.resourceDir ? p : normalise(state.resourceDir).replace(/\/$/, '') + '/' + p;
  return localFileUrl(full);
}

// Shows `path` as the background of `element`: the card colour first, the
// picture once it arrives, unless the element has meanwhile been given another.
export function showIcon(element, path) {
  const key = normalise(path);
  element.dataset.iconPath = key;
  element.style.backgroundColor = 'var(--card)';
  element.style.backgroundImage = '';
  if (!key) return;
  if (!key.startsWith('game-data/')) {
    element.style.backgroundImage = 'url("' + fileUrl(key) + '")';
    return;
  }
  iconData(key).then((url) => {
    if (url && element.dataset.iconPath === key) element.style.backgroundImage = 'url("' + url + '")';
  }, (e) => console.error('[get_icon_data]', key, e));
}
