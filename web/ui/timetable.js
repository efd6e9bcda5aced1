// A timetable's column, shared by the seven days and the named profiles: its bells, the form
// that adds times, and each bell's own menu (its sound, deleting it).
import { page } from '../page.js';
import { PICK_FILE_TIMEOUT_MS } from '../api.js';
import { text, namesOf, bellTag } from '../lib/format.js';
import { parseTimes, pastedList, LABEL_MAX_CHARS } from '../lib/parse.js';
import { $, make, setChecked, setText } from './dom.js';
import { showError, hideError } from './feedback.js';
import { applyControlStates } from './controls.js';
import { t, tn } from '../lib/texts.js';

const ui = {
  bellMenu: $('bell-menu'),
  bellMenuTitle: $('bell-menu-title'),
  bellMenuSound: $('bell-menu-sound'),
  bellMenuLabel: $('bell-menu-label'),
  bellMenuPick: $('bell-menu-pick'),
  bellMenuClear: $('bell-menu-clear'),
  bellMenuDelete: $('bell-menu-delete'),
};

let api = null;

export function makeTimetable(kind, key, label) {
  const col = { kind, key, label, names: namesOf(kind, label) };
  col.where = () => (kind === 'day' ? { day: key } : { profile: key });

  const list = make('ul', 'times');
  const empty = make('p', 'empty-note', t('page.no_times'));
  const form = make('form', 'add-time');
  const input = make('input', 'time-input edit-control');
  input.type = 'text';
  input.inputMode = 'numeric';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.dir = 'ltr';
  input.placeholder = '08:00';
  input.maxLength = 600;
  const add = make('button', 'btn btn-small edit-control', t('page.add'));
  add.type = 'submit';
  form.append(input, add);

  const error = make('p', 'error');
  error.id = kind + '-' + key + '-error';
  error.setAttribute('role', 'alert');
  input.setAttribute('aria-describedby', error.id);

  input.addEventListener('paste', (ev) => {
    const list = pastedList(ev.clipboardData ? ev.clipboardData.getData('text') : '');
    if (list === null) return;
    ev.preventDefault();
    input.setRangeText(list, input.selectionStart, input.selectionEnd, 'end');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  input.addEventListener('input', () => {
    if (error.classList.contains('sticky')) hideError(error);
  });

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const parsed = parseTimes(input.value);
    if (parsed.error) {
      showError(error, parsed.error, true);
      input.focus();
      return;
    }
    // A pasted timetable goes in one request, its labels with it, so it is one step to undo.
    const body = parsed.times.length === 1 && !parsed.labels
      ? Object.assign({ op: 'add_time', time: parsed.times[0] }, col.where())
      : Object.assign({ op: 'add_times', times: parsed.times.join(' ') }, col.where(),
        parsed.labels ? { labels: parsed.labels } : {});
    const reply = await api.act(body, error, { sticky: true });
    if (reply && reply.ok === true) {
      // The lines that gave no time stay in the field, named in one notice, to be put right.
      const skipped = parsed.skipped || [];
      input.value = skipped.join('; ');
      if (skipped.length) {
        const lines = skipped.map((line) => t('page_week.line_quoted', { line })).join(', ');
        showError(error, tn('page_week.lines_skipped', skipped.length, { lines }), true);
      }
    }
    if (!input.disabled) input.focus();
  });

  list.addEventListener('keydown', (ev) => bellKey(col, ev));
  // One Tab stop for the whole list: the control last used in it, or the first bell's menu button.
  list.addEventListener('focusin', (ev) => {
    const li = ev.target.closest('.time-item');
    if (!li) return;
    setStop(col, ev.target === li._label ? li._more : ev.target);
  });

  Object.assign(col, { list, empty, form, input, add, error });
  nameTimetable(col, label);
  return col;
}

// ---- the keyboard inside a timetable: one Tab stop, arrows between the bells ----

function setStop(col, control) {
  for (const c of col.list.querySelectorAll('[tabindex="0"]')) if (c !== control) c.tabIndex = -1;
  control.tabIndex = 0;
}

// After a render: the stop stays where it was while its bell is there, else the first bell's.
function keepStop(col) {
  if (col.list.querySelector('[tabindex="0"]')) return;
  const first = col.list.firstElementChild;
  if (first) first._more.tabIndex = 0;
}

// Up and Down go from bell to bell keeping the kind of control, Home and End to the ends; the
// arrows along the line go between the bell's switch, its menu button and its label; Enter on the
// switch, the menu key or Shift+F10 open the bell's menu. A label being typed keeps its keys.
function bellKey(col, ev) {
  const li = ev.target.closest('.time-item');
  if (!li || ev.target === li._label || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const items = Array.from(col.list.children);
  const kind = ev.target === li._toggle ? '_toggle' : '_more';
  const rtl = getComputedStyle(li).direction === 'rtl';
  let target = null;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    const other = items[items.indexOf(li) + (ev.key === 'ArrowDown' ? 1 : -1)];
    if (other) target = other[kind];
  } else if (ev.key === 'Home' || ev.key === 'End') {
    target = items[ev.key === 'Home' ? 0 : items.length - 1][kind];
  } else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') {
    const along = [li._toggle, li._more, li._label].filter((c) => !c.disabled);
    const forward = (ev.key === 'ArrowLeft') === rtl;
    const i = along.indexOf(ev.target);
    target = along[Math.min(along.length - 1, Math.max(0, i + (forward ? 1 : -1)))];
  } else if (ev.key === 'ContextMenu' || (ev.key === 'F10' && ev.shiftKey) ||
    (ev.key === 'Enter' && ev.target === li._toggle)) {
    ev.preventDefault();
    openBellMenu(col, li);
    return;
  }
  if (!target) return;
  ev.preventDefault();
  if (target !== ev.target && !target.disabled) target.focus();
}

// Names every control of a column; called again when a profile is renamed.
export function nameTimetable(col, label) {
  col.label = label;
  col.names = namesOf(col.kind, label);
  col.list.setAttribute('aria-label', t('page.times_of', { title: col.names.title }));
  col.input.setAttribute('aria-label', t('page.new_time_to', { to: col.names.to }));
  col.add.setAttribute('aria-label', t('page.add_to', { to: col.names.to }));
  for (const li of col.list.children) nameTimeItem(col, li);
}

export function renderTimes(col, times, nextTime, outcomes) {
  const existing = new Map();
  for (const li of col.list.children) existing.set(li.dataset.time, li);
  const used = new Set();
  let index = 0;
  for (const entry of times) {
    if (!entry || typeof entry.time !== 'string' || used.has(entry.time)) continue;
    used.add(entry.time);
    let li = existing.get(entry.time);
    if (!li) li = makeTimeItem(col, entry.time);
    const on = entry.enabled === true;
    setChecked(li._toggle, on);
    li.classList.toggle('off', !on);
    const isNext = entry.time === nextTime;
    li.classList.toggle('next', isNext);
    const tag = bellTag(outcomes ? outcomes.get(entry.time) : undefined, on, isNext);
    li.dataset.outcome = tag.outcome;
    setText(li._tag, tag.text);
    li._tag.hidden = tag.hidden;
    li._entry = entry;
    if (document.activeElement !== li._label && !li._labelDirty) li._label.value = text(entry.label);
    li._label.title = text(entry.label);
    const sound = text(entry.soundName);
    setText(li._sound, sound ? '♪ ' + sound : '');
    li._sound.title = sound;
    li._sound.hidden = !sound;
    li.classList.toggle('has-sound', !!sound);
    const at = col.list.children[index];
    if (at !== li) col.list.insertBefore(li, at || null);
    index++;
  }
  let lostFocus = false;
  for (const [t, li] of existing) {
    if (used.has(t)) continue;
    if (li.contains(document.activeElement) || menuFor === li) lostFocus = true;
    li.remove();
  }
  if (lostFocus) {
    const next = col.list.querySelector('.bell-more:not(:disabled)');
    (next || col.input).focus();
  }
  keepStop(col);
  col.empty.hidden = col.list.children.length > 0;
}

function makeTimeItem(col, time) {
  const li = make('li', 'time-item');
  li.dataset.time = time;
  const row = make('div', 'time-row');
  const label = make('label', 'time-toggle');
  const toggle = make('input', 'time-switch');
  toggle.type = 'checkbox';
  toggle.tabIndex = -1;
  toggle.setAttribute('role', 'switch');
  const shown = make('span', 'time-text', time);
  shown.dir = 'ltr';
  label.append(toggle, shown);
  toggle.addEventListener('change', () => {
    api.act(Object.assign({ op: 'toggle_time', time, enabled: toggle.checked }, col.where()), col.error);
  });
  const more = make('button', 'bell-more');
  more.type = 'button';
  more.tabIndex = -1;
  more.setAttribute('aria-haspopup', 'dialog');
  more.setAttribute('aria-expanded', 'false');
  const dots = make('span', '', '⋯');
  dots.setAttribute('aria-hidden', 'true');
  more.append(dots);
  more.addEventListener('click', () => openBellMenu(col, li));

  const tag = make('span', 'bell-tag');
  tag.hidden = true;

  // The label is edited where it is shown; Enter or leaving the field saves it.
  const labelInput = make('input', 'bell-label edit-control');
  labelInput.type = 'text';
  labelInput.tabIndex = -1;
  labelInput.maxLength = LABEL_MAX_CHARS;
  labelInput.autocomplete = 'off';
  labelInput.placeholder = t('page.label_placeholder');
  labelInput.addEventListener('input', () => { li._labelDirty = true; });
  labelInput.addEventListener('keydown', (ev) => {
    // Done with the label, the focus goes back to the bell rather than to nowhere.
    if (ev.key === 'Enter') {
      ev.preventDefault();
      more.focus();
      if (document.activeElement === labelInput) labelInput.blur();
    } else if (ev.key === 'Escape') {
      li._labelDirty = false;
      labelInput.value = li._entry ? text(li._entry.label) : '';
      more.focus();
      if (document.activeElement === labelInput) labelInput.blur();
    }
  });
  labelInput.addEventListener('change', async () => {
    if (!li._labelDirty) return;
    const value = labelInput.value.trim();
    await api.act(Object.assign({ op: 'set_label', time, label: value }, col.where()), col.error);
    li._labelDirty = false;
    if (document.activeElement !== labelInput && li._entry) labelInput.value = text(li._entry.label);
  });

  const sound = make('span', 'bell-sound');
  sound.hidden = true;
  const line = make('div', 'time-line');
  line.append(tag, labelInput);
  row.append(label, more);

  li._toggle = toggle;
  li._more = more;
  li._label = labelInput;
  li._sound = sound;
  li._tag = tag;
  li.append(row, line, sound);
  nameTimeItem(col, li);
  return li;
}

function nameTimeItem(col, li) {
  const time = li.dataset.time;
  const where = { time, in: col.names.in };
  li._toggle.setAttribute('aria-label', t('page.bell_switch_for', where));
  li._more.setAttribute('aria-label', t('page.bell_options_for', where));
  li._label.setAttribute('aria-label', t('page.bell_label_for', where));
}

// ---- the bell's own menu: its sound and deleting it ----

let menuCol = null;
let menuFor = null;

function openBellMenu(col, li) {
  if (page.online === false) return;
  menuCol = col;
  menuFor = li;
  refreshBellMenu();
  li._more.setAttribute('aria-expanded', 'true');
  ui.bellMenu.showPopover();
  placeBellMenu();
  applyControlStates();
  const first = ui.bellMenu.querySelector('.menu-item:not(:disabled):not([hidden])');
  (first || ui.bellMenu).focus();
}

function placeBellMenu() {
  if (!menuFor) return;
  const r = menuFor._more.getBoundingClientRect();
  const m = ui.bellMenu.getBoundingClientRect();
  // Under the button, its right edge on the button's right edge, kept inside the window.
  let left = Math.min(r.right - m.width, window.innerWidth - m.width - 8);
  left = Math.max(8, left);
  let top = r.bottom + 4;
  if (top + m.height > window.innerHeight - 8) top = Math.max(8, r.top - m.height - 4);
  ui.bellMenu.style.left = left + 'px';
  ui.bellMenu.style.top = top + 'px';
}

export function refreshBellMenu() {
  if (!menuFor) return;
  if (!menuFor.isConnected) {
    closeBellMenu(false);
    return;
  }
  const time = menuFor.dataset.time;
  const entry = menuFor._entry || {};
  ui.bellMenuTitle.textContent = time + ' · ' + menuCol.names.title + (entry.label ? ' · ' + entry.label : '');
  const sound = text(entry.soundName);
  ui.bellMenuSound.textContent = sound ? t('page.bell_sound', { sound }) : t('page.bell_sound_general');
  ui.bellMenuClear.hidden = !sound;
  ui.bellMenuLabel.setAttribute('aria-label', t('page.bell_label_for', { time, in: menuCol.names.in }));
  ui.bellMenuPick.setAttribute('aria-label', t('page.pick_bell_sound_for', { time, in: menuCol.names.in }));
  ui.bellMenuClear.setAttribute('aria-label', t('page.clear_bell_sound_for', { time, in: menuCol.names.in }));
  ui.bellMenuDelete.setAttribute('aria-label', t('page.delete_bell_for', { time, from: menuCol.names.from }));
}

export function closeBellMenu(giveFocusBack) {
  const li = menuFor;
  menuFor = null;
  menuCol = null;
  if (ui.bellMenu.matches(':popover-open')) ui.bellMenu.hidePopover();
  if (li) {
    li._more.setAttribute('aria-expanded', 'false');
    if (giveFocusBack && li.isConnected) li._more.focus();
  }
}

export function initTimetables(link) {
  api = link;

  ui.bellMenu.addEventListener('toggle', (ev) => {
    if (ev.newState === 'closed' && menuFor) {
      const li = menuFor;
      menuFor = null;
      menuCol = null;
      li._more.setAttribute('aria-expanded', 'false');
      if (li.isConnected && (document.activeElement === document.body || ui.bellMenu.contains(document.activeElement))) {
        li._more.focus();
      }
    }
  });

  ui.bellMenuDelete.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    const time = li.dataset.time;
    // The neighbour gets the focus, so a second Enter cannot delete another bell.
    const neighbour = li.nextElementSibling || li.previousElementSibling;
    closeBellMenu(false);
    li._more.focus();
    const reply = await api.act(Object.assign({ op: 'remove_time', time }, col.where()), col.error);
    if (reply && reply.ok === true) {
      const target = neighbour && neighbour.isConnected ? neighbour._more : col.input;
      if (target && !target.disabled) target.focus();
    } else if (li.isConnected) {
      li._more.focus();
    }
  });

  ui.bellMenuPick.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    closeBellMenu(false);
    li._more.dataset.busy = '1';
    li.setAttribute('aria-busy', 'true');
    applyControlStates();
    try {
      await api.act(Object.assign({ op: 'pick_bell_sound', time: li.dataset.time }, col.where()), col.error,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      delete li._more.dataset.busy;
      li.removeAttribute('aria-busy');
      applyControlStates();
      if (li.isConnected && !li._more.disabled) li._more.focus();
    }
  });

  // The label is edited in its field beside the time; the menu only leads there.
  ui.bellMenuLabel.addEventListener('click', () => {
    const li = menuFor;
    if (!li) return;
    closeBellMenu(false);
    if (li.isConnected && !li._label.disabled) {
      li._label.focus();
      li._label.select();
    }
  });

  ui.bellMenuClear.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    closeBellMenu(true);
    await api.act(Object.assign({ op: 'clear_bell_sound', time: li.dataset.time }, col.where()), col.error);
  });

  window.addEventListener('resize', placeBellMenu);
  document.addEventListener('scroll', placeBellMenu, true);
}
