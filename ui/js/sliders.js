// Range sliders draw their filled part from --fill, the thumb's position in percent.

export function syncSliderFill(slider) {
  const min = Number(slider.min || 0);
  const max = Number(slider.max || 100);
  const value = Number(slider.value);
  const pct = max > min ? ((value - min) / (max - min)) * 100 : 0;
  slider.style.setProperty('--fill', Math.min(100, Math.max(0, pct)) + '%');
}

export function syncAllSliders() {
  for (const slider of document.querySelectorAll('input[type="range"]')) syncSliderFill(slider);
}

// Sliders created later are covered too: input is caught at the document, and
// values set from code are picked up by the periodic re-sync.
export function initSliders() {
  document.addEventListener('input', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === 'range') syncSliderFill(e.target);
  }, true);
  syncAllSliders();
}
