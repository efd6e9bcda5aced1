// The school office's page, finished: the pause that says what the bells do and ends by itself,
// vacations typed as ranges, a restore that refuses what is no backup and can be taken back,
// and words that hold (on Linux too, and for one of a thing).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, localDate, dotted, writeSilentWav } = require('./harness');
const { TEST_TIMEOUT, accepted, acting, expectText, expectTimes, entries, hoursFromNow, startRun } = require('./panel');

const run = startRun(before, after);

const OFFICE = { width: 1366, height: 768 };
const NARROW = { width: 800, height: 900 };

// A week with bells some hours away, so the card has a next bell and none rings during a test.
function week(run) {
  const sound = writeSilentWav(path.join(run.tmp, 'bell-' + Date.now() + '.wav'));
  const times = [hoursFromNow(2), hoursFromNow(3)].sort();
  const schedule = {};
  for (const d of ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']) schedule[d] = times;
  return accepted({ audio_file: sound, schedule });
}

describe('the finished office page', () => {
  for (const size of [OFFICE, NARROW]) {
    it('pauses until the end of the day from the keyboard and says so, and resuming clears it at ' +
      size.width + 'x' + size.height, { timeout: TEST_TIMEOUT }, () =>
      run.withPanel({ config: week(run) }, async (page, program) => {
        const pause = page.getByRole('switch', { name: 'השהיית צלצולי הלוח' });
        const word = page.locator('#paused + .switch-word');
        const hint = page.locator('#paused-hint');
        const choice = page.getByRole('group', { name: 'עד מתי להשהות את הצלצולים?' });
        const eta = page.locator('#status-eta');
        await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await page.locator('#status-time').textContent()),
          'the next bell on the card');
        // Running: the switch says the bells ring, and its hint claims nothing false.
        assert.equal(await word.innerText(), 'הצלצולים פועלים');
        assert.equal(await hint.textContent(), 'השהיה עוצרת את צלצולי הלוח. „צלצול עכשיו” עדיין מצלצל.');
        assert.equal(await choice.isVisible(), false);

        const sent = [];
        page.on('request', (r) => {
          if (r.url().endsWith('/api/action')) sent.push(JSON.parse(r.postData()));
        });
        // Flipping the switch asks until when; Escape takes the question back and pauses nothing.
        await pause.focus();
        await page.keyboard.press('Space');
        await choice.waitFor();
        assert.equal(await pause.isChecked(), false, 'the switch claimed a pause before one was chosen');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'pause-end-of-day');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'pause-choice-' + size.width + 'x' + size.height + '.png') });
        await page.keyboard.press('Escape');
        await choice.waitFor({ state: 'hidden' });
        assert.equal(await page.evaluate(() => document.activeElement.id), 'paused');
        assert.deepEqual(sent, []);
        assert.notEqual(program.readConfig().paused, true);

        await page.keyboard.press('Space');
        await choice.waitFor();
        await acting(page, () => page.keyboard.press('Enter'));
        assert.deepEqual(sent, [{ op: 'set_paused', value: true, until: 'end_of_day' }]);
        const config = program.readConfig();
        assert.equal(config.paused, true);
        assert.equal(config.paused_until, localDate(0));
        await expectText(eta, 'הצלצולים מושהים עד סוף היום (23:59)');
        await expectText(page.locator('#status-time'), 'מושהה');
        assert.equal(await pause.isChecked(), true);
        assert.equal(await word.innerText(), 'הצלצולים מושהים');
        assert.equal(await hint.textContent(),
          'צלצולי הלוח לא יישמעו עד סוף היום (23:59); מחר הם חוזרים מעצמם. „צלצול עכשיו” עדיין מצלצל.');
        assert.equal(await choice.isVisible(), false);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'paused');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'paused-end-of-day-' + size.width + 'x' + size.height + '.png') });

        // Resuming is at once, with no question.
        await acting(page, () => page.keyboard.press('Space'));
        assert.deepEqual(sent.at(-1), { op: 'set_paused', value: false });
        assert.equal(program.readConfig().paused, false);
        assert.equal(program.readConfig().paused_until, undefined);
        await until(async () => /^[0-9]{2}:[0-9]{2}$/.test(await page.locator('#status-time').textContent()),
          'the next bell after resuming');
        assert.match(await eta.textContent(), /^בעוד /);
        assert.equal(await word.innerText(), 'הצלצולים פועלים');
        assert.equal(await choice.isVisible(), false);
      }, size));
  }

  it('pauses until resumed with a click and the card says no end', { timeout: TEST_TIMEOUT }, () =>
    run.withPanel({ config: week(run) }, async (page, program) => {
      await page.getByRole('switch', { name: 'השהיית צלצולי הלוח' }).click();
      await acting(page, () => page.getByRole('button', { name: 'עד שאחדש אותם' }).click());
      assert.equal(program.readConfig().paused, true);
      assert.equal(program.readConfig().paused_until, undefined);
      await expectText(page.locator('#status-eta'), 'הצלצולים מושהים');
      assert.equal(await page.locator('#paused-hint').textContent(),
        'צלצולי הלוח לא יישמעו עד שתחדשו אותם. „צלצול עכשיו” עדיין מצלצל.');
    }, OFFICE));

  it('adds a vacation typed as a range either way as one row and removes it whole',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted() }, async (page, program) => {
      const year = Number(localDate(0).slice(0, 4)) + 1;
      const start = year + '-04-01';
      const end = year + '-04-14';
      const span = dotted(start) + ' – ' + dotted(end);
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      const first = page.getByLabel('יום חופשה מקומי', { exact: true });
      const last = page.getByLabel('עד (לא חובה)');
      const name = page.getByLabel('שם (לא חובה)');
      const add = page.getByRole('button', { name: 'הוספה', exact: true });
      const list = page.getByRole('list', { name: 'ימי חופשה קרובים' });
      // The program lists its own Pesach too: the school's range is the row of its dates.
      const rows = list.getByRole('listitem').filter({ hasText: dotted(start) });
      const hint = page.locator('#holiday-date-hint');

      for (const [typedFirst, typedLast] of [[dotted(start) + '-' + dotted(end), ''], [dotted(start), dotted(end)]]) {
        await first.fill(typedFirst);
        await last.fill(typedLast);
        assert.match(await hint.textContent(), new RegExp('^מיום \\S+, ' + dotted(start) + ' עד יום \\S+, ' + dotted(end) + '$'));
        await name.fill('פסח');
        await acting(page, () => add.click());
        await until(async () => (await rows.count()) === 1, 'one row for the range');
        assert.match(await rows.innerText(), /פסח/);
        assert.equal(await rows.locator('.holiday-span').textContent(), span);
        assert.deepEqual(program.readConfig().extra_off_ranges, [{ start, end, name: 'פסח' }]);
        assert.equal(await first.inputValue(), '');
        assert.equal(await last.inputValue(), '');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'day-off-range-1366x768.png') });

        await acting(page, () => rows.getByRole('button', { name: 'מחיקה: פסח ' + span }).click());
        await until(async () => (await rows.count()) === 0, 'the range to leave the list');
        assert.equal((program.readConfig().extra_off_ranges || []).length, 0);
      }

      // Refused on the page, before the program is asked.
      const error = page.locator('#holidays-error');
      for (const [typed, said] of [
        [dotted(end) + '-' + dotted(start), 'תאריך הסיום ' + dotted(start) + ' לפני תאריך ההתחלה ' + dotted(end) +
          '. הקלידו קודם את היום הראשון של החופשה.'],
        ['31.02', 'אין 31 בפברואר'],
      ]) {
        await first.fill(typed);
        await add.click();
        await expectText(error, said);
      }

      // No year: the next 29 December, today or later.
      const today = localDate(0);
      const dec29 = (today.slice(5) <= '12-29' ? today.slice(0, 4) : String(Number(today.slice(0, 4)) + 1)) + '-12-29';
      await first.fill('29.12');
      await name.fill('');
      assert.match(await hint.textContent(), new RegExp(', ' + dotted(dec29) + '$'));
      await acting(page, () => add.click());
      await list.getByRole('listitem').filter({ hasText: dotted(dec29) }).waitFor();
      assert.deepEqual(program.readConfig().extra_off_days, [dec29]);
    }, OFFICE));

  it('refuses a file that is no backup before any dialog, restores a real one and takes it back',
    { timeout: TEST_TIMEOUT }, () => {
      const config = accepted({ schedule: { sunday: ['08:00', '09:00'] } });
      return run.withPanel({ config }, async (page, program) => {
        await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
        const dialog = page.getByRole('dialog', { name: 'שחזור הגדרות מקובץ' });
        const error = page.locator('#backup-error');
        const imports = [];
        page.on('request', (r) => { if (r.url().endsWith('/api/import')) imports.push(r.postData()); });

        const hello = path.join(run.tmp, 'hello.json');
        fs.writeFileSync(hello, '{"hello":1}');
        const onDisk = fs.readFileSync(program.configPath, 'utf8');
        await page.locator('#import-file').setInputFiles(hello);
        await expectText(error, 'הקובץ \u2066hello.json\u2069 אינו קובץ הגדרות של Merovin. לא שונה דבר.');
        assert.equal(await dialog.isVisible(), false);
        assert.deepEqual(imports, []);
        assert.equal(fs.readFileSync(program.configPath, 'utf8'), onDisk);

        const [download] = await Promise.all([
          page.waitForEvent('download', { timeout: 5000 }),
          page.getByRole('button', { name: 'גיבוי הגדרות' }).click(),
        ]);
        const saved = path.join(run.tmp, 'backup-' + Date.now() + '.json');
        await download.saveAs(saved);

        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        const input = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
        await input.fill('10:00');
        await acting(page, () => input.press('Enter'));
        await expectTimes(page, 'שני', ['10:00']);

        await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
        await page.locator('#import-file').setInputFiles(saved);
        await dialog.waitFor();
        const said = await dialog.innerText();
        assert.doesNotMatch(said, /config\.json/);
        assert.match(said, /מיד אחרי השחזור אפשר לבטל אותו בלחצן „ביטול השחזור”\./);
        await acting(page, () => page.getByRole('button', { name: 'שחזור והחלפת ההגדרות' }).click(),
          (r) => r.url().endsWith('/api/import'));
        await expectText(page.locator('#notice-text'), 'ההגדרות שוחזרו מהגיבוי');
        assert.deepEqual(program.readConfig().schedule.monday, []);
        const undo = page.getByRole('button', { name: 'ביטול השחזור: ההגדרות שוחזרו מהגיבוי' });
        assert.equal(await undo.innerText(), 'ביטול השחזור');
        await page.screenshot({ path: path.join(SCREENSHOTS, 'restored-1366x768.png') });

        await acting(page, () => undo.click());
        await expectText(page.locator('#notice-text'), 'השינוי בוטל');
        assert.deepEqual(program.readConfig().schedule.monday, entries('10:00'));
        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        await expectTimes(page, 'שני', ['10:00']);
      }, OFFICE);
    });

  it('says the autostart hint for any computer and counts one of a thing in words',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted() }, async (page) => {
      await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
      assert.equal(await page.locator('#autostart-hint').textContent(), 'התוכנה תיפתח בעצמה בכל כניסה למחשב');
      const one = path.join(run.tmp, 'one-of-each.json');
      fs.writeFileSync(one, JSON.stringify({
        schedule: { sunday: ['07:00'] },
        profiles: [{ id: 'a', name: 'טקס', times: [] }],
        date_overrides: { [localDate(3)]: 'a' },
        extra_off_days: [localDate(5)],
      }));
      await page.locator('#import-file').setInputFiles(one);
      const dialog = page.getByRole('dialog', { name: 'שחזור הגדרות מקובץ' });
      await dialog.waitFor();
      assert.match(await dialog.innerText(),
        /בקובץ: צלצול אחד בלוח השבועי, לוח מיוחד אחד, יום מיוחד אחד, יום חופשה מקומי אחד/);
      await page.getByRole('button', { name: 'ביטול' }).click();
    }, OFFICE));
});
