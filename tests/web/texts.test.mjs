// The page's words: every name the page uses is in both catalogues, the lookup's slots and plural
// forms, and Arabic number agreement in the counted texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { catalogueOf, speak, TEXTS_DIR } from './catalogue.mjs';
import { t, tn, useTexts, language, languageOf, loadTexts, textsAreKept } from '../../web/lib/texts.js';
import { summarise } from '../../web/lib/format.js';
import { parseTimes } from '../../web/lib/parse.js';

const WEB = path.join(TEXTS_DIR, '..', 'web');

function sources(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'node_modules') out.push(...sources(p));
    else if (/\.(js|html)$/.test(e.name)) out.push(p);
  }
  return out;
}

// The names the page looks up: data-t* attributes, t('...')/tn('...') calls, the tables of names
// in format.js, and the day names it makes from the program's day keys.
function namesUsed() {
  const names = new Map();
  const add = (name, where) => names.set(name, where);
  for (const file of sources(WEB)) {
    const src = readFileSync(file, 'utf8');
    const where = path.relative(WEB, file);
    for (const m of src.matchAll(/data-t(?:-[a-z-]+)?="([^"]+)"/g)) add(m[1], where);
    // A name that ends in '_' is the start of a name made with a day key (below).
    for (const m of src.matchAll(/\btn?\(\s*'([^']+)'/g)) if (!m[1].endsWith('_')) add(m[1], where);
    for (const m of src.matchAll(/:\s*'(page(?:_[a-z]+)?\.[a-z_0-9]+)'/g)) add(m[1], where);
  }
  for (const day of ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']) {
    add('page.weekday_' + day, 'lib/format.js (dayName)');
  }
  return names;
}

test('every text the page names is in the Hebrew and the Arabic catalogue', () => {
  const names = namesUsed();
  // The scan itself: it must find the names of index.html and of the modules alike.
  for (const known of ['page.tab_week', 'page.no_connection', 'language.ar', 'page.summary_bells']) {
    assert.ok(names.has(known), 'the scan missed ' + known);
  }
  for (const code of ['he', 'ar']) {
    const cat = catalogueOf(code);
    const missing = [...names].filter(([name]) => !Object.hasOwn(cat, name)).map(([n, w]) => n + ' (' + w + ')');
    assert.deepEqual(missing, [], 'missing in texts/' + code);
  }
});

test('no Hebrew or Arabic letter in the page\'s code outside comments', () => {
  const letters = /[\u0590-\u05FF\u0600-\u06FF]/;
  const found = [];
  for (const file of sources(WEB)) {
    const src = readFileSync(file, 'utf8')
      .replace(/<!--[\s\S]*?-->/g, '')
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .split('\n')
      .map((line) => line.replace(/(^|\s)\/\/.*$/, ''));
    src.forEach((line, i) => {
      if (letters.test(line)) found.push(path.relative(WEB, file) + ':' + (i + 1) + ': ' + line.trim());
    });
  }
  assert.deepEqual(found, []);
});

test('the lookup fills named slots once and shows what it lacks', () => {
  assert.equal(useTexts('ar', { 'x.a': 'من {from} إلى {to}', 'x.c': { one: 'واحد', other: '{n} {what}' } }), true);
  try {
    assert.equal(language(), 'ar');
    assert.equal(t('x.a', { from: '{to}', to: '08:00' }), 'من {to} إلى 08:00');
    assert.equal(t('x.a', { from: 'أ' }), 'من أ إلى {to}');
    assert.equal(t('x.missing'), 'x.missing');
    assert.equal(tn('x.c', 1), 'واحد');
    // Arabic's "two" and "few" are missing here: both fall back to "other".
    assert.equal(tn('x.c', 2, { what: 'ب' }), '2 ب');
    assert.equal(tn('x.c', 5, { what: 'ب' }), '5 ب');
    // What is not a catalogue leaves the one in use as it was.
    for (const bad of [null, [], 'x', 3]) assert.equal(useTexts('ar', bad), false);
    assert.equal(useTexts('fr', {}), false);
    assert.equal(t('x.a', { from: 1, to: 2 }), 'من 1 إلى 2');
  } finally {
    speak('he');
  }
});

test('the state names the language; anything else is Hebrew', () => {
  const rows = [[{ language: 'ar' }, 'ar'], [{ language: 'he' }, 'he'], [{}, 'he'], [{ language: 'fr' }, 'he'],
    [{ language: ['ar'] }, 'he'], [null, 'he']];
  for (const [s, code] of rows) assert.equal(languageOf(s), code, JSON.stringify(s));
});

// One of a thing is said as a word ("לוח מיוחד אחד"), never "1 לוחות מיוחדים".
test('the settings summary in Hebrew agrees with each count', () => {
  const rows = [
    [0, '0 צלצולים בלוח השבועי', '0 לוחות מיוחדים', '0 ימים מיוחדים', '0 ימי חופשה מקומיים'],
    [1, 'צלצול אחד בלוח השבועי', 'לוח מיוחד אחד', 'יום מיוחד אחד', 'יום חופשה מקומי אחד'],
    [2, '2 צלצולים בלוח השבועי', '2 לוחות מיוחדים', '2 ימים מיוחדים', '2 ימי חופשה מקומיים'],
    [11, '11 צלצולים בלוח השבועי', '11 לוחות מיוחדים', '11 ימים מיוחדים', '11 ימי חופשה מקומיים'],
    [21, '21 צלצולים בלוח השבועי', '21 לוחות מיוחדים', '21 ימים מיוחדים', '21 ימי חופשה מקומיים'],
  ];
  for (const [n, bells, profiles, special, daysOff] of rows) {
    const doc = {
      schedule: { sunday: Array.from({ length: n }, (_, i) => ({ time: String(i) })) },
      profiles: Array.from({ length: n }, () => ({})),
      date_overrides: Object.fromEntries(Array.from({ length: n }, (_, i) => ['d' + i, 'p'])),
      extra_off_days: Array.from({ length: n }, () => ({})),
    };
    assert.equal(summarise(doc), [bells, profiles, special, daysOff].join(', '), 'count ' + n);
  }
});

// Counts as an Arabic-speaking school office writes them, written out here, not computed.
test('the settings summary in Arabic agrees with each count', () => {
  speak('ar');
  try {
    const rows = [
      [0, 'لا أجراس في الجدول الأسبوعي', 'لا جداول خاصة', 'لا أيام خاصة', 'لا أيام عطلة محلية'],
      [1, 'جرس واحد في الجدول الأسبوعي', 'جدول خاص واحد', 'يوم خاص واحد', 'يوم عطلة محلي واحد'],
      [2, 'جرسان في الجدول الأسبوعي', 'جدولان خاصان', 'يومان خاصان', 'يوما عطلة محليان'],
      [3, '3 أجراس في الجدول الأسبوعي', '3 جداول خاصة', '3 أيام خاصة', '3 أيام عطلة محلية'],
      [10, '10 أجراس في الجدول الأسبوعي', '10 جداول خاصة', '10 أيام خاصة', '10 أيام عطلة محلية'],
      [11, '11 جرسًا في الجدول الأسبوعي', '11 جدولًا خاصًا', '11 يومًا خاصًا', '11 يوم عطلة محليًا'],
      [99, '99 جرسًا في الجدول الأسبوعي', '99 جدولًا خاصًا', '99 يومًا خاصًا', '99 يوم عطلة محليًا'],
      [100, '100 جرس في الجدول الأسبوعي', '100 جدول خاص', '100 يوم خاص', '100 يوم عطلة محلي'],
      [103, '103 أجراس في الجدول الأسبوعي', '103 جداول خاصة', '103 أيام خاصة', '103 أيام عطلة محلية'],
      [111, '111 جرسًا في الجدول الأسبوعي', '111 جدولًا خاصًا', '111 يومًا خاصًا', '111 يوم عطلة محليًا'],
    ];
    for (const [n, bells, profiles, special, daysOff] of rows) {
      const doc = {
        schedule: { sunday: Array.from({ length: n }, (_, i) => ({ time: String(i) })) },
        profiles: Array.from({ length: n }, () => ({})),
        date_overrides: Object.fromEntries(Array.from({ length: n }, (_, i) => ['d' + i, 'p'])),
        extra_off_days: Array.from({ length: n }, () => ({})),
      };
      assert.equal(summarise(doc), [bells, profiles, special, daysOff].join('، '), 'count ' + n);
    }
  } finally {
    speak('he');
  }
});

test('the page\'s own words in Arabic keep a typed time left to right inside the sentence', () => {
  speak('ar');
  try {
    assert.equal(parseTimes('25:00').error, 'لا يوجد وقت \u206625:00\u2069');
    assert.equal(parseTimes('x').error, 'اكتبوا وقتًا مثل 08:00');
  } finally {
    speak('he');
  }
  assert.equal(parseTimes('25:00').error, 'אין שעה 25:00');
});

test('a catalogue fetched is kept, and used while the program cannot be reached', async () => {
  const kept = new Map();
  const store = { get: (k) => (kept.has(k) ? kept.get(k) : null), set: (k, v) => kept.set(k, v) };
  const answer = (status, body) => async () => ({ status, text: async () => body });
  const away = async () => { throw new TypeError('Failed to fetch'); };
  try {
    // Nothing kept yet: a page that cannot reach the program stays as it was.
    speak('he');
    assert.equal(await loadTexts(away, 'ar', store), false);
    assert.equal(language(), 'he');

    assert.equal(await loadTexts(answer(200, JSON.stringify({ 'x.a': 'مرحبا {who}' })), 'ar', store), true);
    assert.equal(textsAreKept(), false);
    assert.equal(kept.get('merovin-texts-ar'), '{"x.a":"مرحبا {who}"}');
    speak('he');
    for (const failing of [away, answer(503, ''), answer(200, '{broken')]) {
      assert.equal(await loadTexts(failing, 'ar', store), true);
      assert.equal(language(), 'ar');
      assert.equal(t('x.a', { who: 'أ' }), 'مرحبا أ');
      assert.equal(textsAreKept(), true);
      speak('he');
    }
    // The next answer replaces what was kept, and the catalogue in use is the program's again.
    assert.equal(await loadTexts(answer(200, JSON.stringify({ 'x.a': 'أهلا' })), 'ar', store), true);
    assert.equal(textsAreKept(), false);
    assert.equal(t('x.a'), 'أهلا');
    // What is kept but no catalogue, or a store that refuses, is not taken; nothing breaks.
    kept.set('merovin-texts-ar', '[1,2]');
    speak('he');
    assert.equal(await loadTexts(away, 'ar', store), false);
    assert.equal(language(), 'he');
    const refusing = { get: () => { throw new Error('denied'); }, set: () => { throw new Error('full'); } };
    assert.equal(await loadTexts(answer(200, '{"x.a":"ب"}'), 'ar', refusing), true);
    speak('he');
    assert.equal(await loadTexts(away, 'ar', refusing), false);
  } finally {
    speak('he');
  }
});
