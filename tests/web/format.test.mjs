// How the page writes what the program says.
import { test } from 'node:test';
import './hebrew.mjs';
import assert from 'node:assert/strict';
import * as f from '../../web/lib/format.js';

test('dates are written day first with their weekday', () => {
  assert.equal(f.dottedOf('2027-01-05'), '05.01.2027');
  const rows = [['2027-01-03', 'ראשון'], ['2027-01-05', 'שלישי'], ['2027-01-08', 'שישי'],
    ['2027-01-09', 'שבת'], ['2028-02-29', 'שלישי']];
  for (const [iso, day] of rows) assert.equal(f.weekdayOf(iso), day, iso);
  assert.equal(f.dateHint('2027-01-05'), 'יום שלישי, 05.01.2027');
  assert.equal(f.dateHint(null), '');
  assert.equal(f.isoOfDate(new Date(2027, 0, 5, 23, 59)), '2027-01-05');
  assert.equal(f.isoOf(2027, 1, 5), '2027-01-05');
});

test('times and dates read left to right, words right to left', () => {
  for (const t of ['08:00', '--:--', '05.01.2027 – 07.01.2027', '']) assert.equal(f.directionOf(t), 'ltr', t);
  for (const t of ['מושהה', 'חנוכה 08:00', 'x']) assert.equal(f.directionOf(t), 'rtl', t);
});

test('a timetable is named by its kind', () => {
  assert.deepEqual(f.namesOf('day', 'שני'),
    { title: 'יום שני', to: 'ליום שני', in: 'ביום שני', from: 'מיום שני' });
  assert.deepEqual(f.namesOf('profile', 'יום קצר'),
    { title: 'יום קצר', to: 'ללוח יום קצר', in: 'בלוח יום קצר', from: 'מהלוח יום קצר' });
});

test('a bell\'s tag: how it went wins over off, off over next', () => {
  const rows = [
    // outcome, on, next -> outcome kept, text, hidden
    ['rang', true, false, 'rang', 'נשמע', false],
    ['missed', false, true, 'missed', 'לא נשמע', false],
    ['failed', true, true, 'failed', 'נכשל', false],
    ['skipped', true, false, 'skipped', 'דולג', false],
    [undefined, false, true, '', 'כבוי', false],
    ['', true, true, '', 'הבא', false],
    [undefined, true, false, '', '', true],
    ['exploded', true, false, '', '', true],
    // Names every object has are no outcome.
    ['constructor', true, false, '', '', true],
    ['__proto__', false, false, '', 'כבוי', false],
  ];
  for (const [outcome, on, next, kept, text, hidden] of rows) {
    assert.deepEqual(f.bellTag(outcome, on, next), { outcome: kept, text, hidden }, String(outcome));
  }
});

test('profiles without an id are left out; copy choices list the days, then the profiles', () => {
  const s = {
    days: [{ key: 'sunday', label: 'ראשון', enabled: true }, null, { key: 'monday', label: 'שני' }, { label: 'x' }],
    profiles: [{ id: 'p1', name: 'קצר', times: [{ time: '08:00' }] }, { id: '' }, { name: 'בלי' }, null,
      { id: 'p2', times: 'no' }],
  };
  assert.deepEqual(f.profilesOf(s), [
    { id: 'p1', name: 'קצר', times: [{ time: '08:00' }] },
    { id: 'p2', name: '', times: [] },
  ]);
  assert.deepEqual(f.copyChoices(s), [
    { value: 'sunday', label: 'יום ראשון', group: 'days', enabled: true },
    { value: 'monday', label: 'יום שני', group: 'days', enabled: false },
    { value: 'p1', label: 'קצר', group: 'profiles' },
    { value: 'p2', label: '', group: 'profiles' },
  ]);
  assert.deepEqual(f.profilesOf({}), []);
});

test('the restore\'s counts read both the state and a settings file', () => {
  const state = {
    days: [{ times: [1, 2] }, { times: [3] }, {}],
    profiles: [{}, {}],
    specialDays: [{}],
    holidays: [{ local: true }, { local: false }, null, { local: true }],
  };
  assert.equal(f.summarise(state), '3 צלצולים בלוח השבועי, 2 לוחות מיוחדים, יום מיוחד אחד, 2 ימי חופשה מקומיים');
  const file = {
    schedule: { sunday: [1, 2, 3], saturday: [1], holiday: [1, 2] },
    profiles: [{}],
    date_overrides: { '2027-01-05': 'p1', '2027-01-06': 'p1' },
    extra_off_days: ['2027-02-01'],
    extra_off_ranges: [{ start: '2027-04-01', end: '2027-04-14' }],
  };
  // A range of days off counts once, as the list shows it.
  assert.equal(f.summarise(file), '4 צלצולים בלוח השבועי, לוח מיוחד אחד, 2 ימים מיוחדים, 2 ימי חופשה מקומיים');
  const none = '0 צלצולים בלוח השבועי, 0 לוחות מיוחדים, 0 ימים מיוחדים, 0 ימי חופשה מקומיים';
  for (const doc of [null, {}, { schedule: 'x', profiles: 3, date_overrides: null }]) {
    assert.equal(f.summarise(doc), none, JSON.stringify(doc));
  }
});

test('a settings file is an object with a member of the program\'s settings file', () => {
  const rows = [
    [{ schedule: {} }, true],
    [{ profiles: [] }, true],
    [{ extra_off_ranges: [] }, true],
    [{ volume: 50, hello: 1 }, true],
    [{ hello: 1 }, false],
    [{}, false],
    // The state the page reads is not a backup, nor is a list holding one.
    [{ days: [], status: {} }, false],
    [[{ schedule: {} }], false],
    [Object.create({ schedule: {} }), false],
    [null, false],
    ['schedule', false],
    [3, false],
  ];
  for (const [doc, expected] of rows) assert.equal(f.isSettingsDocument(doc), expected, JSON.stringify(doc));
});

test('the backup keeps the program\'s file name, else one with today\'s date', () => {
  const rows = [
    ['attachment; filename="merovin-settings-2027-01-05.json"', 'merovin-settings-2027-01-05.json'],
    ['attachment; FILENAME=a.json; x=y', 'a.json'],
    ['attachment', 'merovin-settings-2027-02-01.json'],
    [null, 'merovin-settings-2027-02-01.json'],
  ];
  for (const [header, name] of rows) assert.equal(f.downloadName(header, '2027-02-01'), name, String(header));
});

test('the log offers each day once, in the order of its events, and writes each row', () => {
  const events = f.logEvents({ ringLog: [
    { at: '2027-01-05T08:00:01', planned: '2027-01-05T08:00:00', label: 'שיעור', sound: 'a.wav', kind: 'scheduled', outcome: 'rang' },
    null, { at: 5 },
    { at: '2027-01-04T09:00:00', kind: 'manual', outcome: 'failed', detail: 'no device' },
    { at: '2027-01-05T10:00:00', kind: 'odd', outcome: 'toString' },
    { at: '2027-01-05T07:30:00', kind: 'follow', outcome: 'taken', detail: 'מערכת הצלצולים התעדכנה מ-S:\\a.json' },
  ] });
  assert.equal(events.length, 4);
  assert.deepEqual(f.logDayChoices(events).map((c) => [c.value, c.label]), [
    ['', 'כל הימים'], ['2027-01-05', 'יום שלישי 05.01.2027'], ['2027-01-04', 'יום שני 04.01.2027']]);
  assert.deepEqual(f.logRow(events[0]), { className: 'log-rang', when: '05.01.2027 08:00:01',
    bell: '08:00 · שיעור · ♪ a.wav', kind: 'לפי הלוח', outcome: 'נשמע', detail: '' });
  assert.deepEqual(f.logRow(events[1]), { className: 'log-failed', when: '04.01.2027 09:00:00',
    bell: '', kind: 'צלצול ידני', outcome: 'נכשל', detail: 'no device' });
  // Words the page does not know are shown as they came, never an inherited function.
  assert.deepEqual([f.logRow(events[2]).kind, f.logRow(events[2]).outcome], ['odd', 'toString']);
  // A timetable taken from the followed file has words of its own.
  assert.deepEqual([f.logRow(events[3]).kind, f.logRow(events[3]).outcome], ['מעקב', 'עודכן']);
  assert.deepEqual(f.logEvents({ ringLog: {} }), []);
});

test('closed alerts stay closed for the day they were closed on only', () => {
  const stored = JSON.stringify({ day: '2027-01-05', texts: ['a', 'b'] });
  assert.deepEqual(f.dismissedOn(stored, '2027-01-05'), ['a', 'b']);
  assert.deepEqual(f.dismissedOn(stored, '2027-01-06'), []);
  for (const bad of [null, '', '{', 'null', '[]', '{"day":"2027-01-05","texts":"a"}']) {
    assert.deepEqual(f.dismissedOn(bad, '2027-01-05'), [], String(bad));
  }
  const s = { alerts: [{ text: 'a', kind: 'error' }, { text: 'c' }, { text: '' }, null, { text: 3 }] };
  assert.deepEqual(f.alertsToShow(s, ['a']), [{ text: 'c' }]);
  assert.deepEqual(f.alertsToShow({}, []), []);
});
