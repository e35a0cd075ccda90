// The small menu behind a rule's plus button.
import { el } from './dom.js';

let open = null;

export function closePlusMenu() {
  if (!open) return;
  const { menu, onPress } = open;
  open = null;
  document.removeEventListener('mousedown', onPress, true);
  menu.remove();
}

// `items` is a list of [text, action].
export function openPlusMenu(anchor, items) {
  closePlusMenu();
  const menu = el('div', { class: 'plus-menu' });
  for (const [text, action] of items) {
    const item = el('button', { type: 'button', class: 'plus-menu-item', text });
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closePlusMenu();
      action();
    });
    menu.append(item);
  }
  document.body.append(menu);
  const box = anchor.getBoundingClientRect();
  menu.style.left = box.left + 'px';
  const below = box.bottom + 4;
  menu.style.top = (below + menu.offsetHeight > window.innerHeight ? box.top - menu.offsetHeight - 4 : below) + 'px';
  const onPress = (e) => {
    if (!menu.contains(e.target)) closePlusMenu();
  };
  document.addEventListener('mousedown', onPress, true);
  open = { menu, onPress };
}
