// The numbered lists of the Cooldowns and Burst pages: one row per entry with
// its position, its text and the row's buttons.
import { el } from './dom.js';

// `buttons` are [text, title, onClick(index)]; a button whose move has no
// neighbour is disabled.
export function drawOrderedList(list, entries, text, buttons) {
  list.replaceChildren();
  entries.forEach((entry, i) => {
    const row = el('div', { class: 'ordered-row' }, [
      el('span', { class: 'ordered-pos', text: (i + 1) + '.' }),
      el('span', { class: 'ordered-text', text: text(entry) }),
    ]);
    for (const [label, title, onClick, edge] of buttons) {
      const disabled = (edge === 'first' && i === 0) || (edge === 'last' && i === entries.length - 1);
      row.append(el('button', {
        type: 'button', class: 'row-btn', text: label, title, 'aria-label': title, disabled,
        onclick: () => onClick(i),
      }));
    }
    list.append(row);
  });
}
