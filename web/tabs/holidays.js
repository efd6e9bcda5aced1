// The days off tab: the holidays from the online list or worked out here, the school's own
// days off, and syncing the list.
import { text, isoOf, dottedOf, dateHint, isoOfDate } from '../lib/format.js';
import { parseDayOff } from '../lib/parse.js';
import { t, language } from '../lib/texts.js';
import { $, make, makeSwitch, setChecked, setText } from '../ui/dom.js';
import { showError, hideError } from '../ui/feedback.js';
import { syncList } from '../ui/lists.js';
import { schoolCalendarOf, DEFAULT_CALENDAR } from './calendar.js';

const ui = {
  sync: $('sync'),
  syncLabel: $('sync-label'),
  syncDetails: $('sync-details'),
  syncDetail: $('sync-detail'),
  holidayForm: $('add-holiday-form'),
  holidayDate: $('holiday-date'),
  holidayEnd: $('holiday-end'),
  holidayDateHint: $('holiday-date-hint'),
  holidayName: $('holiday-name'),
  holidaysError: $('holidays-error'),
  holidayList: $('holiday-list'),
  holidaysEmpty: $('holidays-empty'),
  estimateHint: $('estimate-hint'),
  levels: Array.from(document.querySelectorAll('#level-choice input[name="school-level"]')),
  jerusalem: $('jerusalem'),
  jerusalemOption: $('jerusalem-option'),
  addEstimate: $('add-estimate'),
  estimateError: $('estimate-error'),
};

let api = null;
// Whether the school's calendar is one whose computed days can be moved: not the Hebrew one,
// whose days are exact.
let movable = false;

const DATE_TEXT = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/;

// The date `by` days from a date text, as the program writes dates.
function shifted(iso, by) {
  const [y, m, d] = iso.split('-').map(Number);
  const at = new Date(y, m - 1, d + by);
  return isoOf(at.getFullYear(), at.getMonth() + 1, at.getDate());
}

// The year's estimate: what it adds for the school's calendar, the school's level and place, and
// the button, the page's first thing to do while the card's alert says the vacations are unknown.
function renderEstimate(s) {
  const jewish = schoolCalendarOf(s) === DEFAULT_CALENDAR;
  setText(ui.estimateHint, t(jewish ? 'page_calendar.estimate_hint_jewish' : 'page_calendar.estimate_hint_other'));
  const level = s.schoolLevel === 'secondary' ? 'secondary' : 'primary';
  for (const r of ui.levels) setChecked(r, r.value === level);
  setChecked(ui.jerusalem, s.jerusalem === true);
  // Shushan Purim is a vacation of the state schools' calendar only.
  ui.jerusalemOption.hidden = !jewish;
  const unknown = Array.isArray(s.alerts) && s.alerts.some((a) => a && a.kind === 'vacations');
  ui.addEstimate.classList.toggle('btn-primary', unknown);
}

export function renderHolidays(s) {
  const list = Array.isArray(s.holidays) ? s.holidays : [];
  movable = schoolCalendarOf(s) !== DEFAULT_CALENDAR;
  renderEstimate(s);
  // A moved day's row is made anew under another date: the focus goes to its new row's button.
  const active = document.activeElement;
  const movedFrom = active && active.classList.contains('move-btn') && ui.holidayList.contains(active)
    ? active.closest('li').dataset.moveKey : null;
  // So is a feast whose span changed: the focus goes back to its first row's span editor.
  const spanOf = active && ui.holidayList.contains(active) && active.closest('.feast-span')
    ? active.closest('li').dataset.feast : null;
  const count = syncList(ui.holidayList, list,
    (h) => (h && typeof h.id === 'string' ? h.id : null),
    (h) => language() + '|' + (h.local === true ? 'local' : h.computed === true ? 'computed' : 'feed') + '|' +
      text(h.summary) + '|' + (h.estimated === true) + '|' + text(h.moved) + '|' + text(h.computedDate) + '|' +
      text(h.date) + '|' + movable + '|' + text(h.feast) + '|' + text(h.spanBefore) + '|' + text(h.spanAfter),
    makeHolidayItem, () => {
      if (!movedFrom && !spanOf) ui.holidayDate.focus();
    });
  if (spanOf && !ui.holidayList.contains(document.activeElement)) {
    const row = [...ui.holidayList.children].find((li) => li.dataset.feast === spanOf);
    const summary = row && row.querySelector('.feast-span summary');
    if (summary) summary.focus();
    else ui.holidayDate.focus();
  }
  if (movedFrom && !ui.holidayList.contains(document.activeElement)) {
    const row = [...ui.holidayList.children].find((li) => li.dataset.moveKey === movedFrom);
    const button = row && row.querySelector('.move-btn');
    if (button) button.focus();
    else ui.holidayDate.focus();
  }
  for (const li of ui.holidayList.children) {
    const h = list.find((x) => x && x.id === li.dataset.key);
    if (!h) continue;
    const ignored = h.ignored === true;
    setChecked(li._ignore, ignored);
    li.classList.toggle('ignored', ignored);
  }
  ui.holidaysEmpty.hidden = count > 0;
  const label = text(s.syncLabel);
  setText(ui.syncLabel, label);
  const detail = text(s.syncDetail);
  ui.syncDetails.hidden = !detail;
  setText(ui.syncDetail, detail);
  if (!detail) {
    ui.syncDetail.hidden = true;
    ui.syncDetails.setAttribute('aria-expanded', 'false');
  }
  ui.syncLabel.classList.toggle('sync-failed', !!detail || label.indexOf(t('page.sync_failed_prefix')) === 0);
}

function makeHolidayItem(h) {
  const summary = text(h.summary);
  const span = text(h.span);
  const li = make('li', 'holiday');
  li._local = h.local === true;
  li.classList.toggle('local', li._local);

  const main = make('div', 'holiday-main');
  main.append(make('span', 'holiday-summary', summary));
  if (li._local) main.append(make('span', 'tag', t('page.tag_local')));
  // Worked out on this computer from the Hebrew calendar, until the online list brings it.
  if (h.computed === true) main.append(make('span', 'tag', t('page.tag_computed')));
  // A feast reckoned ahead of the moon's sighting may fall a day off.
  if (h.estimated === true) main.append(make('span', 'tag tag-estimated', t('calendars.estimated')));
  const when = make('span', 'holiday-span', span);
  when.dir = 'ltr';
  main.append(when);
  const moved = h.moved === 1 || h.moved === -1 ? h.moved : 0;
  const computedDate = typeof h.computedDate === 'string' && DATE_TEXT.test(h.computedDate) ? h.computedDate : '';
  if (moved && computedDate) {
    li.classList.add('moved');
    main.append(make('span', 'tag tag-moved', t(moved > 0 ? 'page_calendar.moved_later' : 'page_calendar.moved_earlier',
      { date: dottedOf(computedDate) })));
  }

  // Switched on, the bells ring on that day as on any other.
  const actions = make('div', 'holiday-actions');
  const label = make('label', 'holiday-ignore');
  const sw = makeSwitch('ignore-switch', t('page.study_on'), t('page.study_off'));
  const ignore = sw.input;
  ignore.setAttribute('aria-label', t('page.study_day_for', { name: summary, span }));
  ignore.addEventListener('change', () => {
    api.act({ op: 'ignore_holiday', id: h.id, ignored: ignore.checked }, ui.holidaysError);
  });
  label.append(make('span', 'ignore-text', t('page.study_day')), ignore, sw.word);
  actions.append(label);
  if (li._local) {
    const remove = make('button', 'btn btn-small btn-quiet btn-danger', t('page.remove'));
    remove.type = 'button';
    remove.setAttribute('aria-label', t('page.remove_for', { name: summary, span }));
    // A range goes whole: the program finds it by both its dates.
    const body = { op: 'remove_holiday', date: text(h.date) };
    if (typeof h.end === 'string' && h.end) body.end = h.end;
    remove.addEventListener('click', () => api.act(body, ui.holidaysError));
    actions.append(remove);
  }
  const date = text(h.date);
  // Independence Day's date is the law's: it neither moves nor changes its length.
  const fixed = h.feast === 'independence_day';
  if (h.computed === true && movable && !fixed && DATE_TEXT.test(date)) {
    li.dataset.moveKey = computedDate || date;
    actions.prepend(makeMoveButtons(summary, date, moved, computedDate));
  }
  li._ignore = ignore;
  li.append(main, actions);
  if (h.computed === true && movable && !fixed && typeof h.feast === 'string' && Number.isInteger(h.spanBefore) &&
    Number.isInteger(h.spanAfter)) {
    li.dataset.feast = h.feast;
    li.append(makeSpanEditor(h, summary));
  }
  return li;
}

// How many days before and after its own days the school keeps a feast, as a rule for every
// year; the usual span comes back with one press.
function makeSpanEditor(h, name) {
  const box = make('details', 'feast-span');
  const summary = make('summary', '', t('page_calendar.span_open'));
  summary.setAttribute('aria-label', t('page_calendar.span_open_for', { name }));
  const form = make('form', 'feast-span-form');
  const field = (word, value) => {
    const label = make('label', '', t(word));
    const input = make('input');
    input.type = 'number';
    input.min = '-14';
    input.max = '14';
    input.step = '1';
    input.value = String(value);
    input.setAttribute('aria-label', t(word) + ': ' + name);
    label.append(' ', input);
    return { label, input };
  };
  const before = field('page_calendar.span_before', h.spanBefore);
  const after = field('page_calendar.span_after', h.spanAfter);
  const save = make('button', 'btn btn-small', t('page_calendar.span_save'));
  save.type = 'submit';
  const usual = make('button', 'btn btn-small btn-quiet', t('page_calendar.span_usual'));
  usual.type = 'button';
  const usualBefore = Number.isInteger(h.usualBefore) ? h.usualBefore : 0;
  const usualAfter = Number.isInteger(h.usualAfter) ? h.usualAfter : 0;
  usual.hidden = h.spanBefore === usualBefore && h.spanAfter === usualAfter;
  const hint = make('p', 'card-hint', t('page_calendar.span_hint', { before: usualBefore, after: usualAfter }));
  const send = (b, a) => api.act({ op: 'set_feast_span', feast: h.feast, before: b, after: a }, ui.holidaysError);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    // Sent as typed: a number the program cannot take is refused there, in its words.
    const b = Number(before.input.value);
    const a = Number(after.input.value);
    send(Number.isFinite(b) ? b : before.input.value, Number.isFinite(a) ? a : after.input.value);
  });
  usual.addEventListener('click', () => send(usualBefore, usualAfter));
  form.append(before.label, after.label, save, usual, hint);
  // The form is in the row only while the editor is open: a closed row carries no hidden fields
  // or buttons for the keyboard or a screen reader to stumble on.
  box.addEventListener('toggle', () => {
    if (box.open && !form.isConnected) box.append(form);
    else if (!box.open && form.isConnected) form.remove();
  });
  box.append(summary);
  return box;
}

// A computed day of the school's calendar moves one day either way, and a moved one only back;
// the program names it by its computed date.
function makeMoveButtons(name, date, moved, computedDate) {
  const box = make('span', 'holiday-move');
  const key = computedDate || date;
  const button = (word, label, by) => {
    const b = make('button', 'btn btn-small btn-quiet move-btn', t(word));
    b.type = 'button';
    b.setAttribute('aria-label', label);
    b.addEventListener('click', () => api.act({ op: 'move_holiday', date: key, by }, ui.holidaysError));
    return b;
  };
  if (moved && computedDate) {
    box.append(button('page_calendar.move_back', t('page_calendar.move_back_for',
      { name, date: dottedOf(computedDate) }), -moved));
  } else {
    box.append(
      button('page_calendar.move_earlier', t('page_calendar.move_earlier_for',
        { name, date: dottedOf(shifted(date, -1)) }), -1),
      button('page_calendar.move_later', t('page_calendar.move_later_for',
        { name, date: dottedOf(shifted(date, 1)) }), 1));
  }
  return box;
}

// Reads the date fields and says back under them which days were understood, so a day and a
// month cannot swap unnoticed; the year left out is this browser's next such date.
function describeDayOff() {
  const typed = parseDayOff(ui.holidayDate.value, isoOfDate(new Date()), ui.holidayEnd.value);
  // While typing, half a date is no mistake yet: a refusal is said on adding.
  ui.holidayDateHint.textContent = typed.end
    ? t('page_office.range_hint', { from: dateHint(typed.date), to: dateHint(typed.end) })
    : dateHint(typed.date || null);
  return typed;
}

export function initHolidays(link) {
  api = link;

  ui.syncDetails.addEventListener('click', () => {
    const open = ui.syncDetail.hidden;
    ui.syncDetail.hidden = !open;
    ui.syncDetails.setAttribute('aria-expanded', String(open));
  });

  for (const field of [ui.holidayDate, ui.holidayEnd]) {
    field.addEventListener('input', () => {
      describeDayOff();
      if (ui.holidaysError.classList.contains('sticky')) hideError(ui.holidaysError);
    });
  }

  ui.holidayForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const typed = describeDayOff();
    if (typed.error) {
      showError(ui.holidaysError, typed.error, true);
      return;
    }
    const body = { op: 'add_holiday', date: typed.date };
    if (typed.end) body.end = typed.end;
    const name = ui.holidayName.value.trim();
    if (name) body.name = name;
    const reply = await api.act(body, ui.holidaysError, { sticky: true });
    if (reply && reply.ok === true) {
      ui.holidayDate.value = '';
      ui.holidayEnd.value = '';
      ui.holidayName.value = '';
      ui.holidayDateHint.textContent = '';
    }
  });

  ui.sync.addEventListener('click', () => api.act({ op: 'sync' }, ui.holidaysError));

  ui.addEstimate.addEventListener('click', () => api.act({ op: 'add_estimated_vacations' }, ui.estimateError));
  for (const r of ui.levels) {
    r.addEventListener('change', () => {
      if (r.checked) api.act({ op: 'set_school_level', value: r.value }, ui.estimateError);
    });
  }
  ui.jerusalem.addEventListener('change', () =>
    api.act({ op: 'set_jerusalem', value: ui.jerusalem.checked }, ui.estimateError));
}
