// What people type into the panel: dates day first, lists of times, pasted lines, seconds.
import { test } from 'node:test';
import './hebrew.mjs';
import assert from 'node:assert/strict';
import { parseDate, parseTimes, pastedList, parseSeconds, parseDayOff } from '../../web/lib/parse.js';
// Today's Hebrew words, byte for byte.
const TIME_FORMAT = 'הקלידו שעה כמו 08:00';

test('dates are read day first in every form people type', () => {
  const rows = [
    ['5.1.2027', '2027-01-05'],
    ['05/01/2027', '2027-01-05'],
    ['5-1-27', '2027-01-05'],
    [' 5 . 1 . 2027 ', '2027-01-05'],
    ['5 1 2027', '2027-01-05'],
    ['05012027', '2027-01-05'],
    ['050127', '2027-01-05'],
    ['29.2.2028', '2028-02-29'],
    ['31.12.2026', '2026-12-31'],
  ];
  for (const [typed, iso] of rows) assert.equal(parseDate(typed), iso, typed);
});

test('dates that do not exist or are not dates are refused', () => {
  for (const typed of ['29.2.2027', '31.4.2027', '0.1.2027', '5.13.2027', '5.0.2027', '5.1.202',
    '5.1', '2027-01-05', '5012027', '5..1.2027', 'א.1.2027', '', null, undefined]) {
    assert.equal(parseDate(typed), null, String(typed));
  }
});

test('times come as HH:MM in the order typed, each once', () => {
  const rows = [
    ['8:00', ['08:00']],
    ['08:00', ['08:00']],
    ['800', ['08:00']],
    ['0800', ['08:00']],
    ['8.00', ['08:00']],
    ['23:59', ['23:59']],
    ['0:00', ['00:00']],
    ['8:00 9:45,10:30;11:15\n12:00،13:00', ['08:00', '09:45', '10:30', '11:15', '12:00', '13:00']],
    ['9:00 8:00 9:00 0900', ['09:00', '08:00']],
    ['  8:00  ', ['08:00']],
  ];
  for (const [typed, times] of rows) assert.deepEqual(parseTimes(typed), { times }, typed);
});

test('a line typed by hand with one thing that is no time is refused whole', () => {
  for (const typed of ['', '   ', ', ;', 'שמונה', '8', '8:0', '8:000', '12345', '8:00 8', '8-00', '8:00am',
    '08:00:00', '5.1.2027', 'שיעור 1', '8\n9:60', null]) {
    assert.deepEqual(parseTimes(typed), { error: TIME_FORMAT }, String(typed));
  }
});

// A timetable as schools write it: every time in the text, a range both its ends, words label
// the time they stand before (or a line's only time they follow).
test('a pasted timetable gives all its times, and its words label them', () => {
  const rows = [
    ['שיעור 1 08:00-08:45', ['08:00', '08:45'], { '08:00': 'שיעור 1' }],
    ['הפסקה 09:30–09:45', ['09:30', '09:45'], { '09:30': 'הפסקה' }],
    ['הפסקה 09:30 – 09:45', ['09:30', '09:45'], { '09:30': 'הפסקה' }],
    ['שיעור 1: 8.00-8.45', ['08:00', '08:45'], { '08:00': 'שיעור 1' }],
    ['08:00 שיעור 1', ['08:00'], { '08:00': 'שיעור 1' }],
    ['08:00-08:45 שיעור 1', ['08:00', '08:45'], { '08:00': 'שיעור 1' }],
    ['(שיעור 1) 08:00', ['08:00'], { '08:00': 'שיעור 1' }],
    ['1. שיעור ראשון 08:00', ['08:00'], { '08:00': '1. שיעור ראשון' }],
    ['1. 08:00', ['08:00'], {}],
    ['8:00 x', ['08:00'], { '08:00': 'x' }],
    // Beside words a bare number is the label's, not a time.
    ['חדר 101 08:00', ['08:00'], { '08:00': 'חדר 101' }],
    // One line typed by hand: words between two times label the second.
    ['שיעור 1 08:00-08:45 הפסקה 09:30-09:45', ['08:00', '08:45', '09:30', '09:45'],
      { '08:00': 'שיעור 1', '09:30': 'הפסקה' }],
    // Lines apart by semicolons, as a pasted timetable is put in the field.
    ['שיעור 1 08:00-08:45; שיעור 2 08:50-09:35', ['08:00', '08:45', '08:50', '09:35'],
      { '08:00': 'שיעור 1', '08:50': 'שיעור 2' }],
    // A heading line is passed over; a time twice is added once, labelled by its first words.
    ['מערכת צלצולים תשפ"ז\nשיעור 1 08:00-08:45\nסוף 08:45\nשיעור 2 08:50', ['08:00', '08:45', '08:50'],
      { '08:00': 'שיעור 1', '08:45': 'סוף', '08:50': 'שיעור 2' }],
    ['مدرسة 08:00', ['08:00'], { '08:00': 'مدرسة' }],
    // As long as the label field takes.
    ['א'.repeat(50) + ' 08:00', ['08:00'], { '08:00': 'א'.repeat(40) }],
  ];
  for (const [typed, times, labels] of rows) {
    const want = Object.keys(labels).length ? { times, labels } : { times };
    assert.deepEqual(parseTimes(typed), want, typed);
  }
});

test('times out of the day are named back, and no time is added', () => {
  assert.deepEqual(parseTimes('24:00'), { error: 'אין שעה 24:00' });
  assert.deepEqual(parseTimes('8:00 2460 9:60 10:00'), { error: 'אין שעה 2460, 9:60' });
  // A stray number that is not a time at all wins over one out of range.
  assert.deepEqual(parseTimes('24:00 8'), { error: TIME_FORMAT });
});

// Pasted from Word, WhatsApp, Outlook or Google Docs: direction marks around the numbers, a
// maqaf for the dash, "מ-... עד ..." around a range; a bad line is named while the rest is taken.
test('a paste takes what it can and names the lines that give no time', () => {
  const RLM = '\u200F';
  const LRM = '\u200E';
  const rows = [
    ['שיעור 1 ' + RLM + '08:00' + RLM + '-' + RLM + '08:45' + RLM,
      { times: ['08:00', '08:45'], labels: { '08:00': 'שיעור 1' } }],
    [LRM + '08:00' + LRM + ' ' + '\u2066' + '09:00' + '\u2069' + '\uFEFF',
      { times: ['08:00', '09:00'] }],
    ['\u202B' + 'הפסקה 09:30' + '\u202C', { times: ['09:30'], labels: { '09:30': 'הפסקה' } }],
    ['08:00\u05BE08:45', { times: ['08:00', '08:45'] }],
    ['שיעור 1 08:00\u05BE08:45', { times: ['08:00', '08:45'], labels: { '08:00': 'שיעור 1' } }],
    ['שיעור 1 מ-08:00 עד 08:45', { times: ['08:00', '08:45'], labels: { '08:00': 'שיעור 1' } }],
    ['שיעור 2 מ־08:50 ועד 09:35', { times: ['08:50', '09:35'], labels: { '08:50': 'שיעור 2' } }],
    ['الحصة 1 من 08:00 إلى 08:45', { times: ['08:00', '08:45'], labels: { '08:00': 'الحصة 1' } }],
    ['מ-08:00 עד 08:45', { times: ['08:00', '08:45'] }],
    // A bad line among good ones: the good lines are taken, the bad one is named as pasted.
    ['שיעור 1 08:00-08:45\nשיעור 9 24:10\nשיעור 2 ' + RLM + '08:50' + RLM,
      { times: ['08:00', '08:45', '08:50'], labels: { '08:00': 'שיעור 1', '08:50': 'שיעור 2' },
        skipped: ['שיעור 9 24:10'] }],
    ['8:00\n9\n10:00; 8:0', { times: ['08:00', '10:00'], skipped: ['9', '8:0'] }],
    ['מערכת צלצולים\nשיעור 1 08:00\nשיעור 2 08:50 8', { times: ['08:00'], labels: { '08:00': 'שיעור 1' },
      skipped: ['שיעור 2 08:50 8'] }],
  ];
  for (const [typed, want] of rows) assert.deepEqual(parseTimes(typed), want, JSON.stringify(typed));
  // Nothing to take: the refusal, as for a line typed by hand.
  assert.deepEqual(parseTimes('שיעור 9 24:10'), { error: 'אין שעה 24:10' });
  assert.deepEqual(parseTimes('9\n24:10'), { error: TIME_FORMAT });
  assert.deepEqual(parseTimes(RLM + LRM), { error: TIME_FORMAT });
});

test('a pasted list keeps its lines apart; a paste of one line goes in as it is', () => {
  assert.equal(pastedList('8:00'), null);
  assert.equal(pastedList('8:00 9:00'), null);
  assert.equal(pastedList('8:00\n9:00'), '8:00 9:00');
  assert.equal(pastedList('8:00\r\n\r\n9:00\r\n'), '8:00 9:00');
  assert.equal(pastedList('\n 8:00\r9:00 \n'), '8:00 9:00');
  // Lines of words stay apart, so each labels its own times.
  assert.equal(pastedList('שיעור 1 08:00-08:45\r\nהפסקה 09:30\n'), 'שיעור 1 08:00-08:45; הפסקה 09:30');
  assert.deepEqual(parseTimes(pastedList('שיעור 1 08:00-08:45\nהפסקה 09:30')),
    { times: ['08:00', '08:45', '09:30'], labels: { '08:00': 'שיעור 1', '09:30': 'הפסקה' } });
  // What comes of it is still read as times.
  assert.deepEqual(parseTimes(pastedList('8:00\r\n9:45\r\n')), { times: ['08:00', '09:45'] });
});

test('seconds are a number or nothing; the range is the program\'s to check', () => {
  const rows = [['30', 30], [' 7 ', 7], ['2.5', 2.5], ['0', 0], ['-4', -4], ['1e2', 100],
    ['', null], ['  ', null], ['abc', null], ['5s', null], ['Infinity', null], [null, null]];
  for (const [typed, n] of rows) assert.equal(parseSeconds(typed), n, String(typed));
});

test('a day off is a date or a range; without a year it is the next such date', () => {
  // Typed on 20 December 2026.
  const today = '2026-12-20';
  const rows = [
    ['01.04.2027-14.04.2027', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['1.4.27 - 14.4.27', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['1-4-2027-14-4-2027', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['1.4.2027 \u2013 14.4.2027', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['01.04.2027', '14.04.2027', { date: '2027-04-01', end: '2027-04-14' }],
    ['05.01.2027', '', { date: '2027-01-05' }],
    ['5-1-27', '', { date: '2027-01-05' }],
    // A range of one day is that day.
    ['5.1.2027-5.1.2027', '', { date: '2027-01-05' }],
    ['5.1.2027', ' 5.1.2027 ', { date: '2027-01-05' }],
    // Without a year: this year's when still to come (today included), else next year's.
    ['29.12', '', { date: '2026-12-29' }],
    ['20.12', '', { date: '2026-12-20' }],
    ['19.12', '', { date: '2027-12-19' }],
    ['5.1', '', { date: '2027-01-05' }],
    ['29-12', '', { date: '2026-12-29' }],
    // An end without a year that falls before the start is in the year after it.
    ['29.12-3.1', '', { date: '2026-12-29', end: '2027-01-03' }],
    ['29.12', '3.1', { date: '2026-12-29', end: '2027-01-03' }],
    ['1.4-14.4', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['29.12.2027-3.1', '', { date: '2027-12-29', end: '2028-01-03' }],
    // The next 29 February is in the next leap year.
    ['29.2', '', { date: '2028-02-29' }],
    // Pasted with direction marks around the dates, or a maqaf for the dash.
    ['\u200F01.04.2027\u200F-\u200F14.04.2027\u200F', '', { date: '2027-04-01', end: '2027-04-14' }],
    ['\u200E29.12\u200E', '\u2066' + '3.1' + '\u2069', { date: '2026-12-29', end: '2027-01-03' }],
    ['1.4.2027\u05BE14.4.2027', '', { date: '2027-04-01', end: '2027-04-14' }],
  ];
  for (const [typed, end, expected] of rows) {
    assert.deepEqual(parseDayOff(typed, today, end), expected, typed + ' | ' + end);
  }
});

test('a day off the calendar lacks, a reversed range or no date at all is refused in words', () => {
  const today = '2026-12-20';
  const FORMAT = 'הקלידו תאריך כמו 05.01.2027 או 29.12, או טווח כמו 01.04.2027-14.04.2027.';
  const rows = [
    ['31.02', '', 'אין 31 בפברואר'],
    ['30.2.2028', '', 'אין 30 בפברואר'],
    ['31.4.2027', '', 'אין 31 באפריל'],
    ['1.4.2027-31.4.2027', '', 'אין 31 באפריל'],
    ['14.04.2027-01.04.2027', '',
      'תאריך הסיום 01.04.2027 לפני תאריך ההתחלה 14.04.2027. הקלידו קודם את היום הראשון של החופשה.'],
    ['14.4.2027', '1.4.2027',
      'תאריך הסיום 01.04.2027 לפני תאריך ההתחלה 14.04.2027. הקלידו קודם את היום הראשון של החופשה.'],
    ['', '', FORMAT],
    ['29', '', FORMAT],
    ['32.1', '', FORMAT],
    ['1.13', '', FORMAT],
    ['0.1.2027', '', FORMAT],
    ['1.4.2027-', '', FORMAT],
    ['-1.4.2027', '', FORMAT],
    ['1.4.2027-14.4.2027-20.4.2027', '', FORMAT],
    ['1.4.2027', 'x', FORMAT],
    ['פסח', '', FORMAT],
    [null, undefined, FORMAT],
  ];
  for (const [typed, end, error] of rows) {
    assert.deepEqual(parseDayOff(typed, today, end), { error }, String(typed) + ' | ' + String(end));
  }
});
