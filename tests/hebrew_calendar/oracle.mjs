// Lists, for the civil years FIRST..LAST, the days that the program's Hebcal filter keeps from
// Israel's holiday answer: holidays marked yom tov, and Yom HaAtzma'ut found by its name. One
// line "YYYY-MM-DD<TAB>name" each, the name in Hebrew without vowel points as the service's
// "hebrew" member carries it. The calendar is @hebcal/core's, not the program's.
import {HebrewCalendar, flags} from '@hebcal/core';

const [first, last] = process.argv.slice(2).map(Number);
if (!Number.isInteger(first) || !Number.isInteger(last) || first > last) {
  console.error('usage: node oracle.mjs FIRST LAST');
  process.exit(2);
}

// The program's test of Independence Day, on the "hebrew" and "title" members joined by a blank
// (with lg=he the title is the pointed Hebrew name).
const NEEDLES = ['יום העצמאות', 'Independence Day', 'Yom HaAtzma'];
const isIndependenceDay = (hebrew, title) =>
  NEEDLES.some((n) => `${hebrew} ${title}`.includes(n));

const pad = (n, w) => String(n).padStart(w, '0');
const lines = [];
for (let year = first; year <= last; year++) {
  const events = HebrewCalendar.calendar({year, isHebrewYear: false, il: true, noMinorFast: true});
  for (const ev of events) {
    const hebrew = ev.render('he-x-NoNikud');
    const yomtov = (ev.getFlags() & flags.CHAG) !== 0;
    if (!yomtov && !isIndependenceDay(hebrew, ev.render('he'))) continue;
    const g = ev.getDate().greg();
    const date = `${pad(g.getFullYear(), 4)}-${pad(g.getMonth() + 1, 2)}-${pad(g.getDate(), 2)}`;
    lines.push(`${date}\t${hebrew.trim()}`);
  }
}
process.stdout.write(lines.join('\n') + '\n');
