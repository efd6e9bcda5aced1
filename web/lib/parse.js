// What people type into the panel, read the way the program takes it. No page here.
import { text, pad2, isoOf } from './format.js';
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
