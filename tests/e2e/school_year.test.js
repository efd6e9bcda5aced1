// A school year on a computer that never downloaded the vacation list: the card's standing alert
// and its button, the estimated vacations it adds and takes back, in both languages; the weekly
// days offered once a calendar is chosen; a feast kept longer from its row.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until } = require('./harness');
const { TEST_TIMEOUT, accepted, acting, expectText, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

// The first day of school year 2026/27 (the Hebrew year 5787 begins on 12 September).
const CLOCK = '2026-09-01 10:00:05';
const WIDE = { width: 1366, height: 900 };

const state = (page) => page.evaluate(async () => (await fetch('/api/state', { cache: 'no-store' })).json());

async function showTab(page, name) {
  const tab = page.getByRole('tab', { name, exact: true });
  await tab.click();
  await until(async () => (await tab.getAttribute('aria-selected')) === 'true', name + ' chosen');
}

// The vacations of 5787 by the usual rules, as the office should find them in config.json.
const ESTIMATE_5787 = [
  ['2026-09-11', '2026-09-13', 'ראש השנה'],
  ['2026-09-20', '2026-09-21', 'יום כיפור'],
  ['2026-09-25', '2026-10-04', 'חופשת סוכות'],
  ['2026-12-06', '2026-12-12', 'חופשת חנוכה'],
  ['2027-03-23', '2027-03-23', 'פורים'],
  ['2027-04-15', '2027-04-29', 'חופשת פסח'],
  ['2027-05-25', '2027-05-25', 'ל״ג בעומר'],
  ['2027-06-10', '2027-06-11', 'שבועות'],
  ['2027-07-01', '2027-08-31', 'חופשת הקיץ'],
];

describe('the school year without a vacation list', { timeout: TEST_TIMEOUT * 4 }, () => {
  it('alerts on the card, adds the estimated vacations from the alert, and takes them back in one step',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted(), clock: CLOCK }, async (page, program) => {
      const alert = page.locator('#alerts .alert-vacations');
      await alert.waitFor();
      assert.match(await alert.locator('.alert-text').textContent(),
        /^חופשות שנת הלימודים אינן ידועות: לוח החופשות לא הורד מעולם, ולכן הפעמון יצלצל בחופשות/);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-alert-he.png') });
      assert.deepEqual(await seriousViolations(page), []);

      // The holidays tab says what the computed days are, and names the Hebrew year in letters.
      await showTab(page, 'ימי חופשה');
      assert.match(await page.locator('#sync-label').textContent(), /רק את ימי החג עצמם, לא את חופשות בית הספר/);
      await page.locator('#holiday-list > li', { hasText: 'ראש השנה תשפ״ז' }).waitFor();
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-holidays-before-he.png') });
      assert.equal(program.readConfig().extra_off_ranges, undefined, 'nothing estimated before the office asks');

      await acting(page, () => alert.getByRole('button', { name: 'הוספת החופשות המשוערות' }).click());
      await expectText(page.locator('#notice-text'),
        'נוספו 9 חופשות משוערות לשנת הלימודים תשפ״ז. בדקו אותן מול לוח בית הספר, ושנו או מחקו את מה שאינו מתאים.');
      const ranges = program.readConfig().extra_off_ranges;
      assert.deepEqual(ranges.map((r) => [r.start, r.end, r.name]), ESTIMATE_5787);
      assert.ok(ranges.every((r) => r.estimated === true), 'each range marked estimated');
      await until(async () => (await alert.count()) === 0, 'the alert gone once the vacations are added');

      // Each is a local day off the office can remove, marked as an estimate.
      const pesach = page.locator('#holiday-list > li', { hasText: 'חופשת פסח' });
      await pesach.waitFor();
      assert.match(await pesach.innerText(), /15\.04\.2027 – 29\.04\.2027/);
      assert.equal(await pesach.locator('.tag', { hasText: 'משוער' }).count(), 1);
      const purim = page.locator('#holiday-list > li', { hasText: 'פורים' });
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-holidays-he.png'), fullPage: true });
      await acting(page, () => purim.getByRole('button', { name: /^מחיקה/ }).click());
      await until(() => program.readConfig().extra_off_ranges.length === 8, 'the one-day estimate removed');

      // Ctrl+Z takes back the latest undoable step: the whole set, what is left of it.
      await acting(page, () => page.keyboard.press('Control+z'));
      await until(() => (program.readConfig().extra_off_ranges || []).length === 0, 'the estimate taken back');
      await alert.waitFor();
    }, WIDE));

  it('says the same in Arabic, the Hebrew year in digits', { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted({ language: 'ar' }), clock: CLOCK }, async (page, program) => {
      const alert = page.locator('#alerts .alert-vacations');
      await alert.waitFor();
      assert.match(await alert.locator('.alert-text').textContent(), /^عطل السنة الدراسية غير معروفة/);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-alert-ar.png') });
      await acting(page, () => alert.getByRole('button', { name: 'إضافة العطل التقديرية' }).click());
      await until(async () => (await page.locator('#notice-text').textContent()).startsWith(
        'أُضيفت 9 عطل تقديرية للسنة الدراسية \u20662026–2027\u2069'), 'the Arabic notice');
      const names = program.readConfig().extra_off_ranges.map((r) => r.name);
      assert.equal(names[0], 'رأس السنة العبرية');
      assert.equal(names[8], 'العطلة الصيفية');
      await showTab(page, 'أيام العطل');
      await page.locator('#holiday-list > li', { hasText: 'رأس السنة العبرية 5787' }).waitFor();
      assert.match(await page.locator('#sync-label').textContent(), /أيام الأعياد نفسها فقط، لا العطل المدرسية/);
      await page.locator('#holiday-list > li', { hasText: 'عطلة عيد الفصح العبري' }).waitFor();
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-holidays-ar.png'), fullPage: true });
      assert.deepEqual(await seriousViolations(page), []);
    }, WIDE));

  it('offers the calendar\'s usual weekdays once and keeps what the office chooses', { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted(), clock: CLOCK }, async (page, program) => {
      await showTab(page, 'הגדרות וגיבוי');
      const choice = page.getByRole('group', { name: 'לוח החגים של בית הספר' });
      const offer = page.locator('#week-offer');
      await acting(page, () => choice.getByRole('radio', { name: 'החגים המוסלמיים' }).check());
      await offer.waitFor();
      await expectText(page.locator('#week-offer-text'), 'בבתי ספר מוסלמיים לומדים בדרך כלל בימים שבת, ראשון, ' +
        'שני, שלישי, רביעי וחמישי, ויום שישי הוא יום המנוחה. לצלצל בימים האלה?');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-week-offer.png') });
      // Nothing changes until she answers.
      assert.equal(program.readConfig().enabled_days.friday, true);
      await acting(page, () => offer.getByRole('button', { name: 'לצלצל בימים האלה' }).click());
      await until(() => program.readConfig().enabled_days.friday === false, 'Friday without bells');
      const days = program.readConfig().enabled_days;
      assert.deepEqual(days, { sunday: true, monday: true, tuesday: true, wednesday: true, thursday: true,
        friday: false, saturday: true });
      assert.equal(await offer.isHidden(), true);
      assert.equal(await page.locator('#notice-text').textContent(),
        'ימי הצלצול מעכשיו: שבת, ראשון, שני, שלישי, רביעי וחמישי');

      // Another calendar offers its own; declined, the week stays as she set it.
      await acting(page, () => choice.getByRole('radio', { name: 'החגים הנוצריים (הכנסייה המערבית)' }).check());
      await offer.waitFor();
      assert.match(await page.locator('#week-offer-text').textContent(), /^בבתי ספר נוצריים/);
      await offer.getByRole('button', { name: 'להשאיר כמו שהוא' }).click();
      assert.equal(await offer.isHidden(), true);
      assert.deepEqual(program.readConfig().enabled_days, days);
      // The western church's Easter is chosen beside the calendar, the Julian one by default.
      const easter = page.getByRole('group', { name: 'תאריך חג הפסחא' });
      assert.equal(await easter.getByRole('radio', { name: /^התאריך היוליאני/ }).isChecked(), true);
      // A page that reloads offers nothing again: the offer follows a choice only.
      await page.reload();
      await page.getByRole('main').waitFor();
      await showTab(page, 'הגדרות וגיבוי');
      assert.equal(await offer.isHidden(), true);
    }, WIDE));

  it('keeps a feast longer from its row, for every year, and back to the usual span', { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted({ school_calendar: 'muslim' }), clock: CLOCK }, async (page, program) => {
      await showTab(page, 'ימי חופשה');
      // Eid al-Adha 1448, 16 May 2027, from the Day of Arafat as such schools keep it.
      const adha = page.locator('#holiday-list > li', { hasText: 'עיד אל-אדחא' }).first();
      await adha.waitFor();
      assert.match(await adha.innerText(), /15\.05\.2027 – 19\.05\.2027/);
      await adha.getByText('משך החג').click();
      await adha.getByRole('spinbutton', { name: 'ימים אחרי החג: עיד אל-אדחא' }).fill('2');
      await acting(page, () => adha.getByRole('button', { name: 'שמירה לכל שנה' }).click());
      await until(() => JSON.stringify(program.readConfig().feast_spans) ===
        JSON.stringify({ eid_al_adha: { before: 1, after: 2 } }), 'the span stored');
      await expectText(page.locator('#notice-text'),
        'עיד אל-אדחא: מעכשיו 7 ימי חופשה בכל שנה (בפעם הבאה: \u206615.05.2027 – 21.05.2027\u2069)');
      const longer = page.locator('#holiday-list > li', { hasText: 'עיד אל-אדחא' }).first();
      await until(async () => /15\.05\.2027 – 21\.05\.2027/.test(await longer.innerText()), 'the longer Eid listed');
      // The row is made anew under its new dates; the focus stays with the feast's span.
      await until(() => page.evaluate(() => document.activeElement.tagName === 'SUMMARY' &&
        document.activeElement.closest('li').textContent.includes('עיד אל-אדחא')), 'the focus on the Eid\'s span');
      // Independence Day is the law's: no move and no span on its row.
      const independence = page.locator('#holiday-list > li', { hasText: 'יום העצמאות' }).first();
      assert.equal(await independence.locator('.move-btn').count(), 0);
      assert.equal(await independence.locator('.feast-span').count(), 0);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'school-year-feast-span.png'), fullPage: true });

      await acting(page, () => page.getByRole('button', { name: /^ביטול/ }).first().click());
      await until(() => program.readConfig().feast_spans === undefined, 'the span taken back');
    }, WIDE));
});
