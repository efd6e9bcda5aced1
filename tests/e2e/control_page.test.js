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

describe('control page', { timeout: TEST_TIMEOUT * 13 }, () => {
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
      await expectText(monday.getByRole('alert'), '07:05 כבר בלוח של יום שני');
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

  it('switches and deletes times and days', { timeout: TEST_TIMEOUT },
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

      // A day switched off greys its bells, the ones still switched on too, and says so: by a
      // lighter text, not by transparency, which would take the text below 4.5:1.
      const mondayBox = dayRegion(page, 'שני');
      await until(async () => (await mondayBox.locator('.switch-word').innerText()) === 'כבוי', 'the word כבוי');
      const look = (item) => item.evaluate((e) => {
        const rgb = getComputedStyle(e.querySelector('.time-text')).color.match(/[0-9.]+/g).map(Number);
        return { light: rgb[0] + rgb[1] + rgb[2], opacity: Number(getComputedStyle(e).opacity) };
      });
      const off = await look(mondayBox.locator('.time-item[data-time="08:00"]'));
      const on = await look(dayRegion(page, 'ראשון').locator('.time-item[data-time="09:00"]'));
      assert.ok(off.light > on.light, 'the bells of a day switched off are not greyed: ' + JSON.stringify({ off, on }));
      assert.equal(off.opacity, 1, 'the bells of a day switched off are see-through');

      await deleteBell(page, '08:00', 'ביום שני', 'מיום שני');
      await expectTimes(page, 'שני', ['07:05']);
      assert.deepEqual(program.readConfig().schedule.monday, [{ time: '07:05', enabled: false }]);

      assert.equal(await mondayBox.getByRole('listitem').first().locator('.bell-tag').innerText(), 'כבוי',
        'a bell switched off does not say so');
    }));

  it('disables editing while locked and shows the program\'s lock text for a forced edit',
    { timeout: TEST_TIMEOUT },
    () => withPanel({
      config: accepted({ schedule: { monday: ['07:05'] }, profiles: [{ id: 'c', name: 'טקס', times: [] }] }),
    }, async (page, program) => {
      const edits = [
        page.getByRole('textbox', { name: 'שעה חדשה ליום שני' }),
        page.getByRole('button', { name: 'הוספה ליום שני' }),
        page.getByRole('textbox', { name: 'תווית לצלצול 07:05 ביום שני' }),
        page.getByRole('button', { name: 'העתקת שעות בין ימים…' }),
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

      // Copying a weekday into a profile is refused the same way.
      await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
      await acting(page, () => page.evaluate(() => {
        const copy = document.querySelector('[aria-label="העתקה ללוח טקס"]');
        copy.disabled = false;
        copy.click();
      }));
      await expectText(page.getByRole('region', { name: 'טקס' }).getByRole('alert'),
        'הלוח נעול. בטלו את הנעילה כדי לערוך שעות.');
      assert.deepEqual(program.readConfig().profiles[0].times, []);
      await page.getByRole('tab', { name: 'לוח שבועי' }).click();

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
      await page.getByRole('tab', { name: 'צליל' }).click();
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
      await page.getByRole('tab', { name: 'צליל' }).click();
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
          assert.match(await page.locator('#status-day').textContent(), /^(היום|מחר|יום \S+) ב-$/);
          assert.match(await page.locator('#status-eta').textContent(), /^בעוד /);
          assert.equal(await status.evaluate((e) => e.classList.contains('warn')), false);
          assert.equal(await page.locator('#audio-name').textContent(), path.basename(dataFile));
          await page.screenshot({ path: path.join(SCREENSHOTS, 'main.png') });

          const pause = page.getByRole('switch', { name: 'השהיית צלצולי הלוח' });
          await pause.click();
          await acting(page, () => page.getByRole('button', { name: 'עד שאחדש אותם' }).click());
          assert.equal(program.readConfig().paused, true);
          await expectText(time, 'מושהה');
          // Said big, and then until when, in the program's own line.
          assert.equal(await kicker.isVisible(), false);
          await expectText(page.locator('#status-eta'), 'הצלצולים מושהים');
          assert.equal(await status.evaluate((e) => e.classList.contains('warn')), true);
          assert.equal(await page.locator('#paused + .switch-word').innerText(), 'הצלצולים מושהים');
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
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      await page.getByLabel('יום חופשה מקומי', { exact: true }).fill(dotted(today));
      await acting(page, () => page.getByRole('button', { name: 'הוספה', exact: true }).click());
      const list = page.getByRole('list', { name: 'ימי חופשה קרובים' });
      const item = list.getByRole('listitem').filter({ hasText: dotted(today) });
      await item.waitFor();
      assert.match(await item.innerText(), /יום חופשה מקומי/);
      assert.equal(await item.locator('.tag').textContent(), 'מקומי');
      assert.deepEqual(program.readConfig().extra_off_days, [today]);

      await acting(page, () => item.getByRole('button', { name: 'מחיקה: יום חופשה מקומי ' + dotted(today) }).click());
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
      const name = 'לומדים ביום הזה: חופשת בדיקה ' + dotted(start) + ' – ' + dotted(end);
      const other = page.getByRole('switch', { name: 'לומדים ביום הזה: יום עיון ' + dotted(localDate(20)) });
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      await acting(page, () => page.getByRole('switch', { name }).click());
      assert.deepEqual(program.readConfig().ignored_holidays, [start + '|' + end + '|חופשת בדיקה']);

      await page.reload();
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      await page.getByRole('switch', { name }).waitFor();
      assert.equal(await page.getByRole('switch', { name }).isChecked(), true);
      assert.equal(await other.isChecked(), false);

      await acting(page, () => page.getByRole('switch', { name }).click());
      assert.deepEqual(program.readConfig().ignored_holidays, []);
      await page.reload();
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      await page.getByRole('switch', { name }).waitFor();
      assert.equal(await page.getByRole('switch', { name }).isChecked(), false);
    });
  });

  it('shows the synchronisation in progress and then its outcome', { timeout: TEST_TIMEOUT }, () => {
    const cache = { updated_at: localDate(-2) + 'T07:30:00', ranges: [] };
    return withPanel({ config: accepted(), cache }, async (page) => {
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      const label = page.locator('#sync-label');
      const failed = 'אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-' + dotted(localDate(-2)) + ' 07:30)';
      // The synchronisation the program starts by itself fails: nothing gets past the proxy.
      await until(async () => (await label.textContent()).startsWith(failed), 'the first outcome', 20000);
      assert.ok(run.proxy.requests.length > 0, 'the feeds were not asked through the proxy');
      run.proxy.hold();
      try {
        await acting(page, () => page.getByRole('button', { name: 'עדכון מהרשת' }).click());
        await expectText(label, 'מעדכנים את רשימת החופשות…');
      } finally {
        run.proxy.release();
      }
      await until(async () => (await label.textContent()).startsWith(failed), 'the new outcome', 20000);
    });
  });

  it('says on the card that the program is gone, takes no edits meanwhile, and works again when it is back',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'offline-bell.wav'));
      const times = [hoursFromNow(2), hoursFromNow(3)].sort();
      const week = {};
      for (const d of ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']) week[d] = times;
      const config = accepted({ audio_file: sound, schedule: week, enabled_days: { monday: true, tuesday: true } });
      return withPanel({ config }, async (page, program) => {
        const gone = page.getByRole('alert').filter({ hasText: 'התוכנה אינה פועלת — הצלצולים לא יישמעו' });
        const time = page.locator('#status-time');
        await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await time.textContent()), 'the next bell');
        assert.equal(await gone.count(), 0);
        const tuesday = page.getByRole('textbox', { name: 'שעה חדשה ליום שלישי' });
        await tuesday.fill('12:3');
        const daySwitch = page.getByRole('switch', { name: 'צלצולים ביום שני' });

        await program.stop();
        await gone.waitFor();
        assert.equal(await time.isVisible(), false, 'the card still shows a next bell');
        const controls = page.locator('#panel button, #panel input, #panel select');
        const enabled = await controls.evaluateAll((all) => all.filter((c) => !c.disabled)
          .map((c) => c.getAttribute('aria-label') || c.id || c.textContent));
        assert.deepEqual(enabled, [], 'controls stay usable while the program is gone');
        assert.ok((await controls.count()) > 50);
        await daySwitch.click({ force: true });
        assert.equal(await daySwitch.isChecked(), true, 'a switch flipped while the program is gone');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'offline.png') });

        await program.start();
        await gone.waitFor({ state: 'hidden' });
        await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await time.textContent()), 'the next bell again');
        assert.equal(await tuesday.inputValue(), '12:3', 'the text being typed was lost');
        await until(async () => tuesday.isEnabled(), 'the fields to take input again');
        const monday = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
        await monday.fill('8:00');
        await acting(page, () => page.getByRole('button', { name: 'הוספה ליום שני' }).click());
        assert.deepEqual(program.readConfig().schedule.monday.map((e) => e.time), ['08:00'].concat(times).sort());
      });
    });

  it('shows another user of the computer the bells and why nothing there can be changed',
    { timeout: TEST_TIMEOUT },
    () => withPanel({ config: accepted({ schedule: { monday: ['08:00', '09:30'] } }) }, async (page) => {
      // The state as the program gives it to a peer that is not its own user (the control
      // server's tests hold it to that): its own, with "canChange": false at the end.
      const reader = async (route) => {
        const response = await route.fetch();
        const state = await response.json();
        state.canChange = false;
        await route.fulfill({ response, json: state });
      };
      await page.route('**/api/state', reader);
      const note = page.locator('#read-only');
      await until(() => note.isVisible(), 'the read-only note');
      await expectText(note, 'תצוגה בלבד: אפשר לראות כאן את הצלצולים, אבל רק המשתמש שהתוכנה פועלת בחשבונו יכול לשנות אותם.');
      await expectTimes(page, 'שני', ['08:00', '09:30']);
      const controls = page.locator('#panel button, #panel input, #panel select');
      const usable = () => controls.evaluateAll((all) => all.filter((c) => !c.disabled)
        .map((c) => c.getAttribute('role') === 'tab' || c.classList.contains('view-control')
          ? 'view' : c.getAttribute('aria-label') || c.id || c.textContent));
      await until(async () => !(await usable()).some((what) => what !== 'view'), 'the edit controls to go');
      assert.ok((await usable()).length >= 5, 'the tabs went with the edit controls');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'read-only.png') });

      // Looking around changes nothing and sends nothing; Ctrl+Z asks for no undo.
      const posts = [];
      page.on('request', (r) => {
        if (r.method() === 'POST') posts.push(r.url());
      });
      await page.getByRole('tab', { name: 'יומן צלצולים' }).click();
      await page.locator('#pane-log').waitFor();
      await page.getByRole('tab', { name: 'יומן צלצולים' }).press('Control+z');
      await page.waitForTimeout(300);
      assert.deepEqual(posts, [], 'a reader\'s page sent an action');

      // Its own user again: the controls come back with the next state.
      await page.unroute('**/api/state', reader);
      await note.waitFor({ state: 'hidden' });
      await until(async () => page.getByRole('button', { name: 'צלצול עכשיו' }).isEnabled(), 'ring now to come back');
    }));
});
