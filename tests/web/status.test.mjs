// The card's reading of the state: the next bell today, the special day, the lines of the card,
// and which bell is ringing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextBellToday, todayOutcomes, specialToday, statusView, ringingLabel } from '../../web/lib/status.js';

// A Tuesday morning.
const NOW = new Date(2027, 0, 5, 8, 1, 30);
const DAYS = [{ key: 'sunday', label: 'ראשון' }, { key: 'tuesday', label: 'שלישי' }, { key: 'wednesday', label: 'רביעי' }];

test('the next bell is marked in today\'s column only when the card tells of today\'s timetable', () => {
  const rows = [
    [{ day: 'היום', time: '08:45' }, {}, '08:45'],
    [{ day: 'יום שלישי', time: '08:45' }, {}, '08:45'],
    [{ day: 'יום רביעי', time: '08:45' }, {}, null],
    [{ day: 'מחר', time: '08:45' }, {}, null],
    [{ day: 'היום', time: '8:45' }, {}, null],
    [{ day: 'היום', time: '--:--' }, {}, null],
    [{ day: 'היום', time: '08:45', profileName: 'קצר' }, {}, null],
    [{ day: 'היום', time: '08:45' }, { paused: true }, null],
  ];
  for (const [status, more, expected] of rows) {
    const s = { days: DAYS, status, ...more };
    assert.equal(nextBellToday(s, NOW), expected, JSON.stringify(status) + JSON.stringify(more));
  }
  assert.equal(nextBellToday({ days: [], status: { day: 'יום שלישי', time: '08:45' } }, NOW), null);
  assert.equal(nextBellToday({ days: DAYS }, NOW), null);
});

test('today\'s outcomes by time, and the special day that falls today', () => {
  const m = todayOutcomes({ today: [{ time: '08:00', outcome: 'rang' }, { time: 9 }, null, { time: '09:00' }] });
  assert.deepEqual([...m], [['08:00', 'rang'], ['09:00', '']]);
  assert.equal(todayOutcomes({ today: 'x' }).size, 0);
  const special = { date: '2027-01-05', profileName: 'קצר' };
  assert.equal(specialToday({ specialDays: [{ date: '2027-01-04' }, null, special] }, NOW), special);
  assert.equal(specialToday({ specialDays: [{ date: '2027-01-06' }] }, NOW), null);
  assert.equal(specialToday({}, NOW), null);
});

test('the card\'s lines: today\'s day off above, the day beside a time, the pause in its place', () => {
  const v = statusView({ kicker: 'הצלצול הבא', day: 'היום חופשה: חנוכה  \u00B7  יום שני', time: '08:00',
    label: 'שיעור 1', eta: 'בעוד 3 ימים' }, false);
  assert.deepEqual(v, { kicker: 'הצלצול הבא', note: 'היום חופשה: חנוכה', day: 'יום שני', dayLine: 'יום שני ב-',
    time: '08:00', isTime: true, label: 'שיעור 1', profileName: '', eta: 'בעוד 3 ימים' });
  const none = statusView({ day: 'אין צלצולים', time: '--:--', eta: 'x' }, false);
  assert.equal(none.note, '');
  assert.equal(none.dayLine, 'אין צלצולים');
  assert.equal(none.isTime, false);
  assert.equal(statusView({ time: '08:00' }, false).dayLine, '');
  assert.equal(statusView({ eta: 'בעוד שעה' }, true).eta, 'שום צלצול לא יישמע עד לביטול ההשהיה');
  // One dot alone is part of a name, not the separator.
  assert.equal(statusView({ day: 'א · ב' }, false).note, '');
});

test('the ringing bell is named while we are within its minutes', () => {
  const at = (h, m) => new Date(2027, 0, 5, h, m, 20);
  const bell = { time: '08:00', label: 'שיעור 1' };
  const rows = [
    ['ring', bell, at(8, 0), 'צלצול ידני'],
    ['test', bell, at(8, 0), 'השמעת בדיקה'],
    [null, bell, at(8, 0), '08:00 · שיעור 1'],
    [null, bell, at(8, 2), '08:00 · שיעור 1'],
    [null, bell, at(8, 3), ''],
    [null, bell, at(7, 59), ''],
    [null, { time: '08:00', label: '' }, at(8, 1), '08:00'],
    [null, { time: '23:59', label: '' }, at(0, 0), ''],
    [null, null, at(8, 0), ''],
  ];
  for (const [started, announced, now, expected] of rows) {
    assert.equal(ringingLabel(started, announced, now), expected, String(started) + ' ' + now.toTimeString());
  }
});
