// The page in Arabic: switched on the settings tab, it takes its words at once (in another window
// too), shows no Hebrew but the school's own names, passes axe-core, cuts no text off in the
// card, the tabs and the day headers, and gives the Hebrew back when switched back.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, openPage, closePage, localDate, writeSilentWav } = require('./harness');
const { TEST_TIMEOUT, accepted, acting, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

const DAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const LABELS = ['שיעור 1', 'הפסקה גדולה', 'סוף יום'];
const PROFILE = 'יום קצר';
const FEED_NAMES = ['חופשת חנוכה', 'ט"ו בשבט'];
const LOCAL_DAY_OFF = 'יום ספורט';
// What the school typed or the feed sent stays as it is in any language.
const USER_DATA = [...LABELS, PROFILE, ...FEED_NAMES, LOCAL_DAY_OFF, 'יום קודם'];

const HEBREW = /[\u0590-\u05FF]/;
const TABS = ['tab-week', 'tab-special', 'tab-holidays', 'tab-sound', 'tab-log', 'tab-settings'];

function seed(sound) {
  const schedule = {};
  const enabled = {};
  for (const d of DAYS) {
    schedule[d] = d === 'saturday' ? [] : [['08:00', LABELS[0]], ['11:30', LABELS[1]], ['13:25', LABELS[2]]]
      .map(([time, label]) => ({ time, enabled: true, label }));
    enabled[d] = d !== 'saturday';
  }
  return {
    config: accepted({
      schedule, enabled_days: enabled, audio_file: sound,
      profiles: [{ id: 'short', name: PROFILE, times: [{ time: '08:00', enabled: true }] }],
      date_overrides: { [localDate(5)]: 'short' },
      extra_off_days: [{ date: localDate(20), name: LOCAL_DAY_OFF }],
    }),
    cache: {
      updated_at: localDate(-1) + 'T07:30:00',
      ranges: [
        { start: localDate(9), end: localDate(13), summary: FEED_NAMES[0], source: 'vacation' },
        { start: localDate(30), end: localDate(30), summary: FEED_NAMES[1], source: 'hebcal' },
      ],
    },
    clock: localDate(0) + ' 07:00:05',
  };
}

// Every Hebrew run the page shows or names (text, aria-label, placeholder, title, an option's
// label), with where it is; the school's own names and the language's own name are left out.
function hebrewShown(page) {
  return page.evaluate(({ userData, source }) => {
    const hebrew = new RegExp(source);
    const strip = (s) => userData.reduce((acc, u) => acc.split(u).join(''), s);
    const found = [];
    const where = (el) => {
      const parts = [];
      for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) {
        parts.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : e.classList.length ? '.' + e.classList[0] : ''));
      }
      return parts.join(' > ');
    };
    const shown = (el) => !!el && el.closest('[hidden]') === null && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden';
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest('script, style, [lang="he"]')) continue;
      const rest = strip(n.textContent);
      if (hebrew.test(rest) && (shown(el) || el.closest('.visually-hidden'))) {
        found.push(where(el) + ': ' + n.textContent.trim());
      }
    }
    for (const el of document.body.querySelectorAll('[aria-label], [placeholder], [title], optgroup, option')) {
      if (!shown(el) && !el.closest('select')) continue;
      for (const attr of ['aria-label', 'placeholder', 'title', 'label']) {
        const v = el.getAttribute(attr);
        if (v && hebrew.test(strip(v))) found.push(where(el) + ' [' + attr + ']: ' + v);
      }
    }
    return [...new Set(found)];
  }, { userData: USER_DATA, source: HEBREW.source });
}

// Texts cut off: a box that holds text and is narrower than its text (scrollWidth past
// clientWidth), or a text run wider than the box it sits in.
function cutTexts(page, scopes) {
  return page.evaluate((selectors) => {
    const cut = [];
    const boxes = new Set();
    for (const sel of selectors) {
      for (const scope of document.querySelectorAll(sel)) {
        const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (!n.textContent.trim()) continue;
          let el = n.parentElement;
          if (!el || el.closest('[hidden], .visually-hidden') || el.getClientRects().length === 0) continue;
          while (el !== scope && getComputedStyle(el).display === 'inline') el = el.parentElement;
          // Shown to assistive technology only (clipped to a pixel on purpose).
          const own = el.getBoundingClientRect();
          if (own.width <= 1 && own.height <= 1) continue;
          boxes.add(el);
          const range = document.createRange();
          range.selectNodeContents(n);
          const r = range.getBoundingClientRect();
          const b = el.getBoundingClientRect();
          if (r.width > 0 && (r.left < b.left - 1 || r.right > b.right + 1)) {
            cut.push(sel + ' "' + n.textContent.trim() + '": text ' + Math.round(r.width) + 'px in a box of ' + Math.round(b.width) + 'px');
          }
        }
      }
    }
    for (const el of boxes) {
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible') {
        cut.push((el.id || el.className) + ' "' + el.textContent.trim().slice(0, 60) + '": ' + el.scrollWidth + 'px in ' + el.clientWidth + 'px');
      }
    }
    return cut;
  }, scopes);
}


async function showTab(page, id) {
  await page.locator('#' + id).click();
  await until(async () => (await page.locator('#' + id).getAttribute('aria-selected')) === 'true', id + ' chosen');
}

const pageLanguage = (page) => page.evaluate(() => document.documentElement.lang + ' ' + document.documentElement.dir);

describe('the page in Arabic', { timeout: TEST_TIMEOUT * 4 }, () => {
  it('switches at once, shows no Hebrew but the school\'s names, passes axe-core and cuts no text off, and switches back',
    { timeout: TEST_TIMEOUT * 3 }, async () => {
      const sound = writeSilentWav(path.join(run.tmp, 'bell.wav'));
      const program = run.program(seed(sound));
      await program.start();
      let page;
      let other;
      try {
        page = await openPage(run, program, { width: 1366, height: 768 });
        await page.getByRole('main').waitFor();
        // A second window on the same program follows the switch made in the first.
        other = await openPage(run, program, { width: 1240, height: 860 });
        await other.getByRole('main').waitFor();
        assert.equal(await pageLanguage(page), 'he rtl');

        await showTab(page, 'tab-settings');
        const arabic = page.getByRole('radio', { name: 'العربية' });
        const hebrew = page.getByRole('radio', { name: 'עברית' });
        assert.equal(await hebrew.isChecked(), true);
        const bodies = [];
        page.on('request', (r) => {
          if (r.url().endsWith('/api/action') && r.method() === 'POST') bodies.push(JSON.parse(r.postData()));
        });
        await acting(page, () => arabic.check());
        assert.deepEqual(bodies, [{ op: 'set_language', value: 'ar' }]);
        await until(async () => (await pageLanguage(page)) === 'ar rtl', 'lang="ar" dir="rtl"');
        await page.getByRole('heading', { name: 'الإعدادات', exact: true }).waitFor();
        assert.equal(await arabic.isChecked(), true);
        await until(async () => (await pageLanguage(other)) === 'ar rtl', 'the other window in Arabic', 10000);
        await other.getByRole('tab', { name: 'الجدول الأسبوعي' }).waitFor();

        const problems = [];
        for (const [width, height] of [[1366, 768], [800, 900]]) {
          await page.setViewportSize({ width, height });
          for (const tab of TABS) {
            await showTab(page, tab);
            await page.screenshot({ path: path.join(SCREENSHOTS, 'arabic-' + width + 'x' + height + '-' + tab + '.png') });
            const size = width + 'x' + height + ' ' + tab;
            for (const h of await hebrewShown(page)) problems.push(size + ' Hebrew: ' + h);
            for (const c of await cutTexts(page, ['#status', '.quick', '[role="tab"]', '.day-head']))
              problems.push(size + ' cut off: ' + c);
            if (width === 1366) {
              for (const v of await seriousViolations(page)) problems.push(size + ' axe: ' + JSON.stringify(v));
            }
          }
        }
        // Back to Hebrew, and the Hebrew words are back with nothing Arabic left.
        await page.setViewportSize({ width: 1366, height: 768 });
        await showTab(page, 'tab-settings');
        await acting(page, () => page.getByRole('radio', { name: 'עברית' }).check());
        await until(async () => (await pageLanguage(page)) === 'he rtl', 'lang="he" dir="rtl"');
        await page.getByRole('heading', { name: 'הגדרות', exact: true }).waitFor();
        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        await page.getByRole('button', { name: 'צלצול עכשיו' }).waitFor();
        await page.getByRole('region', { name: 'יום ראשון' }).waitFor();
        await page.getByRole('list', { name: 'שעות יום ראשון', exact: true }).waitFor();
        await until(async () => (await pageLanguage(other)) === 'he rtl', 'the other window in Hebrew', 10000);
        assert.deepEqual(await arabicLeft(page), []);

        // Printed whole so a run shows every finding at once, not only the first.
        const found = [...new Set(problems)];
        if (found.length) console.log('arabic page findings:\n' + found.join('\n'));
        assert.deepEqual(found, []);
        await closePage(page);
        page = null;
        await closePage(other);
        other = null;
      } finally {
        if (page) await page.context().close();
        if (other) await other.context().close();
        await program.stop();
      }
    });
});

// Nothing Arabic left once back in Hebrew (the language's own name aside).
function arabicLeft(page) {
  return page.evaluate(() => {
    const arabic = /[\u0600-\u06FF]/;
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (el && !el.closest('script, style, [lang="ar"]') && arabic.test(n.textContent)) found.push(n.textContent.trim());
    }
    return found;
  });
}
