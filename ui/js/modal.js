// Modal dialogs: a backdrop holding one card. A click on the backdrop itself
// or Escape closes it (when the dialog allows), as does the returned close().

const open = [];

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || open.length === 0) return;
  const top = open[open.length - 1];
  if (top.escapeCloses) top.close();
});

export function openModal(card, { onClose, escapeCloses = true, backdropCloses = true, className = '' } = {}) {
  const backdrop = document.createElement('div');
  backdrop.className = ('modal-backdrop ' + className).trim();
  backdrop.append(card);
  const entry = {
    escapeCloses,
    close() {
      const i = open.indexOf(entry);
      if (i < 0) return;
      open.splice(i, 1);
      backdrop.remove();
      if (onClose) onClose();
    },
  };
  backdrop.addEventListener('mousedown', (e) => {
    if (backdropCloses && e.target === backdrop) entry.close();
  });
  document.body.append(backdrop);
  open.push(entry);
  return entry;
}
