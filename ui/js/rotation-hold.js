// Why the rotation is not pressing right now, as the back end says it: shown
// only while the rotation is on, since a stopped rotation holds nothing.

// The text to show, or null.
export function holdText(gs) {
  if (!gs || typeof gs !== 'object' || gs.input_enabled !== true) return null;
  return typeof gs.hold_reason === 'string' && gs.hold_reason ? gs.hold_reason : null;
}

// Whether the bars show the game as it is now; a page that did not say counts as live.
export function readingsLive(gs) {
  return !gs || gs.readings_live !== false;
}

// Keeps one element showing the hold: its text and visibility change only when the hold does.
// The element starts hidden, as the page's markup has it.
export function holdView(element) {
  let shown = null;
  return (gs) => {
    const text = holdText(gs);
    if (text === shown) return false;
    shown = text;
    element.textContent = text || '';
    element.hidden = text === null;
    return true;
  };
}
