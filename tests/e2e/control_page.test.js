// The control page in a real browser against the running program: everything is done through
// the page, and what the program keeps is checked in its data folder.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, openPage, closePage, localDate, dotted, writeSilentWav } = require('./harness');
const {
  TEST_TIMEOUT, accepted, acting, dayRegion, expectTimes, expectText, entries, hoursFromNow,
  openBellMenu, deleteBell, startRun,
} = require('./panel');

const run = startRun(before, after);
const withPanel = (seed, body, pageOptions) => run.withPanel(seed, body, pageOptions);

describe('control page', { timeout: TEST_TIMEOUT * 12 }, () => {
  it('shows the agreement until the user consents, and the consent outlasts a reload',
    { timeout: TEST_TIMEOUT }, async () => {
      const program = run.program({});
      await program.start();
      try {
        const page = await openPage(run, program);
        const dialog = page.getByRole('dialog', { name: 'הסכם שימוש בתוכנה' });
        await dialog.waitFor();
        assert.equal(await page.title(), 'Merovin – Ostrel');
        assert.equal(await page.locator('html').getAttribute('dir'), 'rtl');
        assert.equal(await page.getByRole('main').count(), 0, 'the panel shows behind the agreement');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'agreement.png') });
        assert.equal(program.readConfig().eula_accepted, false);

        await acting(page, () => page.getByRole('button', { name: 'אני מסכים/ה' }).click());
        await page.getByRole('main').waitFor();
        assert.equal(await dialog.count(), 0);
        assert.equal(program.readConfig().eula_accepted, true);

        await page.reload();
        await page.getByRole('main').waitFor();
        assert.equal(await page.getByRole('dialog').count(), 0, 'the agreement came back');
        await closePage(page);
      } finally {
        await program.stop();
      }
    });

  it('adds 7:05 as 07:05 in time order and writes it to config.json', { timeout: TEST_TIMEOUT },
    () => withPanel({ config: accepted({ schedule: { monday: ['06:30', '08:00'] } }) },
      async (page, program) => {
        const input = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
        await input.fill('7:05');
        await acting(page, () => page.getByRole('button', { name: 'הוספה ליום שני' }).click());
        await expectTimes(page, 'שני', ['06:30', '07:05', '08:00']);
        assert.deepEqual(program.readConfig().schedule.monday, entries('06:30', '07:05', '08:00'));
        assert.equal(await input.inputValue(), '', 'the field keeps the added time');
      }));

  it('shows the program\'s error beside the day when the time is already there',
    { timeout: TEST_TIMEOUT },
    () => withPanel({ config: accepted({ schedule: { monday: ['07:05'] } }) }, async (page, program) => {
      const monday = dayRegion(page, 'שני');
      const input = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
      const fileBefore = fs.readFileSync(program.configPath, 'utf8');
      await input.fill('7:05');
      await acting(page, () => input.press('Enter'));
      await expectText(monday.getByRole('alert'), 'השעה כבר קיימת או שהפורמט אינו תקין');
      assert.equal(await dayRegion(page, 'שלישי').getByRole('alert').textContent(), '',
        'the error shows beside another day');
      await expectTimes(page, 'שני', ['07:05']);
      assert.equal(await input.inputValue(), '7:05', 'the refused text was thrown away');
      assert.equal(fs.readFileSync(program.configPath, 'utf8'), fileBefore, 'a refused time was written');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'error.png') });

      await input.fill('7:45');
      await acting(page, () => input.press('Enter'));
      await expectTimes(page, 'שני', ['07:05', '07:45']);
      await expectText(monday.getByRole('alert'), '', 'the error to go after a success');
    }));

  it('switches, removes and copies times and days', { timeout: TEST_TIMEOUT },
    () => withPanel({
      config: accepted({
        schedule: { sunday: ['09:00'], monday: ['07:05', '08:00'], tuesday: ['10:00'] },
      }),
    }, async (page, program) => {
      const timeSwitch = page.getByRole('switch', { name: 'צלצול ב-07:05 ביום שני' });
      await acting(page, () => timeSwitch.click());
      assert.deepEqual(program.readConfig().schedule.monday,
        [{ time: '07:05', enabled: false }, { time: '08:00', enabled: true }]);
      await until(async () => !(await timeSwitch.isChecked()), 'the time switch to show off');

      const mondaySwitch = page.getByRole('switch', { name: 'צלצולים ביום שני' });
      await acting(page, () => mondaySwitch.click());
      assert.equal(program.readConfig().enabled_days.monday, false);
      await until(async () => !(await mondaySwitch.isChecked()), 'the day switch to show off');

      await deleteBell(page, '08:00', 'ביום שני', 'מיום שני');
      await expectTimes(page, 'שני', ['07:05']);
      assert.deepEqual(program.readConfig().schedule.monday, [{ time: '07:05', enabled: false }]);

      await acting(page, () => mondaySwitch.click());
      assert.equal(program.readConfig().enabled_days.monday, true);

      // Saturday starts switched off; copying Monday gives it Monday's times and Monday's switch.
      assert.equal(program.readConfig().enabled_days.saturday, false);
      await page.getByRole('combobox', { name: 'מיום' }).selectOption('monday');
      await page.getByRole('combobox', { name: 'אל יום' }).selectOption('saturday');
      await acting(page, () => page.getByRole('button', { name: 'העתקה', exact: true }).click());
      await expectTimes(page, 'שבת', ['07:05']);
      const config = program.readConfig();
      assert.deepEqual(config.schedule.saturday, [{ time: '07:05', enabled: false }]);
      assert.equal(config.enabled_days.saturday, true);
      assert.equal(await page.getByRole('switch', { name: 'צלצולים ביום שבת' }).isChecked(), true);

      // Copying Sunday to all days replaces every other day's times and leaves the day switches.
      await acting(page, () => page.getByRole('switch', { name: 'צלצולים ביום שלישי' }).click());
      const daysBefore = program.readConfig().enabled_days;
      await page.getByRole('combobox', { name: 'מיום' }).selectOption('sunday');
      await acting(page, () => page.getByRole('button', { name: 'העתקה לכל הימים' }).click());
      const labels = ['ראשון', 'שני', 'שלישי', 'רביעי', 'חמישי', 'שישי', 'שבת'];
      for (const label of labels) await expectTimes(page, label, ['09:00']);
      const after = program.readConfig();
      for (const day of Object.keys(after.schedule)) {
        assert.deepEqual(after.schedule[day], entries('09:00'), day);
      }
      assert.deepEqual(after.enabled_days, daysBefore);
      assert.equal(await page.getByRole('switch', { name: 'צלצולים ביום שלישי' }).isChecked(), false);
    }));

  it('disables editing while locked and shows the program\'s lock text for a forced edit',
    { timeout: TEST_TIMEOUT },
    () => withPanel({ config: accepted({ schedule: { monday: ['07:05'] } }) }, async (page, program) => {
      const edits = [
        page.getByRole('textbox', { name: 'שעה חדשה ליום שני' }),
        page.getByRole('button', { name: 'הוספה ליום שני' }),
        page.getByRole('textbox', { name: 'תווית לצלצול 07:05 ביום שני' }),
        page.getByRole('button', { name: 'העתקה', exact: true }),
        page.getByRole('button', { name: 'העתקה לכל הימים' }),
      ];
      const inMenu = ['מחיקת הצלצול 07:05 מיום שני', 'בחירת צליל לצלצול 07:05 ביום שני'];
      const switches = [
        page.getByRole('switch', { name: 'צלצולים ביום שני' }),
        page.getByRole('switch', { name: 'צלצול ב-07:05 ביום שני' }),
      ];
      for (const c of edits) assert.equal(await c.isEnabled(), true);
      await openBellMenu(page, '07:05', 'ביום שני');
      for (const name of inMenu) assert.equal(await page.getByRole('button', { name }).isEnabled(), true, name);
      await page.keyboard.press('Escape');

      const lock = page.getByRole('switch', { name: 'נעילת הלוח' });
      await acting(page, () => lock.click());
      assert.equal(program.readConfig().schedule_locked, true);
      for (const c of edits) await until(async () => c.isDisabled(), 'an edit control to be disabled');
      for (const c of switches) assert.equal(await c.isEnabled(), true, 'a switch got disabled');
      await openBellMenu(page, '07:05', 'ביום שני');
      for (const name of inMenu) assert.equal(await page.getByRole('button', { name }).isDisabled(), true, name);
      await page.keyboard.press('Escape');
      assert.match(await page.locator('#lock-note').innerText(), /הלוח נעול/);
      await page.screenshot({ path: path.join(SCREENSHOTS, 'locked.png') });

      // Switching a time stays possible while locked.
      await acting(page, () => switches[1].click());
      assert.deepEqual(program.readConfig().schedule.monday, [{ time: '07:05', enabled: false }]);

      // Forced edits, as from a page that has not seen the lock yet: the program refuses them.
      const monday = dayRegion(page, 'שני');
      await acting(page, () => page.evaluate(() => {
        const input = document.querySelector('[aria-label="שעה חדשה ליום שני"]');
        const add = document.querySelector('[aria-label="הוספה ליום שני"]');
        input.disabled = false;
        add.disabled = false;
        input.value = '09:15';
        add.click();
      }));
      await expectText(monday.getByRole('alert'), 'הלוח נעול. בטלו את הנעילה כדי לערוך שעות.');
      await until(async () => edits[1].isDisabled(), 'the add button to be disabled again');

      await openBellMenu(page, '07:05', 'ביום שני');
      await acting(page, () => page.evaluate(() => {
        const remove = document.querySelector('[aria-label="מחיקת הצלצול 07:05 מיום שני"]');
        remove.disabled = false;
        remove.click();
      }));
      await expectText(monday.getByRole('alert'), 'הלוח נעול. בטלו את הנעילה כדי למחוק שעות.');

      await acting(page, () => page.evaluate(() => {
        const copy = document.getElementById('copy-all');
        copy.disabled = false;
        copy.click();
      }));
      await expectText(page.locator('#copy-error'), 'הלוח נעול. בטלו את הנעילה כדי לערוך שעות.');

      await expectTimes(page, 'שני', ['07:05']);
      const config = program.readConfig();
      assert.deepEqual(config.schedule.monday, [{ time: '07:05', enabled: false }]);
      assert.deepEqual(config.schedule.tuesday, []);

      await acting(page, () => lock.click());
      assert.equal(program.readConfig().schedule_locked, false);
      for (const c of edits) await until(async () => c.isEnabled(), 'an edit control to be enabled');
    }));

  it('saves volume and duration, and keeps a value being typed while the state is read',
    { timeout: TEST_TIMEOUT },
    () => withPanel({ config: accepted() }, async (page, program) => {
      const volume = page.getByRole('slider', { name: 'עוצמה' });
      assert.equal(await volume.inputValue(), '85');
      await acting(page, () => volume.fill('40'));
      assert.equal(program.readConfig().volume, 0.4);
      await expectText(page.locator('#volume-out'), '40%');

      const duration = page.getByRole('spinbutton', { name: 'משך הצלצול' });
      await duration.fill('30');
      await acting(page, () => duration.press('Enter'));
      assert.equal(program.readConfig().duration_seconds, 30);

      // The program keeps durations between 5 and 120; the field shows what it kept.
      await duration.fill('500');
      await acting(page, () => duration.press('Enter'));
      assert.equal(program.readConfig().duration_seconds, 120);
      await until(async () => (await duration.inputValue()) === '120', 'the field to show 120');

      // Typing without committing survives the state reads that arrive meanwhile.
      await duration.fill('45');
      for (let i = 0; i < 2; i++) {
        await page.waitForResponse((r) => r.url().endsWith('/api/state'));
      }
      assert.equal(await duration.inputValue(), '45');
      await acting(page, () => duration.press('Enter'));
      assert.equal(program.readConfig().duration_seconds, 45);

      await page.reload();
      await page.getByRole('main').waitFor();
      assert.equal(await volume.inputValue(), '40');
      assert.equal(await duration.inputValue(), '45');
    }));

  it('shows pause on the status card and the next bell again after resuming',
    { timeout: TEST_TIMEOUT }, () => {
      const dataFile = writeSilentWav(path.join(run.tmp, 'bell-' + Date.now() + '.wav'));
      const times = [hoursFromNow(2), hoursFromNow(3), hoursFromNow(5)].sort();
      const week = {};
      const on = {};
      for (const d of ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']) {
        week[d] = d === 'saturday' ? [] : times;
        on[d] = d !== 'saturday';
      }
      const cache = {
        updated_at: localDate(-1) + 'T07:30:00',
        ranges: [
          { start: localDate(9), end: localDate(13), summary: 'חופשת חנוכה', source: 'vacation' },
          { start: localDate(30), end: localDate(30), summary: 'ט"ו בשבט', source: 'hebcal' },
        ],
      };
      return withPanel({ config: accepted({ audio_file: dataFile, schedule: week, enabled_days: on }), cache },
        async (page, program) => {
          const time = page.locator('#status-time');
          const kicker = page.locator('#status-kicker');
          const status = page.locator('#status');
          await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await time.textContent()),
            'the next bell on the status card');
          assert.equal(await kicker.textContent(), 'הצלצול הבא');
          assert.match(await page.locator('#status-day').textContent(), /^יום /);
          assert.match(await page.locator('#status-eta').textContent(), /^בעוד /);
          assert.equal(await status.evaluate((e) => e.classList.contains('warn')), false);
          assert.equal(await page.locator('#audio-name').textContent(), path.basename(dataFile));
          await page.getByRole('list', { name: 'ימי חופשה קרובים' }).getByRole('listitem').first().waitFor();
          await page.screenshot({ path: path.join(SCREENSHOTS, 'main.png') });
          await page.setViewportSize({ width: 800, height: 860 });
          await page.screenshot({ path: path.join(SCREENSHOTS, 'main-800.png'), fullPage: true });
          await page.setViewportSize({ width: 1240, height: 860 });

          const pause = page.getByRole('switch', { name: 'השהיית כל הצלצולים' });
          await acting(page, () => pause.click());
          assert.equal(program.readConfig().paused, true);
          await expectText(time, 'מושהה');
          assert.equal(await kicker.textContent(), 'מצב');
          assert.equal(await page.locator('#status-eta').textContent(), 'הצלצולים מושהים');
          assert.equal(await status.evaluate((e) => e.classList.contains('warn')), true);
          await page.screenshot({ path: path.join(SCREENSHOTS, 'paused.png') });

          await acting(page, () => pause.click());
          assert.equal(program.readConfig().paused, false);
          await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await time.textContent()),
            'the next bell after resuming');
          assert.equal(await status.evaluate((e) => e.classList.contains('warn')), false);
        });
    });

  it('lists a local day off added for today as local and removes it again',
    { timeout: TEST_TIMEOUT }, () => withPanel({ config: accepted() }, async (page, program) => {
      const today = localDate(0);
      await page.getByLabel('הוספת יום חופשה מקומי').fill(today);
      await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      const list = page.getByRole('list', { name: 'ימי חופשה קרובים' });
      const item = list.getByRole('listitem').filter({ hasText: dotted(today) });
      await item.waitFor();
      assert.match(await item.innerText(), /יום חופשה מקומי/);
      assert.equal(await item.locator('.tag').textContent(), 'מקומי');
      assert.deepEqual(program.readConfig().extra_off_days, [today]);

      await acting(page, () => item.getByRole('button', { name: 'הסרה: יום חופשה מקומי ' + dotted(today) }).click());
      await until(async () => (await item.count()) === 0, 'the day off to leave the list');
      assert.deepEqual(program.readConfig().extra_off_days, []);
    }));

  it('keeps an ignore switch after a reload', { timeout: TEST_TIMEOUT }, () => {
    const start = localDate(10);
    const end = localDate(12);
    const cache = {
      updated_at: localDate(-1) + 'T07:30:00',
      ranges: [
        { start, end, summary: 'חופשת בדיקה', source: 'vacation' },
        { start: localDate(20), end: localDate(20), summary: 'יום עיון', source: 'hebcal' },
      ],
    };
    return withPanel({ config: accepted(), cache }, async (page, program) => {
      const name = 'התעלמות מחופשת בדיקה ' + dotted(start) + ' – ' + dotted(end);
      const other = page.getByRole('switch', { name: 'התעלמות מיום עיון ' + dotted(localDate(20)) });
      await acting(page, () => page.getByRole('switch', { name }).click());
      assert.deepEqual(program.readConfig().ignored_holidays, [start + '|' + end + '|חופשת בדיקה']);

      await page.reload();
      await page.getByRole('switch', { name }).waitFor();
      assert.equal(await page.getByRole('switch', { name }).isChecked(), true);
      assert.equal(await other.isChecked(), false);

      await acting(page, () => page.getByRole('switch', { name }).click());
      assert.deepEqual(program.readConfig().ignored_holidays, []);
      await page.reload();
      await page.getByRole('switch', { name }).waitFor();
      assert.equal(await page.getByRole('switch', { name }).isChecked(), false);
    });
  });

  it('shows the synchronisation in progress and then its outcome', { timeout: TEST_TIMEOUT }, () => {
    const cache = { updated_at: localDate(-2) + 'T07:30:00', ranges: [] };
    return withPanel({ config: accepted(), cache }, async (page) => {
      const label = page.locator('#sync-label');
      const failed = 'לא ניתן לעדכן מהרשת. מטמון: ' + dotted(localDate(-2)) + ' 07:30.';
      // The synchronisation the program starts by itself fails: nothing gets past the proxy.
      await until(async () => (await label.textContent()).startsWith(failed), 'the first outcome', 20000);
      assert.ok(run.proxy.requests.length > 0, 'the feeds were not asked through the proxy');
      run.proxy.hold();
      try {
        await acting(page, () => page.getByRole('button', { name: 'עדכון מהרשת' }).click());
        await expectText(label, 'מעדכן לוח חופשות...');
      } finally {
        run.proxy.release();
      }
      await until(async () => (await label.textContent()).startsWith(failed), 'the new outcome', 20000);
    });
  });

  it('tells the user when the program is gone and works again when it is back',
    { timeout: TEST_TIMEOUT }, () => withPanel({ config: accepted() }, async (page, program) => {
      const notice = page.getByRole('alert').filter({ hasText: 'אין חיבור לתוכנה' });
      assert.equal(await notice.count(), 0);
      const tuesday = page.getByRole('textbox', { name: 'שעה חדשה ליום שלישי' });
      await tuesday.fill('12:3');

      await program.stop();
      await notice.waitFor();
      const monday = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
      await monday.fill('8:00');
      await page.getByRole('button', { name: 'הוספה ליום שני' }).click();
      await expectText(dayRegion(page, 'שני').getByRole('alert'), 'לא ניתן להתחבר לתוכנה. נסו שוב בעוד רגע.');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'offline.png') });

      await program.start();
      await notice.waitFor({ state: 'hidden' });
      assert.equal(await tuesday.inputValue(), '12:3', 'the text being typed was lost');
      assert.equal(await monday.inputValue(), '8:00');
      await acting(page, () => page.getByRole('button', { name: 'הוספה ליום שני' }).click());
      await expectTimes(page, 'שני', ['08:00']);
      assert.deepEqual(program.readConfig().schedule.monday, entries('08:00'));
    }));
});
