// The hero shown in the sidebar footer.
import { state, heroIconPath } from './state.js';
import { byId } from './dom.js';
import { showIcon } from './icons.js';

export function showHero() {
  byId('hero-name').textContent = state.hero;
  const avatar = byId('hero-avatar');
  showIcon(avatar, heroIconPath(state.hero));
  avatar.title = state.hero + ' — Change Hero';
}
