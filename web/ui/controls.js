// Every control's enabled state from one place: offline, the lock, following another
// computer's timetable, and a control's own wait.
import { page } from '../page.js';
import { $ } from './dom.js';

const noticeUndo = $('notice-undo');

export function applyControlStates() {
  const state = page.state;
  const offline = page.online === false;
  const locked = state ? state.locked === true : false;
  // The program refuses the timetable's edits while it follows another computer's.
  const following = !!(state && state.follow && typeof state.follow.path === 'string' && state.follow.path);
  const all = document.querySelectorAll(
    '#panel button, #panel input, #panel select, #bell-menu button, #notice button, #eula button, #import-dialog button');
  for (const c of all) {
    const off = offline ||
      ((locked || following) && c.classList.contains('edit-control')) ||
      c.dataset.busy === '1' ||
      c.dataset.empty === '1' ||
      (c === noticeUndo && !(state && state.undo && state.undo.available === true));
    if (c.disabled !== off) c.disabled = off;
  }
}
