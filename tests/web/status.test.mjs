// The card's reading of the state: the next bell today, the special day, the lines of the card,
// and which bell is ringing.
import { test } from 'node:test';
import './hebrew.mjs';
import assert from 'node:assert/strict';
import { nextBellToday, todayOutcomes, specialToday, statusView, ringingLabel } from '../../web/lib/status.js';

// A Tuesday morning.
const NOW = new Date(2027, 0, 5, 8, 1, 30);

test('the next bell is marked in today\'s column only when the card\'s time is today\'s next bell', () => {
  // The card's words come in the program's language: only its time and today's list count.
  const today = [{ time: '08:00', outcome: 'rang' }, { time: '08:45', outcome: 'upcoming' },
    { time: '09:30', outcome: 'upcoming' }];
  const rows = [
    ['the first of today\'s bells still to ring', { today, status: { time: '08:45' } }, '08:45'],
    ['any words on the card', { today, status: { day: 'اليوم', time: '08:45' } }, '08:45'],
    ['a later one of today\'s: the card tells of another day', { today, status: { time: '09:30' } }, null],
    ['one that went: another day\'s', { today, status: { time: '08:00' } }, null],
    ['a time today does not ring', { today, status: { time: '10:00' } }, null],
    ['nothing left today', { today: today.slice(0, 1), status: { time: '08:00' } }, null],
    ['today is a day off', { today, status: { day: 'היום חופשה: ל"ג בעומר  \u00B7  מחר', time: '08:45' } }, null],
    ['a special timetable today', { today, status: { time: '08:45' },
      specialDays: [{ date: '2027-01-05', profileName: 'קצר' }] }, null],
    ['a profile\'s bell', { today, status: { time: '08:45', profileName: 'קצר' } }, null],
    ['paused', { today, status: { time: '08:45' }, paused: true }, null],
    ['no time', { today, status: { time: '--:--' } }, null],
    ['a time not written as the program writes it', { today, status: { time: '8:45' } }, null],
    ['no list of today', { status: { time: '08:45' } }, null],
    ['no status', { today }, null],
  ];
  for (const [what, s, expected] of rows) assert.equal(nextBellToday({ days: [], ...s }, NOW), expected, what);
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
    label: 'שיעור 1', eta: 'בעוד 3 ימים' });
  assert.deepEqual(v, { kicker: 'הצלצול הבא', note: 'היום חופשה: חנוכה', day: 'יום שני', dayLine: 'יום שני ב-',
    time: '08:00', isTime: true, label: 'שיעור 1', profileName: '', eta: 'בעוד 3 ימים' });
  const none = statusView({ day: 'אין צלצולים', time: '--:--', eta: 'x' });
  assert.equal(none.note, '');
  assert.equal(none.dayLine, 'אין צלצולים');
  assert.equal(none.isTime, false);
  assert.equal(statusView({ time: '08:00' }).dayLine, '');
  // Paused, the card's line is the program's, which says until when; the page adds no claim.
  const paused = statusView({ kicker: 'מצב', time: 'מושהה', eta: 'הצלצולים מושהים עד סוף היום (23:59)' });
  assert.equal(paused.eta, 'הצלצולים מושהים עד סוף היום (23:59)');
  assert.equal(paused.isTime, false);
  // One dot alone is part of a name, not the separator.
  assert.equal(statusView({ day: 'א · ב' }).note, '');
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
