// Telling the outcome where the edit was made: an error element, its quiet companion that says
// "נשמר" or what the program changed, and the notice after an edit that can be taken back.
import { $, make } from './dom.js';
import { applyControlStates } from './controls.js';
import { t } from '../lib/texts.js';

const ERROR_SHOW_MS = 12000;
const SAVED_SHOW_MS = 2500;
const CHANGED_SHOW_MS = 8000;
const NOTICE_SHOW_MS = 15000;

const ui = {
  status: $('status'),
  notice: $('notice'),
  noticeText: $('notice-text'),
  noticeUndo: $('notice-undo'),
  noticeClose: $('notice-close'),
};

export function savedOf(spot) {
  if (!spot) return null;
  if (!spot._saved) {
    const s = make('span', 'saved');
    s.setAttribute('role', 'status');
    spot.after(s);
    spot._saved = s;
  }
  return spot._saved;
}

export function showSaved(spot, changed) {
  const s = savedOf(spot);
  if (!s) return;
  s.textContent = changed || t('page.saved');
  s.classList.toggle('changed', !!changed);
  s.classList.add('shown');
  clearTimeout(s._timer);
  s._timer = setTimeout(() => {
    s.classList.remove('shown');
    s.textContent = '';
  }, changed ? CHANGED_SHOW_MS : SAVED_SHOW_MS);
}

// A sticky error stays until the field it is about changes.
export function showError(errorEl, text, sticky) {
  if (!errorEl) return;
  const s = errorEl._saved;
  if (s) {
    s.classList.remove('shown');
    s.textContent = '';
  }
  errorEl.textContent = text;
  errorEl.classList.add('shown');
  errorEl.classList.toggle('sticky', !!sticky);
  clearTimeout(errorEl._hideTimer);
  if (!sticky) errorEl._hideTimer = setTimeout(() => hideError(errorEl), ERROR_SHOW_MS);
}

export function hideError(errorEl) {
  clearTimeout(errorEl._hideTimer);
  errorEl.textContent = '';
  errorEl.classList.remove('shown', 'sticky');
}

export function clearErrors(keep) {
  for (const e of document.querySelectorAll('.error.shown:not(.sticky)')) {
    if (e !== keep) hideError(e);
  }
}

// ---- the notice after an edit that can be taken back ----

let noticeTimer = null;

// `op` is the edit told of: a restore's way back names itself, as it takes back every setting.
export function showNotice(message, undoable, op) {
  const restore = op === 'import';
  ui.noticeText.textContent = message;
  ui.noticeUndo.hidden = !undoable;
  ui.noticeUndo.textContent = t(restore ? 'page_office.undo_restore' : 'page.notice_undo');
  ui.noticeUndo.setAttribute('aria-label',
    t(restore ? 'page_office.undo_restore_for' : 'page.notice_undo_for', { text: message }));
  ui.noticeClose.hidden = false;
  ui.notice.classList.add('shown');
  applyControlStates();
  restartNoticeTimer();
}

function restartNoticeTimer() {
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    // Not while the pointer or the focus is on it: the user is about to use it.
    if (ui.notice.matches(':hover') || ui.notice.contains(document.activeElement)) restartNoticeTimer();
    else hideNotice();
  }, NOTICE_SHOW_MS);
}

export function hideNotice() {
  clearTimeout(noticeTimer);
  const hadFocus = ui.notice.contains(document.activeElement);
  ui.notice.classList.remove('shown');
  ui.noticeText.textContent = '';
  ui.noticeUndo.hidden = true;
  ui.noticeClose.hidden = true;
  if (hadFocus) ui.status.focus();
}
