// What people type into the panel, read the way the program takes it. No page here.
import { text, pad2, isoOf, dottedOf } from './format.js';
import { t } from './texts.js';

// Dates are typed day first, whatever the browser's locale: 5.1.2027, 05/01/2027, 05012027,
// 5.1.27. Gives the date text the program takes, or null.
export function parseDate(typed) {
  const t = text(typed).trim();
  let parts = /^([0-9]{1,2})\s*[./\-\s]\s*([0-9]{1,2})\s*[./\-\s]\s*([0-9]{2}|[0-9]{4})$/.exec(t);
  if (!parts) parts = /^([0-9]{2})([0-9]{2})([0-9]{2}|[0-9]{4})$/.exec(t);
  if (!parts) return null;
  const d = Number(parts[1]);
  const m = Number(parts[2]);
  const y = parts[3].length === 2 ? 2000 + Number(parts[3]) : Number(parts[3]);
  const check = new Date(y, m - 1, d);
  if (check.getFullYear() !== y || check.getMonth() !== m - 1 || check.getDate() !== d) return null;
  return isoOf(y, m, d);
}

// What people type for a time: 8:00, 08:00, 800, 0800, 8.00; several at once separated by
// spaces, commas or lines. Gives the times as HH:MM, or the refusal text.
export function parseTimes(typed) {
  const tokens = text(typed).split(/[\s,;\u060C]+/).filter((t) => t !== '');
  if (tokens.length === 0) return { error: t('page.time_format') };
  const times = [];
  const outOfRange = [];
  for (const token of tokens) {
    const m = /^([0-9]{1,2})[:.]([0-9]{2})$/.exec(token) || /^([0-9]{1,2})([0-9]{2})$/.exec(token);
    if (!m) return { error: t('page.time_format') };
    const h = Number(m[1]);
    const min = Number(m[2]);
    if (h > 23 || min > 59) {
      outOfRange.push(token);
      continue;
    }
    const hm = pad2(h) + ':' + pad2(min);
    if (!times.includes(hm)) times.push(hm);
  }
  if (outOfRange.length) return { error: t('page.no_such_time', { times: outOfRange.join(', ') }) };
  return { times };
}

// A pasted list keeps its separators: a text field would glue its lines together. Gives the
// text to insert in the field, or null when the paste has no line break and goes in as it is.
export function pastedList(pasted) {
  if (!/[\r\n]/.test(pasted)) return null;
  return pasted.replace(/[\r\n]+/g, ' ').trim();
}

// The bell's length as typed: a number, or null for anything that is none (the program checks
// the range and says so).
export function parseSeconds(typed) {
  const raw = text(typed).trim();
  const n = Number(raw);
  return raw === '' || !Number.isFinite(n) ? null : n;
}

// ---- days off: a date or a range of dates, the year optional ----

const DAY_MONTH_YEAR = /^([0-9]{1,2})\s*[./\-\s]\s*([0-9]{1,2})(?:\s*[./\-\s]\s*([0-9]{2}|[0-9]{4}))?$/;
const PACKED_DATE = /^([0-9]{2})([0-9]{2})([0-9]{2}|[0-9]{4})$/;
// A leap day typed without a year is the next 29 February: at most eight years away.
const YEARS_AHEAD = 8;

function exists(y, m, d) {
  const check = new Date(y, m - 1, d);
  return check.getFullYear() === y && check.getMonth() === m - 1 && check.getDate() === d;
}

// Day, month and the year if typed; null for what is no date at all.
function dayParts(typed) {
  const s = typed.trim();
  const p = DAY_MONTH_YEAR.exec(s) || PACKED_DATE.exec(s);
  if (!p) return null;
  const d = Number(p[1]);
  const m = Number(p[2]);
  if (m < 1 || m > 12 || d < 1 || d > 31) return null;
  const y = p[3] === undefined ? null : p[3].length === 2 ? 2000 + Number(p[3]) : Number(p[3]);
  return { d, m, y };
}

// The way the program names a date its month lacks: "אין 31 בפברואר".
function noSuchDate(p) {
  return { error: t('actions.no_such_date', { day: p.d, month: t('actions.month_' + p.m) }) };
}

// The first such date on or after `from` (yyyy-mm-dd) when no year was typed.
function resolve(p, from) {
  if (p.y !== null) return exists(p.y, p.m, p.d) ? { iso: isoOf(p.y, p.m, p.d) } : noSuchDate(p);
  const first = Number(from.slice(0, 4));
  for (let y = first; y <= first + YEARS_AHEAD; y++) {
    const iso = isoOf(y, p.m, p.d);
    if (exists(y, p.m, p.d) && iso >= from) return { iso };
  }
  return noSuchDate(p);
}

// Where a typed range splits into its two dates: the one dash with a date on either side.
function splitRange(s) {
  const found = [];
  for (let i = 0; i < s.length; i++) {
    if (!'-\u2013\u2014'.includes(s[i])) continue;
    const a = dayParts(s.slice(0, i));
    const b = dayParts(s.slice(i + 1));
    if (a && b) found.push([a, b]);
  }
  return found.length === 1 ? found[0] : null;
}

// A day off as typed: "29.12", "05.01.2027", or a range "01.04.2027-14.04.2027" (also
// "29.12-3.1"), the end optionally typed apart in `typedEnd`. A date without its year is the
// next such date from `today` (yyyy-mm-dd); an end without one is the next on or after the
// start. Gives { date } or { date, end } as the program takes them, or { error } with the text.
export function parseDayOff(typed, today, typedEnd) {
  const s = text(typed).trim();
  const e = text(typedEnd).trim();
  let start;
  let end = null;
  if (e) {
    start = dayParts(s);
    end = dayParts(e);
  } else {
    start = dayParts(s);
    if (!start) [start, end] = splitRange(s) || [null, null];
  }
  if (!start || (e && !end)) return { error: t('page_office.day_off_format') };
  const first = resolve(start, today);
  if (first.error) return first;
  if (!end) return { date: first.iso };
  const last = resolve(end, end.y === null ? first.iso : today);
  if (last.error) return last;
  if (last.iso < first.iso) {
    return { error: t('page_office.range_reversed', { start: dottedOf(first.iso), end: dottedOf(last.iso) }) };
  }
  return last.iso === first.iso ? { date: first.iso } : { date: first.iso, end: last.iso };
}
