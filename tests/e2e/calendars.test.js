// The school's calendar, its computed days moved by a day, the vacation feed's address and
// following another computer's timetable, through the page against the real program.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, writeSilentWav } = require('./harness');
const { TEST_TIMEOUT, accepted, acting, expectText, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

// A fixed day, so the school year's computed feasts are the same on every run.
const CLOCK = '2026-12-21 10:00:05';
const WIDE = { width: 1366, height: 768 };
const NARROW = { width: 800, height: 900 };


const state = (page) => page.evaluate(async () => (await fetch('/api/state', { cache: 'no-store' })).json());

async function showTab(page, name) {
  const tab = page.getByRole('tab', { name, exact: true });
  await tab.click();
  await until(async () => (await tab.getAttribute('aria-selected')) === 'true', name + ' chosen');
}

// Rows of the holidays list that run past the list's width or cut their buttons.
function overflowingRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#holiday-list > li')].filter((li) => {
    const box = li.getBoundingClientRect();
    return li.scrollWidth > li.clientWidth + 1 ||
      [...li.querySelectorAll('button')].some((b) => {
        const r = b.getBoundingClientRect();
        return r.left < box.left - 1 || r.right > box.right + 1;
      });
  }).map((li) => li.textContent));
}

const calendarSeed = (extra) => ({ config: accepted(extra || {}), clock: CLOCK });

describe('the school\'s calendar and the vacation feed', { timeout: TEST_TIMEOUT * 6 }, () => {
  it('chooses the Muslim calendar with a notice that is one undo step, and undoes it',
    { timeout: TEST_TIMEOUT }, () => run.withPanel(calendarSeed(), async (page, program) => {
      await showTab(page, 'הגדרות וגיבוי');
      const choice = page.getByRole('group', { name: 'לוח השנה של בית הספר' });
      assert.equal(await choice.getByRole('radio', { name: 'החגים היהודיים (ממלכתי)' }).isChecked(), true);
      await acting(page, () => choice.getByRole('radio', { name: 'החגים המוסלמיים' }).check());
      const notice = page.locator('#notice-text');
      await until(async () => /^מעכשיו החגים היהודיים אינם ימי חופשה אלא החגים המוסלמיים/.test(await notice.textContent()),
        'the calendar\'s notice');
      assert.match(await notice.textContent(), /(נוספו|נוסף|בוטלו|בוטל|לא השתנה)/);
      assert.equal(program.readConfig().school_calendar, 'muslim');
      assert.equal((await state(page)).schoolCalendar, 'muslim');
      // With another calendar, an empty feed address means no feed at all.
      await expectText(page.locator('#feed-hint'),
        'ריק: אין רשימת חופשות מקוונת, וימי החופשה של החגים מחושבים במחשב זה. אפשר להזין כתובת \u2066https://\u2069, כתובת \u2066file:\u2069 או נתיב מלא לקובץ.');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-notice.png') });

      const undo = page.getByRole('button', { name: /^ביטול: מעכשיו החגים היהודיים/ });
      assert.equal(await undo.isEnabled(), true);
      await acting(page, () => undo.click());
      await until(async () => (await choice.getByRole('radio', { name: 'החגים היהודיים (ממלכתי)' }).isChecked()),
        'the Jewish calendar chosen again');
      assert.equal(program.readConfig().school_calendar || 'jewish', 'jewish');
      assert.equal('schoolCalendar' in (await state(page)), false);
      await expectText(page.locator('#feed-hint'),
        'ריק: הכתובת המובנית של החגים היהודיים. אפשר להזין כתובת \u2066https://\u2069, כתובת \u2066file:\u2069 או נתיב מלא לקובץ.');
    }, WIDE));

  it('marks the estimated feasts, moves one a day later from its row and back, and refuses a second step',
    { timeout: TEST_TIMEOUT }, () => run.withPanel(calendarSeed({ school_calendar: 'muslim' }), async (page, program) => {
      await showTab(page, 'ימי חופשה');
      const rows = page.locator('#holiday-list > li');
      const estimated = rows.filter({ has: page.locator('.tag', { hasText: 'משוער' }) });
      await estimated.first().waitFor();
      const entry = (await state(page)).holidays.find((h) => h.estimated === true);
      assert.ok(entry && entry.computed === true, 'an estimated computed day in the state');
      const [y, m, d] = entry.date.split('-');
      const dotted = d + '.' + m + '.' + y;
      const next = new Date(Number(y), Number(m) - 1, Number(d) + 1);
      const nextDotted = String(next.getDate()).padStart(2, '0') + '.' + String(next.getMonth() + 1).padStart(2, '0') +
        '.' + next.getFullYear();
      const row = rows.filter({ hasText: entry.summary }).filter({ hasText: dotted });
      assert.equal(await row.count(), 1);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-holidays-wide.png') });

      // From the keyboard: the button takes the focus and Enter moves the day.
      const later = row.getByRole('button', { name: 'דחייה ביום: ' + entry.summary + ', ל-' + nextDotted });
      await later.focus();
      await acting(page, () => page.keyboard.press('Enter'));
      assert.deepEqual(program.readConfig().moved_holidays, { [entry.date]: 1 });
      const moved = rows.filter({ hasText: entry.summary }).filter({ hasText: 'נדחה ביום (במקום ' + dotted + ')' });
      await moved.waitFor();
      assert.match(await moved.innerText(), new RegExp(nextDotted.replace(/\./g, '\\.')));
      await until(async () => (await page.locator('#notice-text').textContent()) === entry.summary + ' הוזז ל-' + nextDotted,
        'the move\'s notice');
      // The focus stays on the moved day's row, now on its way back.
      await until(() => page.evaluate(() => document.activeElement.closest('li.moved') !== null),
        'the focus on the moved row');
      const after = (await state(page)).holidays.find((h) => h.computedDate === entry.date);
      assert.equal(after.moved, 1);

      // A moved day only goes back; a second step the same way is the program's to refuse.
      assert.equal(await moved.getByRole('button', { name: /^דחייה ביום/ }).count(), 0);
      const refusal = await page.evaluate(async (date) => (await fetch('/api/action', { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op: 'move_holiday', date, by: 1 }) })).json(),
      entry.date);
      assert.equal(refusal.ok, false);
      assert.equal(refusal.error, 'יום החופשה כבר הוזז ביום אחד; אפשר רק להחזיר אותו למקומו.');

      await page.setViewportSize(NARROW);
      await moved.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-holidays-narrow.png') });
      assert.deepEqual(await overflowingRows(page), [], 'rows cut at 800x900');
      assert.deepEqual(await seriousViolations(page), []);

      await acting(page, () => moved.getByRole('button',
        { name: 'החזרה לתאריך המחושב: ' + entry.summary + ', ' + dotted }).click());
      await until(async () => JSON.stringify(program.readConfig().moved_holidays || {}) === '{}', 'the move taken back');
      await row.getByRole('button', { name: /^הקדמה ביום/ }).waitFor();
      assert.equal((await state(page)).holidays.find((h) => h.date === entry.date).moved, undefined);
    }, WIDE));

  it('refuses a plain http feed address by the field, saves a path and clears it',
    { timeout: TEST_TIMEOUT }, () => run.withPanel(calendarSeed(), async (page, program) => {
      await showTab(page, 'הגדרות וגיבוי');
      const field = page.getByRole('textbox', { name: 'כתובת רשימת החופשות' });
      assert.equal(await field.inputValue(), '');
      const save = page.getByRole('button', { name: 'שמירת הכתובת' });
      await field.fill('http://example.org/vacations.ics');
      await acting(page, () => save.click());
      await expectText(page.locator('#feed-error'), 'כתובת \u2066http://\u2069 אינה מאובטחת. הזינו כתובת שמתחילה ב-\u2066https://\u2069.');
      assert.equal(program.readConfig().vacation_feed_url || '', '');
      await field.fill('vacations.ics');
      await acting(page, () => field.press('Enter'));
      await expectText(page.locator('#feed-error'),
        'כתובת רשימת החופשות אינה תקינה: הזינו כתובת \u2066https://\u2069, כתובת \u2066file:\u2069 או נתיב מלא לקובץ.');

      const file = path.join(run.tmp, 'vacations-' + Date.now() + '.ics');
      await field.fill(file);
      await acting(page, () => save.click());
      await until(async () => (await page.locator('#feed-error + .saved').textContent()) === 'כתובת רשימת החופשות נשמרה',
        'the saved word by the field');
      assert.equal(await page.locator('#feed-error').textContent(), '');
      assert.equal(program.readConfig().vacation_feed_url, file);
      assert.equal((await state(page)).vacationFeedUrl, file);
      await showTab(page, 'ימי חופשה');
      await showTab(page, 'הגדרות וגיבוי');
      assert.equal(await field.inputValue(), file);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-feed.png') });

      await field.fill('');
      await acting(page, () => save.click());
      await until(async () => !('vacationFeedUrl' in (await state(page))), 'the address cleared');
      assert.equal(program.readConfig().vacation_feed_url || '', '');
    }, NARROW));
});

describe('following another computer\'s timetable', { timeout: TEST_TIMEOUT * 3 }, () => {
  it('publishes to a share, follows the file, reads a change, refuses the week\'s edits, and stops',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'follow-' + Date.now() + '.wav'));
      const share = fs.mkdtempSync(path.join(run.tmp, 'share-'));
      const file = path.join(share, 'settings.json');
      // A settings file written by hand, without the days' switches: what is published is the
      // record as the program has it, so a follower still gets every member it needs.
      const config = accepted({ audio_file: sound, schedule: { monday: [{ time: '08:00', enabled: true }] } });
      return run.withPanel({ config, clock: CLOCK }, async (page, program) => {
        await showTab(page, 'הגדרות וגיבוי');
        const card = page.getByRole('region', { name: 'מעקב אחרי הלוח של מחשב אחר' });
        await expectText(card.locator('#follow-status'), 'מחשב זה אינו עוקב אחרי מחשב אחר: הלוח נערך כאן.');

        await card.getByRole('textbox', { name: 'קובץ ההגדרות המשותף' }).fill(file);
        await acting(page, () => card.getByRole('button', { name: 'פרסום', exact: true }).click());
        await until(async () => (await page.locator('#publish-error + .saved').textContent()) === 'ההגדרות פורסמו ל-\u2066' + file + '\u2069',
          'the published word');
        const exported = fs.readFileSync(file, 'utf8');
        const shared = JSON.parse(exported);
        assert.equal(shared.audio_file, sound, 'the share holds this computer\'s settings');
        assert.deepEqual(shared.schedule.monday, [{ time: '08:00', enabled: true }]);
        assert.equal(Object.keys(shared.enabled_days).length, 7, 'every day\'s switch is published');
        assert.equal((await state(page)).follow.publishTo, file);
        // Every later change goes to the share by itself; the card says when it last did.
        await until(async () => /^פורסם ב-[0-9]{2}:[0-9]{2}$/.test(await card.locator('#publish-status').textContent()),
          'when it was published');

        // The office changes its timetable: the file on the share now has another bell.
        const published = JSON.parse(exported);
        published.schedule.monday.push({ time: '09:15', enabled: true });
        fs.writeFileSync(file, JSON.stringify(published, null, 2));

        const follow = card.getByRole('textbox', { name: 'מעקב אחרי קובץ ההגדרות' });
        await follow.fill(file);
        await acting(page, () => card.getByRole('button', { name: 'מעקב', exact: true }).click());
        await acting(page, () => card.getByRole('button', { name: 'קריאה עכשיו' }).click());
        const line = page.locator('#status-follow');
        await until(async () => (await line.isVisible()) &&
          /^עוקב אחרי .* \(נקרא ב-[0-9]{2}:[0-9]{2}\)$/.test(await line.textContent()), 'the card\'s follow line', 10000);
        assert.ok((await line.textContent()).includes(file));
        await expectText(card.locator('#follow-status'), await line.textContent());
        assert.equal(await page.locator('#follow-problem').isVisible(), false);
        await until(() => JSON.stringify((program.readConfig().schedule.monday || []).map((b) => b.time)) ===
          JSON.stringify(['08:00', '09:15']), 'the followed timetable taken');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'follow-settings.png') });

        // Another school's office writes its file over this one: refused, taken only when asked.
        const foreign = JSON.parse(fs.readFileSync(file, 'utf8'));
        foreign.schedule.monday = [{ time: '06:06', enabled: true }];
        foreign.publication = { office: 'b7e1c2d94f', computer: 'OTHER-PC', at: '', sequence: 1 };
        fs.writeFileSync(file, JSON.stringify(foreign, null, 2));
        await acting(page, () => card.getByRole('button', { name: 'קריאה עכשיו' }).click());
        const take = card.getByRole('button', { name: 'קבלת הקובץ הזה' });
        await take.waitFor();
        assert.match(await card.locator('#follow-problem').textContent(), /^הקובץ לא נלקח: הוא פורסם במחשב \u2068OTHER-PC\u2069 \(משרד \u2068b7e1c2d9\u2069\)/);
        assert.deepEqual((program.readConfig().schedule.monday || []).map((b) => b.time), ['08:00', '09:15']);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'follow-refused.png') });
        await acting(page, () => take.click());
        await until(() => JSON.stringify((program.readConfig().schedule.monday || []).map((b) => b.time)) ===
          JSON.stringify(['06:06']), 'the other office\'s timetable taken');
        await until(async () => !(await take.isVisible()) && !(await card.locator('#follow-problem').isVisible()),
          'the refusal gone');

        // The log names the timetable taken from the file in the page's words.
        await showTab(page, 'יומן צלצולים');
        const taken = page.locator('#log-rows tr', { hasText: 'מערכת הצלצולים התעדכנה מ-\u2066' + file + '\u2069' });
        await taken.first().waitFor();
        assert.match(await taken.first().innerText(), /מעקב[\s\S]*עודכן/);

        // The week's edit controls are disabled and say why; an edit sent anyway is refused.
        await showTab(page, 'לוח שבועי');
        await expectText(page.locator('#week-follow-note'),
          'הלוח מגיע מ-\u2066' + file + '\u2069, ולכן אי אפשר לערוך אותו כאן. שנו אותו במחשב המשרד, או הפסיקו את המעקב בלשונית ההגדרות.');
        const editable = () => page.evaluate(() => [...document.querySelectorAll('#pane-week .edit-control')]
          .filter((c) => !c.disabled).length);
        assert.ok(await page.locator('#pane-week .edit-control').count() > 0);
        await until(async () => (await editable()) === 0, 'the week\'s edit controls disabled');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'follow-week.png') });
        await showTab(page, 'ימי חופשה');
        await page.getByLabel('יום חופשה מקומי').fill('10.01.2027');
        await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
        await expectText(page.locator('#holidays-error'), 'הלוח מגיע מ-\u2066' + file + '\u2069 ; שנו אותו במחשב המשרד');

        await showTab(page, 'הגדרות וגיבוי');
        await acting(page, () => card.getByRole('button', { name: 'הפסקת המעקב' }).click());
        await until(async () => !(await line.isVisible()), 'the card\'s line gone');
        assert.equal(program.readConfig().follow_settings_from || '', '');
        await expectText(card.locator('#follow-status'), 'מחשב זה אינו עוקב אחרי מחשב אחר: הלוח נערך כאן.');
        await until(async () => (await editable()) > 0, 'the week editable again');
        assert.equal(await page.locator('#week-follow-note').isVisible(), false);
        assert.deepEqual(await seriousViolations(page), []);
      }, WIDE);
    });

  it('shows a problem reading the followed file on the card and the settings tab',
    { timeout: TEST_TIMEOUT }, () => {
      const missing = path.join(run.tmp, 'no-share-' + Date.now(), 'settings.json');
      return run.withPanel({ config: accepted({ follow_settings_from: missing }), clock: CLOCK }, async (page) => {
        const problem = page.locator('#status-follow-problem');
        await until(async () => (await problem.isVisible()) && /הקובץ לא נמצא/.test(await problem.textContent()),
          'the card\'s problem line', 10000);
        await showTab(page, 'הגדרות וגיבוי');
        await expectText(page.locator('#follow-problem'), await problem.textContent());
        assert.equal(await page.getByRole('textbox', { name: 'מעקב אחרי קובץ ההגדרות' }).inputValue(), missing);
      }, NARROW);
    });
});

describe('in Arabic', { timeout: TEST_TIMEOUT * 2 }, () => {
  it('names the calendars, the estimated mark and the move buttons in Arabic',
    { timeout: TEST_TIMEOUT }, () => run.withPanel(calendarSeed({ language: 'ar', school_calendar: 'muslim' }),
      async (page, program) => {
        await page.locator('#tab-settings').click();
        const choice = page.getByRole('group', { name: 'تقويم أعياد المدرسة' });
        assert.equal(await choice.getByRole('radio', { name: 'الأعياد الإسلامية' }).isChecked(), true);
        await expectText(page.locator('#feed-hint'),
          'فارغ: لا توجد قائمة عطل على الإنترنت، وتُحسب أيام عطلة الأعياد على هذا الحاسوب. يمكن إدخال عنوان \u2066https://\u2069 أو عنوان \u2066file:\u2069 أو مسار كامل لملف.');
        await page.getByRole('region', { name: 'متابعة جدول الأجراس من حاسوب آخر' }).waitFor();
        await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-settings-ar.png'), fullPage: true });

        await page.locator('#tab-holidays').click();
        const row = page.locator('#holiday-list > li').filter({ has: page.locator('.tag', { hasText: 'تقديري' }) }).first();
        await row.waitFor();
        const later = row.getByRole('button', { name: /^تأجيل يومًا: .+، إلى [0-9]{2}\.[0-9]{2}\.[0-9]{4}$/ });
        await acting(page, () => later.click());
        await row.locator('.tag', { hasText: /^أُجِّل يومًا \(بدلًا من [0-9.]+\)$/ }).waitFor();
        assert.equal(Object.values(program.readConfig().moved_holidays).join(), '1');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'calendar-holidays-ar.png') });
        assert.deepEqual(await overflowingRows(page), []);
        assert.deepEqual(await seriousViolations(page), []);
      }, Object.assign({ locale: 'ar' }, NARROW)));
});
