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

// What a time is: H:MM or HH:MM, with a colon or a dot, standing apart from letters and other
// digits ("8:00am", "8:000" and the 1.20 inside a date 5.1.2027 are none). Where the text has no
// letters at all, 800 and 0800 are times too; beside words they are part of a label ("חדר 101").
const CLOCK = /(?<![\p{L}\p{N}.:])([0-9]{1,2})[:.]([0-9]{2})(?![\p{L}\p{N}:]|\.[0-9])/gu;
const CLOCK_OR_DIGITS = /(?<![\p{L}\p{N}.:])([0-9]{1,2})[:.]?([0-9]{2})(?![\p{L}\p{N}:]|\.[0-9])/gu;
// What may stand between times and say nothing: spaces, list separators, the dashes of a range
// (08:00-08:45, 09:30–09:45), brackets, and a line's number ("1." or "2)").
const FILLER = /^[\s,;\u060C\-\u2010-\u2015\u2212~|/\\()[\]•·.:]*$|^\s*[0-9]{1,2}[.)]\s*$/u;
const LABEL_EDGES = /^[\s,;\u060C\-\u2010-\u2015\u2212~|/\\()[\]•·.:]+|[\s,;\u060C\-\u2010-\u2015\u2212~|/\\()[\]•·.:]+$/gu;
// As long as the label field takes.
export const LABEL_MAX_CHARS = 40;

// Marks that steer the direction of text or carry no text at all (LRM, RLM, the embeddings and
// isolates, ALM, the zero-width space and the byte order mark): Word, WhatsApp, Outlook and Google
// Docs put them around numbers in Hebrew and Arabic. Read as spacing, as is the maqaf (08:00־08:45).
const FORMAT_MARKS = /[\u200B\u200E\u200F\u202A-\u202E\u2066-\u2069\u061C\uFEFF]/gu;
const MAQAF = /\u05BE/gu;
// The words of "from 08:00 to 08:45" are no labels: "מ-", "עד" and their Arabic and English kin.
// (mem, min, hahel mi-; min; from)
const RANGE_START = /(?:^|\s)(?:\u05DE|\u05DE\u05DF|\u05D4\u05D7\u05DC \u05DE|\u0645\u0646|from)$/u;
// (ad, ve-ad; ila, hatta; to, until)
const RANGE_WORD = /^(?:\u05E2\u05D3|\u05D5\u05E2\u05D3|\u0625\u0644\u0649|\u0627\u0644\u0649|\u062D\u062A\u0649|to|until)$/u;

// What people type or paste for times: 8:00, 08:00, 800, 0800, 8.00; several at once separated
// by spaces, commas or lines; or a timetable as schools write it, "שיעור 1 08:00-08:45" a line.
// A range gives both its ends. Words before a line's times label its first time (words after
// them do when none stand before); words between two times label the second. Lines are apart
// where the text has line breaks or semicolons. Gives { times } as HH:MM in the order found,
// each once, with { labels } by time when any, and { skipped } with the lines of a paste that
// give no time (a stray number, a time out of the day) while the others are taken; or { error }
// with the refusal text when nothing is taken.
export function parseTimes(typed) {
  const all = text(typed).replace(FORMAT_MARKS, ' ').replace(MAQAF, ' ');
  const pattern = /\p{L}/u.test(all) ? CLOCK : CLOCK_OR_DIGITS;
  const times = [];
  const labels = {};
  const skipped = [];
  let firstError = null;
  for (const line of all.split(/[\r\n;]+/)) {
    const read = readLine(line, pattern);
    if (read === null) continue;
    if (read.error) {
      if (line.trim()) skipped.push(line.trim());
      if (!firstError) firstError = read.error;
      continue;
    }
    for (const [hm, label] of read.found) {
      if (!times.includes(hm)) times.push(hm);
      if (label && !labels[hm]) labels[hm] = label;
    }
  }
  if (times.length === 0) {
    // Nothing taken: what is wrong with the text as a whole, as typed by hand.
    if (skipped.length > 1) return { error: t('page.time_format') };
    return { error: firstError || t('page.time_format') };
  }
  const out = { times };
  if (Object.keys(labels).length) out.labels = labels;
  if (skipped.length) out.skipped = skipped;
  return out;
}

// One line: null for a line of words only (a heading, passed over), { error } for one that gives
// no time, else { found: [[HH:MM, label]] }.
function readLine(line, pattern) {
  const found = [];
  const between = [];
  let from = 0;
  for (const m of line.matchAll(pattern)) {
    between.push(line.slice(from, m.index));
    from = m.index + m[0].length;
    found.push(m);
  }
  const rest = line.slice(from);
  if (found.length === 0) return labelOf(rest) === null ? { error: t('page.time_format') } : null;
  const lineLabels = between.map(labelOf);
  if (lineLabels.some((l) => l === null) || labelOf(rest) === null) return { error: t('page.time_format') };
  if (!lineLabels[0] && labelOf(rest)) lineLabels[0] = labelOf(rest);
  const outOfRange = found.filter((m) => Number(m[1]) > 23 || Number(m[2]) > 59).map((m) => m[0]);
  if (outOfRange.length) return { error: t('page.no_such_time', { times: outOfRange.join(', ') }) };
  return { found: found.map((m, i) => [pad2(Number(m[1])) + ':' + pad2(Number(m[2])), lineLabels[i]]) };
}

// The label a piece of text between times gives: '' for none, null for something that is
// neither filler nor words (a stray number: "8:00 8" is a typing slip, not a label).
function labelOf(piece) {
  if (FILLER.test(piece)) return '';
  if (!/\p{L}/u.test(piece)) return null;
  const words = piece.replace(LABEL_EDGES, '');
  if (RANGE_WORD.test(words)) return '';
  const label = words.replace(RANGE_START, '').replace(LABEL_EDGES, '');
  return Array.from(label).slice(0, LABEL_MAX_CHARS).join('').trim();
}

// A pasted list keeps its separators: a text field would glue its lines together. Lines of
// words keep apart with a semicolon, so each line's words still label its own times. Gives the
// text to insert in the field, or null when the paste has no line break and goes in as it is.
export function pastedList(pasted) {
  if (!/[\r\n]/.test(pasted)) return null;
  const lines = pasted.split(/[\r\n]+/).map((l) => l.trim()).filter((l) => l !== '');
  return lines.join(/\p{L}/u.test(pasted) ? '; ' : ' ');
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

// A date field's text as the office pasted it: the direction marks gone, a maqaf a range's dash.
function dateText(typed) {
  return text(typed).replace(FORMAT_MARKS, '').replace(MAQAF, '-').trim();
}

// A day off as typed: "29.12", "05.01.2027", or a range "01.04.2027-14.04.2027" (also
// "29.12-3.1"), the end optionally typed apart in `typedEnd`. A date without its year is the
// next such date from `today` (yyyy-mm-dd); an end without one is the next on or after the
// start. Gives { date } or { date, end } as the program takes them, or { error } with the text.
export function parseDayOff(typed, today, typedEnd) {
  const s = dateText(typed);
  const e = dateText(typedEnd);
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
