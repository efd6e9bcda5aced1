// How the page writes what the program says: dates, names of timetables, counts, log rows.
// No page here: every function takes what it reads and returns text in the page's language.
import { t, tn } from './texts.js';

// Sunday first, as the program orders its days, so Date#getDay() indexes it directly.
export const WEEK = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];

// How each of today's bells went, by its time (the program's ring log read for today), and what
// started a bell: the values the program writes, each with its text's name.
// A "follow" event is a timetable taken from the followed settings file.
export const OUTCOME_WORDS = { rang: 'page.outcome_rang', missed: 'page.outcome_missed',
  failed: 'page.outcome_failed', skipped: 'page.outcome_skipped', taken: 'page_calendar.outcome_taken' };
export const KIND_WORDS = { scheduled: 'page.kind_scheduled', manual: 'page.kind_manual', test: 'page.kind_test',
  follow: 'page_calendar.kind_follow' };

// The text of a value from one of the tables above; a key the table does not have (even one
// every object inherits, like "constructor") has none.
export function wordOf(words, key) {
  return typeof key === 'string' && Object.hasOwn(words, key) ? t(words[key]) : undefined;
}

// A day's name from its key ("monday"); a key that is no day has none.
export function dayName(key) {
  return WEEK.includes(key) ? t('page.weekday_' + key) : undefined;
}

export function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

export const pad2 = (n) => String(n).padStart(2, '0');

export function isoOf(y, m, d) {
  return y + '-' + pad2(m) + '-' + pad2(d);
}

// The local calendar day of a moment, as the program writes dates.
export function isoOfDate(date) {
  return isoOf(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

// Times and dashes read left to right; a holiday's name or "paused" in Hebrew reads right to left.
export function directionOf(t) {
  return /^[0-9:.\-–\s]*$/.test(t) ? 'ltr' : 'rtl';
}

export function weekdayOf(iso) {
  const [y, m, d] = iso.split('-').map(Number);
  return t('page.weekday_' + WEEK[new Date(y, m - 1, d).getDay()]);
}

export function dottedOf(iso) {
  const [y, m, d] = iso.split('-');
  return d + '.' + m + '.' + y;
}

// Says back which date was understood, so a day and a month cannot swap unnoticed.
export function dateHint(iso) {
  return iso ? t('page.date_hint', { weekday: weekdayOf(iso), date: dottedOf(iso) }) : '';
}

// The words a timetable's controls are named with: "ליום שני" / "ללוח יום קצר".
export function namesOf(kind, label) {
  if (kind === 'day') {
    const day = { day: label };
    return { title: t('page.day_title', day), to: t('page.day_to', day), in: t('page.day_in', day),
      from: t('page.day_from', day) };
  }
  const name = { name: label };
  return { title: label, to: t('page.profile_to', name), in: t('page.profile_in', name),
    from: t('page.profile_from', name) };
}

// The tag beside a bell: how it went today, else off, else next; `outcome` is '' when it has none.
export function bellTag(outcome, on, isNext) {
  const went = wordOf(OUTCOME_WORDS, outcome) ? outcome : '';
  return {
    outcome: went,
    text: went ? wordOf(OUTCOME_WORDS, went) : !on ? t('page.bell_off') : isNext ? t('page.bell_next') : '',
    hidden: !went && on && !isNext,
  };
}

export function profilesOf(s) {
  return (Array.isArray(s.profiles) ? s.profiles : [])
    .filter((p) => p && typeof p.id === 'string' && p.id)
    .map((p) => ({ id: p.id, name: text(p.name), times: Array.isArray(p.times) ? p.times : [] }));
}

// Every timetable a copy can start from or go to: the days, then the profiles.
export function copyChoices(s) {
  const out = [];
  for (const d of s.days) {
    if (d && typeof d.key === 'string') {
      const day = dayName(d.key) || text(d.label);
      out.push({ value: d.key, label: t('page.day_title', { day }), group: 'days', enabled: d.enabled === true });
    }
  }
  for (const p of profilesOf(s)) out.push({ value: p.id, label: p.name, group: 'profiles' });
  return out;
}

// The counts of a settings document, for the confirmation: what is here and what is in the file.
// Takes the state the program sends as well as a settings file.
// The members of the program's settings file (config.json). A file holding none of them is no
// backup: restoring it would put every setting back to its default.
const SETTINGS_MEMBERS = ['audio_file', 'duration_seconds', 'volume', 'autostart', 'paused', 'skip_holidays',
  'extra_off_days', 'ignored_holidays', 'tray_hint_shown', 'eula_accepted', 'schedule_locked', 'enabled_days',
  'schedule', 'profiles', 'date_overrides', 'extra_off_day_names', 'keep_awake', 'school_calendar', 'language',
  'vacation_feed_url', 'moved_holidays', 'follow_settings_from', 'publish_settings_to', 'paused_until',
  'extra_off_ranges'];

export function isSettingsDocument(doc) {
  return !!doc && typeof doc === 'object' && !Array.isArray(doc) &&
    SETTINGS_MEMBERS.some((key) => Object.hasOwn(doc, key));
}

export function summarise(doc) {
  let bells = 0;
  let profiles = 0;
  let special = 0;
  let offDays = 0;
  if (doc && Array.isArray(doc.days)) {
    for (const d of doc.days) bells += Array.isArray(d.times) ? d.times.length : 0;
    profiles = Array.isArray(doc.profiles) ? doc.profiles.length : 0;
    special = Array.isArray(doc.specialDays) ? doc.specialDays.length : 0;
    offDays = Array.isArray(doc.holidays) ? doc.holidays.filter((h) => h && h.local === true).length : 0;
  } else if (doc && typeof doc === 'object') {
    const schedule = doc.schedule && typeof doc.schedule === 'object' ? doc.schedule : {};
    for (const k of WEEK) bells += Array.isArray(schedule[k]) ? schedule[k].length : 0;
    profiles = Array.isArray(doc.profiles) ? doc.profiles.length : 0;
    special = doc.date_overrides && typeof doc.date_overrides === 'object' ? Object.keys(doc.date_overrides).length : 0;
    // A range counts once, as the days off tab lists it.
    offDays = (Array.isArray(doc.extra_off_days) ? doc.extra_off_days.length : 0) +
      (Array.isArray(doc.extra_off_ranges) ? doc.extra_off_ranges.length : 0);
  }
  return t('page.summary', {
    bells: tn('page.summary_bells', bells),
    profiles: tn('page.summary_profiles', profiles),
    special: tn('page.summary_special', special),
    days_off: tn('page.summary_days_off', offDays),
  });
}

// The name the backup downloads under: the program's, else one with today's date.
export function downloadName(disposition, todayIso) {
  const m = /filename="?([^";]+)"?/i.exec(text(disposition));
  return m ? m[1] : 'merovin-settings-' + todayIso + '.json';
}

// The ring log's events with a time, and the days they fall on, newest order kept.
export function logEvents(s) {
  return (Array.isArray(s.ringLog) ? s.ringLog : []).filter((e) => e && typeof e.at === 'string');
}

export function logDayChoices(events) {
  const days = [];
  for (const e of events) {
    const day = e.at.slice(0, 10);
    if (!days.includes(day)) days.push(day);
  }
  return [{ value: '', label: t('page.log_all_days'), group: 'days' }].concat(days.map((d) =>
    ({ value: d, label: t('page.log_day_choice', { weekday: weekdayOf(d), date: dottedOf(d) }), group: 'days' })));
}

// The cells of one log row, in the table's order.
export function logRow(e) {
  const planned = typeof e.planned === 'string' ? e.planned.slice(11, 16) : '';
  return {
    className: 'log-' + text(e.outcome),
    when: dottedOf(e.at.slice(0, 10)) + ' ' + e.at.slice(11, 19),
    bell: [planned, text(e.label), text(e.sound) ? '♪ ' + e.sound : ''].filter(Boolean).join(' · '),
    kind: wordOf(KIND_WORDS, e.kind) || text(e.kind),
    outcome: wordOf(OUTCOME_WORDS, e.outcome) || text(e.outcome),
    detail: text(e.detail),
  };
}

// The alerts closed today, from what was stored (text or null); closed ones come back the next day.
export function dismissedOn(stored, todayIso) {
  try {
    const d = JSON.parse(stored || '{}');
    return d && d.day === todayIso && Array.isArray(d.texts) ? d.texts : [];
  } catch (e) {
    return [];
  }
}

export function alertsToShow(s, dismissed) {
  const hidden = new Set(dismissed);
  return (Array.isArray(s.alerts) ? s.alerts : [])
    .filter((a) => a && typeof a.text === 'string' && a.text && !hidden.has(a.text));
}
