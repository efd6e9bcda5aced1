// Every control's enabled state from one place: offline, the lock, following another
// computer's timetable, a reader who may not change the bells, and a control's own wait.
import { page } from '../page.js';
import { $ } from './dom.js';

const noticeUndo = $('notice-undo');

// The program tells a user who may not change its bells so in the state; such a user still
// moves between the tabs, days and lists, which change nothing.
export function readOnly(state) {
  return !!state && state.canChange === false;
}

function changesNothing(c) {
  return c.getAttribute('role') === 'tab' || c.classList.contains('view-control');
}

export function applyControlStates() {
  const state = page.state;
  const offline = page.online === false;
  const reader = readOnly(state);
  const locked = state ? state.locked === true : false;
  // The program refuses the timetable's edits while it follows another computer's.
  const following = !!(state && state.follow && typeof state.follow.path === 'string' && state.follow.path);
  const all = document.querySelectorAll(
    '#panel button, #panel input, #panel select, #bell-menu button, #notice button, #eula button, #import-dialog button');
  for (const c of all) {
    const off = offline ||
      (reader && !changesNothing(c)) ||
      ((locked || following) && c.classList.contains('edit-control')) ||
      c.dataset.busy === '1' ||
      c.dataset.empty === '1' ||
      (c === noticeUndo && !(state && state.undo && state.undo.available === true));
    if (c.disabled !== off) c.disabled = off;
  }
}
