// The sidebar's navigation: which page shows and the header title.
import { byId } from './dom.js';

export const PAGE_TITLES = ['Home', 'Rotation', 'Cooldowns', 'Burst', 'Detection', 'Calibration', 'Settings'];
export const SEARCH_PAGE = 'search';

let current = 0;
const beforeNavigate = [];

export function currentPage() {
  return current;
}

// `page` is 0..6 or SEARCH_PAGE.
export function showPage(page) {
  const id = page === SEARCH_PAGE ? 'page-search' : 'page-' + page;
  if (!byId(id)) return;
  current = page;
  for (const section of document.querySelectorAll('#pages > .page')) {
    section.classList.toggle('active', section.id === id);
  }
  for (const button of document.querySelectorAll('.nav-btn[data-page]')) {
    button.classList.toggle('active', Number(button.dataset.page) === page);
  }
  byId('page-title').textContent = page === SEARCH_PAGE ? 'Search' : PAGE_TITLES[page];
  byId('pages').scrollTop = 0;
}

// Runs before a navigation button switches pages (the search gives its blocks back).
export function onNavigate(fn) {
  beforeNavigate.push(fn);
}

export function initNav() {
  for (const button of document.querySelectorAll('.nav-btn[data-page]')) {
    button.addEventListener('click', () => {
      for (const fn of beforeNavigate) fn();
      showPage(Number(button.dataset.page));
    });
  }
}
