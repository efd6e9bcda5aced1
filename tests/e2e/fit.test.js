// Every text fits, and every tab can be read: a real week of twelve labelled bells a day and a
// special timetable, set through the program's own actions, looked at in Hebrew and in Arabic at
// the window sizes a school office has (a laptop, a wide screen, a narrow window beside another
// program). No text of the card, the tabs, the days, the bells, the special timetable or the
// confirmations may run past its box or be cut with an ellipsis, and axe-core may find nothing
// serious on any tab, in the bell's menu or in the copy tools.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, openPage, closePage, localDate, writeSilentWav } = require('./harness');
const { TEST_TIMEOUT, accepted, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

const SIZES = [[1366, 768], [1920, 1080], [800, 900]];
const TABS = ['tab-week', 'tab-special', 'tab-holidays', 'tab-sound', 'tab-log', 'tab-settings'];
const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday'];

// A school day of twelve bells, each named the way an office names them.
const TIMES = ['08:00', '08:45', '08:50', '09:35', '09:45', '10:30', '10:50', '11:35', '11:40', '12:25', '12:35', '13:20'];
const LABELS = {
  he: ['תחילת שיעור ראשון', 'סוף שיעור ראשון', 'שיעור שני', 'סוף שיעור שני', 'שיעור שלישי', 'הפסקה גדולה',
    'שיעור רביעי', 'סוף שיעור רביעי', 'שיעור חמישי', 'הפסקת צהריים', 'שיעור שישי', 'סוף יום הלימודים'],
  ar: ['بداية الحصة الأولى', 'نهاية الحصة الأولى', 'الحصة الثانية', 'نهاية الحصة الثانية', 'الحصة الثالثة',
    'الاستراحة الكبيرة', 'الحصة الرابعة', 'نهاية الحصة الرابعة', 'الحصة الخامسة', 'استراحة الظهر',
    'الحصة السادسة', 'نهاية اليوم الدراسي'],
};
const PROFILE = { he: 'יום קצר לפני חג', ar: 'يوم قصير قبل العيد' };

// Sends one action as the page does and wants the program to take it.
async function act(page, body) {
  const reply = await page.evaluate(async (b) => {
    const res = await fetch('/api/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json; charset=utf-8' },
      body: JSON.stringify(b),
    });
    return res.json();
  }, body);
  assert.equal(reply && reply.ok, true, 'action ' + JSON.stringify(body) + ' answered ' + JSON.stringify(reply));
  return reply;
}

const state = (page) => page.evaluate(async () => (await fetch('/api/state', { cache: 'no-store' })).json());

// Sunday gets the twelve bells and their labels, every other day a copy, Saturday stays off;
// the special timetable gets the morning's six and is used the day after tomorrow.
async function fillWeek(page, lang) {
  const labels = LABELS[lang];
  const s = await state(page);
  if (!s.days.find((d) => d.key === 'sunday').times.length) {
    await act(page, { op: 'add_times', day: 'sunday', times: TIMES.join(' ') });
  }
  for (let i = 0; i < TIMES.length; i++) await act(page, { op: 'set_label', day: 'sunday', time: TIMES[i], label: labels[i] });
  await act(page, { op: 'copy_all', source: 'sunday' });
  await act(page, { op: 'toggle_day', day: 'saturday', enabled: false });

  let profile = (s.profiles || [])[0];
  if (!profile) {
    await act(page, { op: 'add_profile', name: PROFILE[lang] });
    profile = (await state(page)).profiles[0];
    await act(page, { op: 'add_times', profile: profile.id, times: TIMES.slice(0, 6).join(' ') });
    await act(page, { op: 'set_special_day', date: localDate(2), profile: profile.id });
  } else {
    await act(page, { op: 'rename_profile', id: profile.id, name: PROFILE[lang] });
  }
  for (let i = 0; i < 6; i++) await act(page, { op: 'set_label', profile: profile.id, time: TIMES[i], label: labels[i] });

  const after = await state(page);
  for (const key of WEEKDAYS) {
    const day = after.days.find((d) => d.key === key);
    assert.deepEqual(day.times.map((e) => [e.time, e.label]), TIMES.map((t, i) => [t, labels[i]]), key + "'s bells");
  }
}

// What runs past its box, by selector and text. A box is the nearest element around a text that
// is not inline; it overflows when its content is wider than it (scrollWidth past clientWidth),
// or when a text run's range reaches past it, or past its content where an ellipsis would hide
// the rest. Text fields and choices hold their text without a text node: a field is measured by
// its scrollWidth, a choice by its chosen text laid out in the choice's own font.
function overflowing(page, selectors) {
  return page.evaluate((sels) => {
    const found = [];
    const shown = (el) => el.getClientRects().length > 0 && !el.closest('[hidden], .visually-hidden') &&
      getComputedStyle(el).visibility !== 'hidden';
    // Kept for assistive technology only, clipped to a pixel on purpose.
    const tiny = (el) => {
      const r = el.getBoundingClientRect();
      return r.width <= 1 && r.height <= 1;
    };
    const where = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      (el.classList.length ? '.' + [...el.classList].join('.') : '');
    const px = (v) => parseFloat(v) || 0;
    const contentWidth = (el) => {
      const cs = getComputedStyle(el);
      return el.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
    };
    const measure = (textValue, el) => {
      const cs = getComputedStyle(el);
      const probe = document.createElement('span');
      probe.textContent = textValue;
      Object.assign(probe.style, {
        position: 'absolute', visibility: 'hidden', whiteSpace: 'pre', font: cs.font,
        letterSpacing: cs.letterSpacing, fontFeatureSettings: cs.fontFeatureSettings,
      });
      document.body.append(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return w;
    };
    for (const sel of sels) {
      for (const scope of document.querySelectorAll(sel)) {
        if (!shown(scope)) continue;
        const boxes = new Map();
        const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const words = n.textContent.trim();
          if (!words) continue;
          let el = n.parentElement;
          if (!el || el.closest('option, script, style') || !shown(el)) continue;
          while (el !== scope && getComputedStyle(el).display === 'inline') el = el.parentElement;
          if (tiny(el)) continue;
          if (!boxes.has(el)) boxes.set(el, el.textContent.trim());
          const range = document.createRange();
          range.selectNodeContents(n);
          const r = range.getBoundingClientRect();
          const b = el.getBoundingClientRect();
          if (r.width > 0 && (r.left < b.left - 1 || r.right > b.right + 1)) {
            found.push(sel + ' ' + where(el) + ' "' + words + '": text ' + Math.round(r.width) + 'px in a box of ' + Math.round(b.width) + 'px');
          } else if (getComputedStyle(el).textOverflow === 'ellipsis' && r.width > contentWidth(el) + 1) {
            found.push(sel + ' ' + where(el) + ' "' + words + '": cut with an ellipsis, ' + Math.round(r.width) + 'px in ' + Math.round(contentWidth(el)) + 'px');
          }
        }
        for (const [el, words] of boxes) {
          if (el.scrollWidth > el.clientWidth + 1) {
            found.push(sel + ' ' + where(el) + ' "' + words.slice(0, 60) + '": ' + el.scrollWidth + 'px in ' + el.clientWidth + 'px');
          }
        }
        for (const field of scope.querySelectorAll('input[type="text"], input:not([type])')) {
          if (!field.value || !shown(field)) continue;
          const w = measure(field.value, field);
          if (field.scrollWidth > field.clientWidth + 1 || w > contentWidth(field) + 1) {
            found.push(sel + ' ' + where(field) + ' "' + field.value + '": text ' + Math.round(w) + 'px in a field of ' + Math.round(contentWidth(field)) + 'px');
          }
        }
        for (const choice of scope.querySelectorAll('select')) {
          const opt = choice.selectedOptions[0];
          if (!opt || !shown(choice)) continue;
          // The width the choice needs for its chosen text alone, arrow and padding included.
          const probe = document.createElement('select');
          probe.append(new Option(opt.label));
          const cs = getComputedStyle(choice);
          Object.assign(probe.style, {
            position: 'absolute', visibility: 'hidden', width: 'auto', minWidth: '0', maxWidth: 'none',
            font: cs.font, padding: cs.padding, borderWidth: cs.borderWidth, borderStyle: cs.borderStyle,
            boxSizing: cs.boxSizing,
          });
          choice.parentElement.append(probe);
          const need = probe.getBoundingClientRect().width;
          probe.remove();
          const has = choice.getBoundingClientRect().width;
          if (need > has + 1) {
            found.push(sel + ' ' + where(choice) + ' "' + opt.label + '": needs ' + Math.round(need) + 'px, has ' + Math.round(has) + 'px');
          }
        }
      }
    }
    return [...new Set(found)];
  }, selectors);
}


async function showTab(page, id) {
  // A wide window shows the week beside every other tab and has no tab for it.
  if (id === 'tab-week' && await page.locator('#tab-week').isHidden()) {
    await page.locator('#pane-week').waitFor();
    return;
  }
  await page.locator('#' + id).click();
  await until(async () => (await page.locator('#' + id).getAttribute('aria-selected')) === 'true', id + ' chosen');
}

const pageLanguage = (page) => page.evaluate(() => document.documentElement.lang);

// Everything on the side column and the tab row, on every tab.
const ALWAYS = ['#status', '.quick', '[role="tab"]'];
const ON_TAB = {
  'tab-week': ['.day-picker', '.day-head', '.day-replaced', '.time-item'],
  'tab-special': ['.profile'],
};

describe('the page at a school office\'s window sizes', { timeout: TEST_TIMEOUT * 10 }, () => {
  it('fits every text and passes axe-core in Hebrew and Arabic with a week of twelve bells a day',
    { timeout: TEST_TIMEOUT * 9 }, async () => {
      const sound = writeSilentWav(path.join(run.tmp, 'bell.wav'));
      const program = run.program({
        config: accepted({ audio_file: sound }),
        clock: localDate(0) + ' 07:00:05',
      });
      await program.start();
      let page;
      try {
        page = await openPage(run, program, { width: 1366, height: 768 });
        await page.getByRole('main').waitFor();
        const problems = [];
        for (const lang of ['he', 'ar']) {
          if (lang === 'ar') {
            await act(page, { op: 'set_language', value: 'ar' });
            await until(async () => (await pageLanguage(page)) === 'ar', 'the page in Arabic', 10000);
          }
          await fillWeek(page, lang);
          // The page shows the labels of the last poll.
          await until(() => page.evaluate((last) => [...document.querySelectorAll('#days input.bell-label')]
            .some((i) => i.value === last), LABELS[lang][11]), 'the labels on the page');

          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            // The page lays itself out anew a moment after the resize (a media query's change):
            // until then the week's tab may still be there, and go under the click.
            await until(() => page.evaluate((w) => document.body.classList.contains('is-wide') === (w >= 1600), width),
              'the layout of ' + width + ' px');
            const size = lang + ' ' + width + 'x' + height;
            for (const tab of TABS) {
              await showTab(page, tab);
              const shot = (what) => page.screenshot({ path: path.join(SCREENSHOTS, 'fit-' + lang + '-' + width + 'x' + height + '-' + what + '.png') });
              await shot(tab);
              for (const c of await overflowing(page, ALWAYS.concat(ON_TAB[tab] || []))) problems.push(size + ' ' + tab + ' cut off: ' + c);
              for (const v of await seriousViolations(page)) problems.push(size + ' ' + tab + ' axe: ' + JSON.stringify(v));
              if (tab !== 'tab-week') continue;

              // The narrow window shows one day at a time: each of them is looked at.
              if (width <= 900) {
                for (let i = 1; i < 7; i++) {
                  await page.locator('#day-picker .day-pick').nth(i).click();
                  for (const c of await overflowing(page, ['.day-head', '.time-item'])) problems.push(size + ' day ' + i + ' cut off: ' + c);
                }
                await page.locator('#day-picker .day-pick').first().click();
              }

              // The ring button asks once before it rings; leaving it takes the question back.
              await page.locator('#ring').click();
              await until(async () => (await page.locator('#ring').getAttribute('class')).includes('armed'), 'the ring confirmation');
              await shot('ring-confirm');
              for (const c of await overflowing(page, ['.quick'])) problems.push(size + ' ring confirmation cut off: ' + c);
              await page.locator('#week-title').focus();
              await until(async () => !(await page.locator('#ring').getAttribute('class')).includes('armed'), 'the ring question gone');

              await page.locator('#copy-open').click();
              await page.locator('#copy-tools').waitFor();
              // Opened over the week, the copy tools and the bell's menu are looked at for their
              // colours; the rest of the page was looked at whole above.
              await shot('copy-tools');
              for (const c of await overflowing(page, ['#copy-tools'])) problems.push(size + ' copy tools cut off: ' + c);
              for (const v of await seriousViolations(page, ['color-contrast'])) problems.push(size + ' copy tools axe: ' + JSON.stringify(v));
              await page.locator('#copy-open').click();
              await until(async () => !(await page.locator('#copy-tools').isVisible()), 'the copy tools closed');

              await page.locator('#days .bell-more:visible').first().click();
              await page.locator('#bell-menu').waitFor();
              await shot('bell-menu');
              for (const c of await overflowing(page, ['#bell-menu'])) problems.push(size + ' bell menu cut off: ' + c);
              for (const v of await seriousViolations(page, ['color-contrast'])) problems.push(size + ' bell menu axe: ' + JSON.stringify(v));
              await page.keyboard.press('Escape');
              await until(async () => !(await page.locator('#bell-menu').isVisible()), 'the bell menu closed');
            }
          }
          await page.setViewportSize({ width: 1366, height: 768 });
          await showTab(page, 'tab-week');
        }
        // Printed whole so a run shows every finding at once, not only the first.
        const found = [...new Set(problems)];
        if (found.length) console.log('fit findings (' + found.length + '):\n' + found.join('\n'));
        assert.deepEqual(found, []);
        await closePage(page);
        page = null;
      } finally {
        if (page) await page.context().close();
        await program.stop();
      }
    });
});
