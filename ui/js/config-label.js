// The name of the configuration the rule list came from, under its heading.
import { byId } from './dom.js';

export function showConfigLabel(label) {
  const heading = byId('config-label');
  const caption = byId('config-loaded-label');
  if (heading) heading.textContent = 'Rotation Priority List';
  if (caption) caption.textContent = 'Config: ' + label;
}
