// The card's reading of the program's state: which bell comes next today, which one is ringing,
// and what each line of the card says. No page here: the moment is passed in.
import { WEEK, text, pad2, isoOfDate } from './format.js';
import { t } from './texts.js';

const IS_TIME = /^[0-9]{2}:[0-9]{2}$/;
// Between today's day off and the bell's day in the card's day line.
const DAY_OFF_SEPARATOR = '  \u00B7  ';

// Today's bell the card announces, for marking it in today's column; null when the card tells
// of another day, a profile, a day off or the pause. Read from the program's list of today's
// bells, not from the card's words (they come in the program's language) nor from this
// browser's clock (the program's is the one that rings): the card's time is today's when it is
// the first of today's bells still to ring.
export function nextBellToday(s, now) {
  const st = s.status || {};
  const time = text(st.time);
  if (s.paused === true || !IS_TIME.test(time) || st.profileName) return null;
  // "today's day off  ·  the bell's day": today rings nothing.
  if (text(st.day).indexOf(DAY_OFF_SEPARATOR) >= 0 || specialToday(s, now)) return null;
  const first = (Array.isArray(s.today) ? s.today : []).find((b) => b && b.outcome === 'upcoming');
  return first && first.time === time ? time : null;
}

// How each of today's bells went, by its time.
export function todayOutcomes(s) {
  const m = new Map();
  for (const b of Array.isArray(s.today) ? s.today : []) {
    if (b && typeof b.time === 'string') m.set(b.time, text(b.outcome));
  }
  return m;
}

export function specialToday(s, now) {
  const today = isoOfDate(now);
  return (Array.isArray(s.specialDays) ? s.specialDays : []).find((d) => d && d.date === today) || null;
}

// The lines of the card for the next bell (or the pause), from the state's status.
export function statusView(st) {
  let day = text(st.day);
  // "היום חופשה: X  ·  יום שני": today's day off goes above, the bell's day beside its time.
  const dot = day.indexOf(DAY_OFF_SEPARATOR);
  let note = '';
  if (dot >= 0) {
    note = day.slice(0, dot);
    day = day.slice(dot + 5);
  }
  const time = text(st.time);
  const isTime = IS_TIME.test(time);
  return {
    kicker: text(st.kicker),
    note,
    day,
    dayLine: day && isTime ? t('page.status_day_at', { day }) : day,
    time,
    isTime,
    label: text(st.label),
    profileName: text(st.profileName),
    // Paused, the program's own line says until when.
    eta: text(st.eta),
  };
}

// What the card names while a bell rings: what this page started, or the bell it announced
// while we are within that bell's minutes; '' when it cannot tell.
export function ringingLabel(startedHere, announced, now) {
  if (startedHere === 'ring') return t('page.kind_manual');
  if (startedHere === 'test') return t('page.kind_test');
  if (announced) {
    const hm = pad2(now.getHours()) + ':' + pad2(now.getMinutes());
    const [h, m] = announced.time.split(':').map(Number);
    const since = (now.getHours() * 60 + now.getMinutes()) - (h * 60 + m);
    if (announced.time === hm || (since >= 0 && since <= 2)) {
      return announced.time + (announced.label ? ' · ' + announced.label : '');
    }
  }
  return '';
}
