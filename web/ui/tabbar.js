// The tabs; at wide windows the week stays beside whichever other part is chosen.
import { $ } from './dom.js';
import { closeBellMenu } from './timetable.js';

// From this width on the week and a second part of the panel are shown side by side.
const WIDE = window.matchMedia('(min-width: 1600px)');

const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
// The tab the user chose. A wide window shows the week anyway and the week's tab is gone from
// its bar, so it shows the other part last chosen beside it; the choice itself stays, and a
// window made narrow again shows what was chosen, the week included.
let activeTab = 'tab-week';
let besideWeek = 'tab-special';

export function applyTabs() {
  const wide = WIDE.matches;
  const shown = wide && activeTab === 'tab-week' ? besideWeek : activeTab;
  for (const tab of tabs) {
    const selected = tab.id === shown;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    const pane = $(tab.getAttribute('aria-controls'));
    const isWeek = tab.id === 'tab-week';
    tab.hidden = wide && isWeek;
    pane.hidden = !(selected || (wide && isWeek));
  }
  document.body.classList.toggle('is-wide', wide);
}

function selectTab(id, focus) {
  activeTab = id;
  if (id !== 'tab-week') besideWeek = id;
  applyTabs();
  closeBellMenu(false);
  if (focus) $(id).focus();
}

export function initTabs() {
  for (const tab of tabs) {
    tab.addEventListener('click', () => selectTab(tab.id, false));
    tab.addEventListener('keydown', (ev) => {
      const shown = tabs.filter((t) => !t.hidden);
      const i = shown.indexOf(tab);
      let next = null;
      // Right to left: the next tab is to the left.
      if (ev.key === 'ArrowLeft') next = shown[(i + 1) % shown.length];
      else if (ev.key === 'ArrowRight') next = shown[(i - 1 + shown.length) % shown.length];
      else if (ev.key === 'Home') next = shown[0];
      else if (ev.key === 'End') next = shown[shown.length - 1];
      if (next) {
        ev.preventDefault();
        selectTab(next.id, true);
      }
    });
  }
  WIDE.addEventListener('change', applyTabs);
}
