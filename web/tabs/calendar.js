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
  calendarError: $('calendar-error'),
  feedForm: $('feed-form'),
  feedUrl: $('feed-url'),
  feedHint: $('feed-hint'),
  feedError: $('feed-error'),
};

let api = null;

export function schoolCalendarOf(s) {
  return s && typeof s.schoolCalendar === 'string' && s.schoolCalendar ? s.schoolCalendar : DEFAULT_CALENDAR;
}

export function renderCalendar(s) {
  const calendar = schoolCalendarOf(s);
  for (const r of ui.calendars) setChecked(r, r.value === calendar);
  // Empty means the built-in address for the Jewish calendar and no feed for the others.
  setText(ui.feedHint, t(calendar === DEFAULT_CALENDAR ? 'page_calendar.feed_hint_jewish' : 'page_calendar.feed_hint_other'));
  // What the user is typing stays until it is saved; the program's value shows otherwise.
  const saved = text(s.vacationFeedUrl);
  if (document.activeElement !== ui.feedUrl && ui.feedUrl._shown !== saved) {
    ui.feedUrl.value = saved;
    ui.feedUrl._shown = saved;
  }
}

export function initCalendar(link) {
  api = link;
  for (const r of ui.calendars) {
    r.addEventListener('change', () => {
      if (r.checked) api.act({ op: 'set_school_calendar', value: r.value }, ui.calendarError);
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
