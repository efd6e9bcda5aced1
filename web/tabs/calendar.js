// The school's calendar and the vacation feed's address, on the settings tab. The calendar's
// change is one undo step: its notice says what changed and comes with the way back.
import { text } from '../lib/format.js';
import { t } from '../lib/texts.js';
import { $, setChecked, setText } from '../ui/dom.js';
import { hideError } from '../ui/feedback.js';

// The state names the calendar only when it is not the default.
export const DEFAULT_CALENDAR = 'jewish';

const ui = {
  calendars: Array.from(document.querySelectorAll('#calendar-choice input[name="school-calendar"]')),
  easterChoice: $('easter-choice'),
  easters: Array.from(document.querySelectorAll('#easter-choice input[name="easter"]')),
  weekOffer: $('week-offer'),
  weekOfferText: $('week-offer-text'),
  weekOfferYes: $('week-offer-yes'),
  weekOfferNo: $('week-offer-no'),
  calendarError: $('calendar-error'),
  feedForm: $('feed-form'),
  feedUrl: $('feed-url'),
  feedHint: $('feed-hint'),
  feedError: $('feed-error'),
};

let api = null;
// The weekdays offered once a calendar was chosen, until the office answers; null when none is.
let offered = null;

export function schoolCalendarOf(s) {
  return s && typeof s.schoolCalendar === 'string' && s.schoolCalendar ? s.schoolCalendar : DEFAULT_CALENDAR;
}

export function renderCalendar(s) {
  const calendar = schoolCalendarOf(s);
  for (const r of ui.calendars) setChecked(r, r.value === calendar);
  // The western church chooses its Easter: Israel's parishes keep the Julian one.
  ui.easterChoice.hidden = calendar !== 'christian_latin';
  const easter = s.easter === 'western' ? 'western' : 'julian';
  for (const r of ui.easters) setChecked(r, r.value === easter);
  // The week changed elsewhere, or already is the usual one: nothing is left to offer.
  if (offered && !usualWeekOf(s)) closeOffer(false);
  // Empty means the built-in address for the Jewish calendar and no feed for the others.
  setText(ui.feedHint, t(calendar === DEFAULT_CALENDAR ? 'page_calendar.feed_hint_jewish' : 'page_calendar.feed_hint_other'));
  // What the user is typing stays until it is saved; the program's value shows otherwise.
  const saved = text(s.vacationFeedUrl);
  if (document.activeElement !== ui.feedUrl && ui.feedUrl._shown !== saved) {
    ui.feedUrl.value = saved;
    ui.feedUrl._shown = saved;
  }
}

// The usual weekdays of the calendar's schools when the week differs from them: {days, text}.
function usualWeekOf(s) {
  const w = s && s.usualWeek;
  return w && Array.isArray(w.days) && w.days.length > 0 && typeof w.text === 'string' ? w : null;
}

function openOffer(week) {
  offered = week.days.slice();
  setText(ui.weekOfferText, week.text);
  ui.weekOffer.hidden = false;
}

function closeOffer(refocus) {
  const had = ui.weekOffer.contains(document.activeElement);
  offered = null;
  ui.weekOffer.hidden = true;
  if (refocus || had) {
    const checked = ui.calendars.find((r) => r.checked);
    if (checked) checked.focus();
  }
}

export function initCalendar(link) {
  api = link;
  for (const r of ui.calendars) {
    r.addEventListener('change', async () => {
      if (!r.checked) return;
      closeOffer(false);
      const reply = await api.act({ op: 'set_school_calendar', value: r.value }, ui.calendarError);
      // Once, right after the choice: the weekdays such schools usually ring on.
      const week = reply && reply.ok === true ? usualWeekOf(reply.state) : null;
      if (week) openOffer(week);
    });
  }
  ui.weekOfferYes.addEventListener('click', async () => {
    const days = offered;
    closeOffer(true);
    if (days) await api.act({ op: 'set_week_days', days }, ui.calendarError);
  });
  ui.weekOfferNo.addEventListener('click', () => closeOffer(true));
  for (const r of ui.easters) {
    r.addEventListener('change', () => {
      if (r.checked) api.act({ op: 'set_easter', value: r.value }, ui.calendarError);
    });
  }
  ui.feedUrl.addEventListener('input', () => {
    if (ui.feedError.classList.contains('sticky')) hideError(ui.feedError);
  });
  ui.feedForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const value = ui.feedUrl.value.trim();
    const reply = await api.act({ op: 'set_vacation_feed_url', value }, ui.feedError, { sticky: true });
    // Shown as the program keeps it, even while the field still has the focus.
    if (reply && reply.ok === true && reply.state && typeof reply.state === 'object') {
      const saved = text(reply.state.vacationFeedUrl);
      ui.feedUrl.value = saved;
      ui.feedUrl._shown = saved;
    }
  });
}
