// The card's reading of the program's state: which bell comes next today, which one is ringing,
// and what each line of the card says. No page here: the moment is passed in.
import { WEEK, text, pad2, isoOfDate } from './format.js';

const IS_TIME = /^[0-9]{2}:[0-9]{2}$/;

// Today's bell the card announces, for marking it in today's column; null when the card tells
// of another day, a profile, or the pause.
export function nextBellToday(s, now) {
  const st = s.status || {};
  const t = text(st.time);
  if (s.paused === true || !IS_TIME.test(t) || st.profileName) return null;
  const day = text(st.day);
  const today = s.days.find((d) => d && d.key === WEEK[now.getDay()]);
  if (day === 'היום' || (today && day === 'יום ' + text(today.label))) return t;
  return null;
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

// The lines of the card for the next bell, from the state's status and whether bells are paused.
export function statusView(st, paused) {
  let day = text(st.day);
  // "היום חופשה: X  ·  יום שני": today's day off goes above, the bell's day beside its time.
  const dot = day.indexOf('  \u00B7  ');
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
    dayLine: day && isTime ? day + ' ב-' : day,
    time,
    isTime,
    label: text(st.label),
    profileName: text(st.profileName),
    // Paused says so once, big, and then what it means.
    eta: paused ? 'שום צלצול לא יישמע עד לביטול ההשהיה' : text(st.eta),
  };
}

// What the card names while a bell rings: what this page started, or the bell it announced
// while we are within that bell's minutes; '' when it cannot tell.
export function ringingLabel(startedHere, announced, now) {
  if (startedHere === 'ring') return 'צלצול ידני';
  if (startedHere === 'test') return 'השמעת בדיקה';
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
