// The page as a school office uses it: one screen, undo, honest status when the program is gone,
// forgiving time and date entry, a guarded "ring now", and no serious accessibility fault.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, openPage, closePage, localDate, dotted, writeSilentWav } = require('./harness');
const {
  TEST_TIMEOUT, accepted, acting, dayRegion, expectTimes, expectText, entries, openBellMenu,
  deleteBell, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

const DAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const LABELS = ['ראשון', 'שני', 'שלישי', 'רביעי', 'חמישי', 'שישי', 'שבת'];

// A real school week: twelve bells Sunday to Thursday with their labels, eight on Friday.
const LONG_DAY = [
  ['08:00', 'שיעור 1'], ['08:45', 'סוף שיעור 1'], ['08:50', 'שיעור 2'], ['09:35', 'הפסקה'],
  ['09:55', 'שיעור 3'], ['10:40', 'סוף שיעור 3'], ['10:45', 'שיעור 4'], ['11:30', 'הפסקה גדולה'],
  ['11:50', 'שיעור 5'], ['12:35', 'סוף שיעור 5'], ['12:40', 'שיעור 6'], ['13:25', 'סוף יום'],
];
const FRIDAY = LONG_DAY.slice(0, 7).concat([['11:30', 'סוף יום']]);

function schoolWeek(extra) {
  const schedule = {};
  const enabled = {};
  for (const d of DAYS) {
    const bells = d === 'saturday' ? [] : d === 'friday' ? FRIDAY : LONG_DAY;
    schedule[d] = bells.map(([time, label]) => ({ time, enabled: true, label }));
    enabled[d] = d !== 'saturday';
  }
  schedule.monday[0].enabled = false;
  return accepted(Object.assign({ schedule, enabled_days: enabled }, extra));
}

async function inViewport(page, locator, what) {
  const box = await locator.boundingBox();
  assert.ok(box, what + ' is not shown');
  const vp = page.viewportSize();
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= vp.width + 0.5 && box.y + box.height <= vp.height + 0.5,
    what + ' is outside the ' + vp.width + 'x' + vp.height + ' window: ' + JSON.stringify(box));
}


const actionBodies = (page) => {
  const bodies = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/action') && r.method() === 'POST') bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
};

const lastBell = (page, label) =>
  page.getByRole('list', { name: 'שעות יום ' + label, exact: true }).getByRole('listitem').last();

describe('office page', { timeout: TEST_TIMEOUT * 16 }, () => {
  it('fits the card, ring now, pause and a twelve-bell week on one screen, and uses wide and narrow windows',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'bell.wav'));
      const cache = {
        updated_at: localDate(-1) + 'T07:30:00',
        ranges: [
          { start: localDate(9), end: localDate(13), summary: 'חופשת חנוכה', source: 'vacation' },
          { start: localDate(30), end: localDate(30), summary: 'ט"ו בשבט', source: 'hebcal' },
        ],
      };
      const config = schoolWeek({
        audio_file: sound,
        profiles: [{ id: 'short', name: 'יום קצר', times: [{ time: '08:00', enabled: true, label: 'שיעור 1' }, { time: '08:35', enabled: true }] }],
        date_overrides: { [localDate(5)]: 'short' },
      });
      // The card's countdown is as long as the time of day makes it; a fixed morning keeps the
      // screen the same whenever the test runs.
      return run.withPanel({ config, cache, clock: localDate(0) + ' 07:00:05' }, async (page) => {
        await expectTimes(page, 'ראשון', LONG_DAY.map(([t]) => t));
        assert.equal(await page.getByRole('heading', { level: 1 }).count(), 1);
        await inViewport(page, page.locator('#status'), 'the next-bell card');
        await inViewport(page, page.getByRole('button', { name: 'צלצול עכשיו' }), 'ring now');
        await inViewport(page, page.getByRole('switch', { name: 'השהיית צלצולי הלוח' }), 'the pause switch');
        for (const label of LABELS.slice(0, 6)) await inViewport(page, lastBell(page, label), 'the last bell of ' + label);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-1240x860.png') });
        assert.equal(await page.evaluate(() => window.scrollY), 0);
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        // What stood above the week when it did not fit, so that a failure names what grew.
        const above = height <= 860 ? '' : await page.evaluate(() => [...document.querySelectorAll(
          '#status, [role=alert], [role=status]')].filter((e) => e.offsetHeight > 0)
          .map((e) => (e.id || e.getAttribute('role')) + ' ' + e.offsetHeight + 'px: ' +
            e.textContent.trim().replace(/\s+/g, ' ').slice(0, 100)).join(' | '));
        assert.ok(height <= 860, 'the main screen is ' + height + ' px high at 1240x860; ' + above);

        // Everything else is one step away.
        for (const [tab, heading] of [['לוחות מיוחדים', 'לוחות מיוחדים'], ['ימי חופשה', 'ימי חופשה קרובים'],
          ['צליל', 'צליל הצלצול'], ['הגדרות וגיבוי', 'הגדרות']]) {
          await page.getByRole('tab', { name: tab }).click();
          await page.getByRole('heading', { name: heading, exact: true }).waitFor();
          await inViewport(page, page.getByRole('heading', { name: heading, exact: true }), heading);
        }
        await page.getByRole('tab', { name: 'ימי חופשה' }).click();
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-1240x860-holidays.png') });
        await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-1240x860-special.png') });

        // At 1920 the week and the chosen part are side by side.
        await page.setViewportSize({ width: 1920, height: 1080 });
        await page.getByRole('heading', { name: 'לוחות מיוחדים', exact: true }).waitFor();
        await inViewport(page, page.getByRole('heading', { name: 'לוחות מיוחדים', exact: true }), 'the profiles beside the week');
        for (const label of LABELS.slice(0, 6)) await inViewport(page, lastBell(page, label), 'the last bell of ' + label + ' at 1920');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-1920x1080.png') });

        // At 800 one day at a time, its times in one column in time order.
        await page.setViewportSize({ width: 800, height: 700 });
        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        const shown = page.locator('.day:visible');
        await until(async () => (await shown.count()) === 1, 'one day to show');
        await page.getByRole('button', { name: 'הצגת יום ראשון' }).click();
        const tiles = await dayRegion(page, 'ראשון').getByRole('listitem').evaluateAll((items) =>
          items.map((li) => { const r = li.getBoundingClientRect(); return { x: Math.round(r.x), y: r.y, t: li.dataset.time }; }));
        assert.deepEqual(tiles.map((b) => b.t), LONG_DAY.map(([t]) => t));
        for (let i = 1; i < tiles.length; i++) {
          assert.equal(tiles[i].x, tiles[0].x, 'the times are not in one column');
          assert.ok(tiles[i].y > tiles[i - 1].y, 'the times are not in time order down the column');
        }
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-800x700.png') });
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-800x700-full.png'), fullPage: true });
        await page.setViewportSize({ width: 1240, height: 860 });
      });
    });

  it('deletes a bell from the keyboard and leaves the focus on its neighbour, not on another delete',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted({ schedule: { monday: ['08:00', '08:45', '09:30'] } }) },
      async (page, program) => {
        const more = page.getByRole('button', { name: 'אפשרויות לצלצול 08:45 ביום שני' });
        await more.focus();
        await page.keyboard.press('Enter');
        const menu = page.getByRole('dialog', { name: /^08:45 · / });
        await menu.waitFor();
        const remove = page.getByRole('button', { name: 'מחיקת הצלצול 08:45 מיום שני' });
        const box = await remove.boundingBox();
        assert.ok(box.height >= 32 && box.width >= 32, 'the delete target is ' + box.width + 'x' + box.height);
        assert.match(await remove.innerText(), /^מחיקת הצלצול$/);
        await remove.focus();
        await acting(page, () => page.keyboard.press('Enter'));
        await expectTimes(page, 'שני', ['08:00', '09:30']);
        assert.deepEqual(program.readConfig().schedule.monday, entries('08:00', '09:30'));
        await until(async () => (await page.evaluate(() => document.activeElement.getAttribute('aria-label'))) ===
          'אפשרויות לצלצול 09:30 ביום שני', 'the focus on the next bell\'s menu button');
        // A second Enter opens that bell's menu; it deletes nothing.
        await page.keyboard.press('Enter');
        await page.getByRole('dialog', { name: /^09:30 · / }).waitFor();
        await page.keyboard.press('Escape');
        assert.deepEqual(program.readConfig().schedule.monday, entries('08:00', '09:30'));
      }));

  it('copies to the chosen days, by default the days switched on, and asks for at least one',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: schoolWeek() }, async (page) => {
      const bodies = actionBodies(page);
      await page.getByRole('button', { name: 'העתקת שעות בין ימים…' }).click();
      const source = page.getByRole('combobox', { name: 'מ' });
      await source.selectOption('friday');
      const box = (label) => page.getByRole('checkbox', { name: label, exact: true });
      for (const [label, on] of [['יום ראשון', true], ['יום שני', true], ['יום שלישי', true], ['יום רביעי', true],
        ['יום חמישי', true], ['יום שבת', false]]) {
        assert.equal(await box(label).isChecked(), on, label);
      }
      assert.equal(await box('יום שישי').isDisabled(), true, 'the source can be its own target');
      for (const label of ['יום ראשון', 'יום שני', 'יום שלישי', 'יום רביעי', 'יום חמישי']) await box(label).uncheck();
      await page.getByRole('button', { name: 'העתקה', exact: true }).click();
      await expectText(page.locator('#copy-error'), 'סמנו לפחות יום אחד להעתקה אליו.');
      assert.deepEqual(bodies, [], 'a copy with no target was sent');
      await box('יום שני').check();
      await box('יום שלישי').check();
      await acting(page, () => page.getByRole('button', { name: 'העתקה', exact: true }).click());
      assert.deepEqual(bodies, [{ op: 'copy_day', source: 'friday', dest: ['monday', 'tuesday'] }]);
    }));

  it('undoes a copy to several days from its notice, and a delete with Ctrl+Z',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: schoolWeek() }, async (page, program) => {
      const before = program.readConfig();
      await page.getByRole('button', { name: 'העתקת שעות בין ימים…' }).click();
      await page.getByRole('combobox', { name: 'מ' }).selectOption('friday');
      await acting(page, () => page.getByRole('button', { name: 'העתקה', exact: true }).click());
      const copied = program.readConfig();
      for (const d of ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday']) {
        assert.deepEqual(copied.schedule[d], before.schedule.friday, d);
      }
      assert.deepEqual(copied.schedule.saturday, [], 'a day switched off was copied to by default');
      const notice = page.locator('#notice');
      await until(async () => notice.isVisible(), 'the notice after the copy');
      assert.match(await notice.innerText(), /הועתק/);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'undo-notice.png') });
      await acting(page, () => notice.getByRole('button', { name: /^ביטול/ }).click());
      assert.deepEqual(program.readConfig().schedule, before.schedule);
      await expectTimes(page, 'ראשון', LONG_DAY.map(([t]) => t));

      await deleteBell(page, '09:35', 'ביום שלישי', 'מיום שלישי');
      assert.equal(program.readConfig().schedule.tuesday.length, LONG_DAY.length - 1);
      await acting(page, () => page.keyboard.press('Control+KeyZ'));
      assert.deepEqual(program.readConfig().schedule.tuesday, before.schedule.tuesday);
      await expectTimes(page, 'שלישי', LONG_DAY.map(([t]) => t));

      // With nothing left to take back the program says so.
      await acting(page, () => page.keyboard.press('Control+KeyZ'));
      await acting(page, () => page.keyboard.press('Control+KeyZ'));
      await until(async () => /אין מה לבטל/.test(await notice.innerText()), 'the nothing-to-undo text');
    }));

  it('takes 8:00, 08:00, 800, 0800 and 8.00, and refuses with a text that stays until the field changes',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted() }, async (page, program) => {
      const forms = [['ראשון', 'sunday', '8:00'], ['שני', 'monday', '08:00'], ['שלישי', 'tuesday', '800'],
        ['רביעי', 'wednesday', '0800'], ['חמישי', 'thursday', '8.00']];
      for (const [label, key, typed] of forms) {
        const input = page.getByRole('textbox', { name: 'שעה חדשה ליום ' + label });
        assert.equal(await input.getAttribute('placeholder'), '08:00');
        await input.fill(typed);
        await acting(page, () => input.press('Enter'));
        await expectTimes(page, label, ['08:00']);
        assert.deepEqual(program.readConfig().schedule[key], entries('08:00'), typed);
      }
      await until(async () => (await dayRegion(page, 'חמישי').locator('.saved').textContent()) === 'נשמר',
        'the quiet saved mark beside the day');

      const bodies = actionBodies(page);
      const friday = page.getByRole('textbox', { name: 'שעה חדשה ליום שישי' });
      const alert = dayRegion(page, 'שישי').getByRole('alert');
      for (const [typed, said] of [['abc', 'הקלידו שעה כמו 08:00'], ['8:0', 'הקלידו שעה כמו 08:00'],
        ['25:00', 'אין שעה 25:00'], ['8:60', 'אין שעה 8:60'], ['2400', 'אין שעה 2400']]) {
        await friday.fill(typed);
        await friday.press('Enter');
        await expectText(alert, said, typed);
      }
      assert.deepEqual(bodies, [], 'a refused time was sent');
      // The text outlives other edits and the state reads; it goes when the field changes.
      const sunday = page.getByRole('switch', { name: 'צלצול ב-08:00 ביום ראשון' });
      await acting(page, () => sunday.click());
      for (let i = 0; i < 2; i++) await page.waitForResponse((r) => r.url().endsWith('/api/state'));
      assert.equal(await alert.textContent(), 'אין שעה 2400');
      await friday.fill('240');
      await expectText(alert, '');
    }));

  it('adds a pasted list of times in one action, and names a time already there',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted({ schedule: { sunday: ['08:00'] } }) }, async (page, program) => {
      const bodies = actionBodies(page);
      const input = page.getByRole('textbox', { name: 'שעה חדשה ליום ראשון' });
      await input.focus();
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.setData('text/plain', '8:45\n9:30, 10:15\r\n1100');
        document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      });
      assert.equal(await input.inputValue(), '8:45 9:30, 10:15 1100');
      await acting(page, () => input.press('Enter'));
      assert.deepEqual(bodies, [{ op: 'add_times', day: 'sunday', times: '08:45 09:30 10:15 11:00' }]);
      await expectTimes(page, 'ראשון', ['08:00', '08:45', '09:30', '10:15', '11:00']);
      assert.deepEqual(program.readConfig().schedule.sunday, entries('08:00', '08:45', '09:30', '10:15', '11:00'));

      await input.fill('8:00');
      await acting(page, () => input.press('Enter'));
      await expectText(dayRegion(page, 'ראשון').getByRole('alert'), '08:00 כבר בלוח של יום ראשון');
    }));

  it('asks a second press before ringing the school, shows the ringing bell and stops it',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'ring-bell.wav'));
      return run.withPanel({ config: accepted({ audio_file: sound, duration_seconds: 20 }) }, async (page, program) => {
        const bodies = actionBodies(page);
        const ring = page.locator('#ring');
        await ring.click();
        await expectText(ring, 'לחצו שוב כדי לצלצל בכל בית הספר');
        assert.deepEqual(bodies, [], 'one press rang');
        // Left alone, it goes back to asking for the first press.
        await until(async () => (await ring.textContent()) === 'צלצול עכשיו', 'the ring button to calm down', 6000);
        assert.deepEqual(bodies, []);

        await ring.click();
        await acting(page, () => ring.click());
        assert.deepEqual(bodies, [{ op: 'ring' }]);
        const ringing = page.locator('#status-ringing');
        await until(async () => ringing.isVisible(), 'the card to say it is ringing');
        assert.match(await ringing.innerText(), /מצלצל עכשיו/);
        assert.match(await ringing.innerText(), /צלצול ידני/);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'ringing.png') });
        await acting(page, () => page.getByRole('button', { name: 'עצירת הצלצול' }).click());
        await until(async () => !(await ringing.isVisible()), 'the card to stop saying it rings');
        assert.deepEqual(bodies, [{ op: 'ring' }, { op: 'stop' }]);

        // The test is in the sound's part, and says what it is.
        await page.getByRole('tab', { name: 'צליל' }).click();
        const test = page.getByRole('button', { name: 'השמעת בדיקה' });
        assert.match(await page.locator('#test-hint').innerText(), /לשמוע/);
        await acting(page, () => test.click());
        await until(async () => /השמעת בדיקה/.test(await ringing.innerText()), 'the card to name the test');
        await acting(page, () => page.getByRole('button', { name: 'עצירת הבדיקה' }).click());
        assert.equal(program.readConfig().audio_file, sound);
      });
    });

  it('puts a changed value in words beside the field',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted() }, async (page, program) => {
      await page.getByRole('tab', { name: 'צליל' }).click();
      const duration = page.getByRole('spinbutton', { name: 'משך הצלצול' });
      await duration.fill('300');
      await acting(page, () => duration.press('Enter'));
      assert.equal(program.readConfig().duration_seconds, 120);
      await expectText(page.locator('#sound-error + .saved'), 'המשך הוגבל ל-120 שניות');
    }));

  it('reverts a switch whose action never reached the program and says the program is gone',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted({ schedule: { monday: ['08:00'] }, enabled_days: { monday: true } }) },
      async (page, program) => {
        const day = page.getByRole('switch', { name: 'צלצולים ביום שני' });
        assert.equal(await day.isChecked(), true);
        await page.route('**/api/action', (route) => route.abort('connectionrefused'));
        await day.click();
        await until(async () => page.locator('#status-offline').isVisible(), 'the card to say the program is gone');
        assert.equal(await day.isChecked(), true, 'the switch stayed where the user put it');
        assert.equal(program.readConfig().enabled_days.monday, true);
        await page.unroute('**/api/action');
        // The state reads still reach the program, so the panel comes back by itself.
        await until(async () => !(await page.locator('#status-offline').isVisible()), 'the panel to come back');
        await until(async () => day.isEnabled(), 'the switch to take input again');
        await acting(page, () => day.click());
        assert.equal(program.readConfig().enabled_days.monday, false);
      }));

  it('takes dates as day.month.year under an en-US browser, whatever the date field would do',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted() }, async (page, program) => {
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      const date = page.getByLabel('יום חופשה מקומי', { exact: true });
      assert.equal(await date.getAttribute('type'), 'text');
      assert.equal(await date.getAttribute('placeholder'), '05.01.2027');
      for (const [typed, iso] of [['05012027', '2027-01-05'], ['6.1.2027', '2027-01-06'], ['07/01/27', '2027-01-07']]) {
        await date.fill(typed);
        await expectText(page.locator('#holiday-date-hint'), 'יום ' + ['ראשון', 'שני', 'שלישי', 'רביעי', 'חמישי', 'שישי', 'שבת'][new Date(iso + 'T12:00').getDay()] + ', ' + dotted(iso));
        await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      }
      assert.deepEqual(program.readConfig().extra_off_days, ['2027-01-05', '2027-01-06', '2027-01-07']);
      const list = page.getByRole('list', { name: 'ימי חופשה קרובים' });
      await list.getByRole('listitem').filter({ hasText: '05.01.2027' }).waitFor();
      await date.fill('13.13.2027');
      await page.getByRole('button', { name: 'הוספה', exact: true }).click();
      await expectText(page.locator('#holidays-error'),
        'הקלידו תאריך כמו 05.01.2027 או 29.12, או טווח כמו 01.04.2027-14.04.2027.');
    }, { locale: 'en-US' }));

  it('refuses a past or repeated day off with its own text and shows a day off by its name',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted() }, async (page, program) => {
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      const date = page.getByLabel('יום חופשה מקומי', { exact: true });
      const error = page.locator('#holidays-error');
      await date.fill(dotted(localDate(-1)));
      await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      await expectText(error, 'התאריך כבר עבר. בחרו את היום או תאריך עתידי.');
      await date.fill(dotted(localDate(3)));
      await page.getByLabel('שם (לא חובה)').fill('יום ספורט');
      await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      const item = page.getByRole('list', { name: 'ימי חופשה קרובים' }).getByRole('listitem').filter({ hasText: dotted(localDate(3)) });
      await item.waitFor();
      assert.match(await item.innerText(), /יום ספורט/);
      assert.deepEqual(program.readConfig().extra_off_day_names, { [localDate(3)]: 'יום ספורט' });
      await date.fill(dotted(localDate(3)));
      await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      await expectText(error, 'התאריך כבר ברשימה');
    }));

  it('tells a feed failure in a Hebrew sentence with the technical text behind "פרטים"',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted(), cache: { updated_at: localDate(-2) + 'T07:30:00', ranges: [] } }, async (page) => {
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      const details = page.getByRole('button', { name: 'פרטים' });
      await until(async () => details.isVisible(), 'the details button after the failed synchronisation', 20000);
      assert.doesNotMatch(await page.locator('#sync-label').innerText(), /[A-Za-z]{3,}/, 'English in the main line');
      await details.click();
      assert.ok((await page.locator('#sync-detail').innerText()).trim().length > 0);
      assert.equal(await details.getAttribute('aria-expanded'), 'true');
    }));

  // The program runs under a clock of its own that starts at 10:00:05 today, so the bell at 10:02
  // is between one and two minutes away whatever the machine's clock says while the page is read.
  const soonClock = () => ({ clock: localDate(0) + ' 10:00:05', time: '10:02', day: new Date().getDay() });

  it('marks the next bell in today\'s column and shows it on the card with its label',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'soon-bell.wav'));
      const { clock, time, day } = soonClock();
      const dayKey = DAYS[day];
      const label = LABELS[day];
      const config = accepted({ audio_file: sound, schedule: { [dayKey]: [{ time, enabled: true, label: 'שיעור 1' }] },
        enabled_days: { [dayKey]: true } });
      return run.withPanel({ config, clock }, async (page) => {
        await expectText(page.locator('#status-time'), time);
        const tile = page.getByRole('list', { name: 'שעות יום ' + label, exact: true }).getByRole('listitem').first();
        await until(async () => (await tile.locator('.bell-tag').textContent()) === 'הבא', 'the next bell marked in today\'s column');
        assert.equal(await tile.evaluate((e) => e.classList.contains('next')), true);
        assert.equal(await page.locator('#status-day').textContent(), 'היום ב-');
        assert.equal(await page.locator('#status-label').textContent(), 'שיעור 1');
      });
    });

  it('reads the countdown and the day in Hebrew', { timeout: TEST_TIMEOUT }, () => {
    const sound = writeSilentWav(path.join(run.tmp, 'soon-bell-2.wav'));
    const { clock, time, day } = soonClock();
    const dayKey = DAYS[day];
    const config = accepted({ audio_file: sound, schedule: { [dayKey]: [time] }, enabled_days: { [dayKey]: true } });
    return run.withPanel({ config, clock }, async (page) => {
      await expectText(page.locator('#status-time'), time);
      await expectText(page.locator('#status-day'), 'היום ב-');
      await expectText(page.locator('#status-eta'), 'בעוד דקה');
    });
  });

  it('keeps the small things: one h1, the product named once, delete names that hold their visible text, one verb',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({
      config: schoolWeek({ profiles: [{ id: 's', name: 'יום קצר', times: [] }], date_overrides: { [localDate(2)]: 's' },
        extra_off_days: [localDate(4)] }),
    }, async (page) => {
      assert.equal(await page.locator('h1').count(), 1);
      assert.equal((await page.locator('body').innerText()).split('Merovin').length - 1, 1, 'the product named more than once');
      for (const tab of ['לוח שבועי', 'לוחות מיוחדים', 'ימי חופשה', 'צליל', 'הגדרות וגיבוי']) {
        await page.getByRole('tab', { name: tab }).click();
        const mismatched = await page.locator('button:visible').evaluateAll((buttons) => buttons
          .map((b) => ({ shown: b.innerText.trim(), name: b.getAttribute('aria-label') }))
          .filter((b) => b.name !== null && b.shown !== '' && !b.shown.match(/^[⋯×]$/) && !b.name.includes(b.shown)));
        assert.deepEqual(mismatched, [], tab);
        assert.doesNotMatch(await page.locator('#panel').innerText(), /הסרה|התעלמות/, tab);
      }
      await page.getByRole('tab', { name: 'לוח שבועי' }).click();
      await openBellMenu(page, '08:00', 'ביום ראשון');
      assert.doesNotMatch(await page.locator('#bell-menu').innerText(), /הסרה/);
    }));

  it('has no serious or critical accessibility fault on the main screen, the agreement and the offline card',
    { timeout: TEST_TIMEOUT }, async () => {
      const fresh = run.program({});
      await fresh.start();
      try {
        const page = await openPage(run, fresh);
        await page.getByRole('dialog', { name: 'הסכם שימוש בתוכנה' }).waitFor();
        assert.deepEqual(await seriousViolations(page), [], 'the agreement');
        await closePage(page);
      } finally {
        await fresh.stop();
      }
      await run.withPanel({ config: schoolWeek({ profiles: [{ id: 's', name: 'יום קצר', times: [] }] }) }, async (page, program) => {
        await expectTimes(page, 'ראשון', LONG_DAY.map(([t]) => t));
        assert.deepEqual(await seriousViolations(page), [], 'the main screen');
        for (const tab of ['לוחות מיוחדים', 'ימי חופשה', 'צליל', 'הגדרות וגיבוי']) {
          await page.getByRole('tab', { name: tab }).click();
          assert.deepEqual(await seriousViolations(page), [], tab);
        }
        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        await program.stop();
        await page.locator('#status-offline').waitFor();
        assert.deepEqual(await seriousViolations(page), [], 'the offline card');
        await program.start();
        await until(async () => !(await page.locator('#status-offline').isVisible()), 'the panel back');
      });
    });

  it('tells a bell of today that did not ring, marks today\'s bells as they went and lists them in the ring log',
    { timeout: TEST_TIMEOUT }, () => {
      const today = localDate(0);
      const yesterday = localDate(-1);
      const event = (day, time, kind, outcome, detail, label) => ({
        at: day + 'T' + time + ':03.120', planned: kind === 'scheduled' ? day + 'T' + time : null, kind, outcome,
        detail, onset_ms: outcome === 'rang' ? 120 : null, label, sound: '',
      });
      const ringLog = [
        event(yesterday, '13:25', 'scheduled', 'rang', '', 'סוף יום'),
        event(today, '00:01', 'scheduled', 'rang', '', 'שיעור 0'),
        event(today, '00:02', 'scheduled', 'missed', 'המחשב היה כבוי או במצב שינה', 'שיעור 1'),
      ];
      const key = DAYS[new Date().getDay()];
      const label = LABELS[new Date().getDay()];
      const config = accepted({ schedule: { [key]: ['00:01', '00:02'] }, enabled_days: { [key]: true } });
      // At noon by the program's clock both bells are past, whenever the test runs.
      return run.withPanel({ config, ringLog, clock: today + ' 12:00:00' }, async (page) => {
        // The bells' alert; a fresh data folder without a vacation list has the school year's too.
        const alert = page.getByRole('list', { name: 'התראות' }).getByRole('listitem')
          .filter({ hasNot: page.locator('.alert-action') });
        await alert.first().waitFor();
        assert.equal(await alert.count(), 1);
        assert.equal(await alert.getByRole('alert').innerText(), 'הצלצול של 00:02 לא נשמע: המחשב היה כבוי או במצב שינה');
        const tiles = page.getByRole('list', { name: 'שעות יום ' + label, exact: true }).getByRole('listitem');
        await until(async () => (await tiles.nth(1).locator('.bell-tag').textContent()) === 'לא נשמע', 'the missed bell marked');
        assert.equal(await tiles.nth(0).locator('.bell-tag').textContent(), 'נשמע');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'missed-bell.png') });

        await page.getByRole('tab', { name: 'יומן צלצולים' }).click();
        const rows = page.locator('#log-rows tr');
        await until(async () => (await rows.count()) === 3, 'three lines in the ring log');
        assert.match(await rows.first().innerText(), /00:02.*שיעור 1[\s\S]*לפי הלוח[\s\S]*לא נשמע[\s\S]*המחשב היה כבוי/);
        await page.getByRole('combobox', { name: 'יום' }).selectOption(yesterday);
        await until(async () => (await rows.count()) === 1, 'yesterday\'s line alone');
        assert.match(await rows.first().innerText(), /13:25 · סוף יום/);
        assert.deepEqual(await seriousViolations(page), [], 'the ring log');

        // Closed, the alert stays closed for the day, also after a reload.
        await alert.getByRole('button', { name: /^סגירה/ }).click();
        await until(async () => (await alert.count()) === 0, 'the alert to close');
        await page.reload();
        await page.getByRole('main').waitFor();
        await page.waitForResponse((r) => r.url().endsWith('/api/state'));
        assert.equal(await alert.count(), 0, 'a closed alert came back');
      });
    });
});
