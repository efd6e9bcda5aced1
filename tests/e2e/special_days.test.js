// Special days through the page: named timetables, the dates that use them, labels and sounds
// per bell, and the settings' backup and restore.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until, localDate, dotted, writeSilentWav } = require('./harness');
const {
  TEST_TIMEOUT, accepted, acting, expectList, expectText, entries, openBellMenu, deleteBell, startRun,
} = require('./panel');

const run = startRun(before, after);

const profileRegion = (page, name) => page.getByRole('region', { name, exact: true });
const specialList = (page) => page.getByRole('list', { name: 'ימים מיוחדים' });

// Minutes since midnight now, to choose a date on which the profile's bells are still to come.
function minutesNow() {
  const d = new Date();
  return d.getHours() * 60 + d.getMinutes();
}

describe('special days', { timeout: TEST_TIMEOUT * 8 }, () => {
  it('creates a profile, gives it three times and a label, sets it for a date, and the card shows it',
    { timeout: TEST_TIMEOUT }, () => {
      const sound = writeSilentWav(path.join(run.tmp, 'general-' + Date.now() + '.wav'));
      // The profile's bells are at the day's end; after 23:55 they are tomorrow's, and the card
      // still shows them as the next bell since the weekly timetable is empty.
      const date = minutesNow() < 23 * 60 + 55 ? localDate(0) : localDate(1);
      return run.withPanel({ config: accepted({ audio_file: sound }) }, async (page, program) => {
        await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
        await page.getByLabel('לוח חדש').fill('יום קצר');
        await acting(page, () => page.getByRole('button', { name: 'יצירת לוח' }).click());
        const region = profileRegion(page, 'יום קצר');
        await region.waitFor();
        const [profile] = program.readConfig().profiles;
        assert.equal(profile.name, 'יום קצר');
        assert.deepEqual(profile.times, []);
        assert.equal(await page.getByLabel('לוח חדש').inputValue(), '');

        const input = page.getByRole('textbox', { name: 'שעה חדשה ללוח יום קצר' });
        for (const t of ['23:58', '23:57', '23:59']) {
          await input.fill(t);
          await acting(page, () => input.press('Enter'));
        }
        await expectList(page, 'יום קצר', ['23:57', '23:58', '23:59']);
        assert.deepEqual(program.readConfig().profiles[0].times, entries('23:57', '23:58', '23:59'));

        const label = page.getByRole('textbox', { name: 'תווית לצלצול 23:57 בלוח יום קצר' });
        await label.fill('שיעור אחרון');
        await acting(page, () => label.press('Enter'));
        assert.deepEqual(program.readConfig().profiles[0].times[0],
          { time: '23:57', enabled: true, label: 'שיעור אחרון' });

        await page.getByLabel('תאריך', { exact: true }).fill(dotted(date));
        await page.getByLabel('לפי הלוח').selectOption({ label: 'יום קצר' });
        await acting(page, () => page.getByRole('button', { name: 'קביעה' }).click());
        const item = specialList(page).getByRole('listitem');
        await item.waitFor();
        assert.equal(await item.count(), 1);
        const line = await item.innerText();
        assert.match(line, new RegExp(dotted(date).replace(/\./g, '\\.')));
        assert.match(line, /יום קצר/);
        assert.deepEqual(program.readConfig().date_overrides, { [date]: profile.id });

        await expectText(page.locator('#status-time'), '23:57', 'the profile\'s first bell on the card');
        await expectText(page.locator('#status-label'), 'שיעור אחרון');
        assert.match(await page.locator('#status-profile').innerText(), /יום קצר/);
        assert.equal(await page.locator('#status-profile').isVisible(), true);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'special-day.png') });

        await acting(page, () => item.getByRole('button', { name: 'מחיקה: יום קצר ' + dotted(date) }).click());
        await until(async () => (await item.count()) === 0, 'the special day to leave the list');
        assert.deepEqual(program.readConfig().date_overrides, {});
        await until(async () => !(await page.locator('#status-profile').isVisible()),
          'the card to stop naming the profile');
      });
    });

  it('seeds a profile from a weekday, renames it and deletes it with its special days',
    { timeout: TEST_TIMEOUT }, () => {
      const tomorrow = localDate(1);
      const config = accepted({
        schedule: { monday: ['08:00', '08:45', '09:30'] },
        profiles: [{ id: 'exams', name: 'יום בחינות', times: [] }, { id: 'ceremony', name: 'טקס', times: [] }],
        date_overrides: { [tomorrow]: 'exams' },
      });
      return run.withPanel({ config }, async (page, program) => {
        await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
        await specialList(page).getByRole('listitem').filter({ hasText: 'יום בחינות' }).waitFor();
        await page.getByRole('combobox', { name: 'העתקת השעות ללוח יום בחינות מיום' }).selectOption('monday');
        await acting(page, () => page.getByRole('button', { name: 'העתקה ללוח יום בחינות' }).click());
        await expectList(page, 'יום בחינות', ['08:00', '08:45', '09:30']);
        const exams = () => program.readConfig().profiles.find((p) => p.id === 'exams');
        assert.deepEqual(exams().times, entries('08:00', '08:45', '09:30'));

        await deleteBell(page, '08:45', 'בלוח יום בחינות', 'מהלוח יום בחינות');
        await expectList(page, 'יום בחינות', ['08:00', '09:30']);
        assert.deepEqual(exams().times, entries('08:00', '09:30'));
        assert.deepEqual(program.readConfig().schedule.monday, entries('08:00', '08:45', '09:30'),
          'the weekday changed with its copy');

        // A name another profile has is refused with the program's text.
        await page.getByRole('button', { name: 'שינוי שם ללוח יום בחינות' }).click();
        const rename = page.getByRole('textbox', { name: 'שם חדש ללוח יום בחינות' });
        await rename.fill('טקס');
        await acting(page, () => rename.press('Enter'));
        await expectText(profileRegion(page, 'יום בחינות').getByRole('alert'), 'כבר יש לוח מיוחד בשם הזה. בחרו שם אחר.');
        await rename.fill('בגרות');
        await acting(page, () => rename.press('Enter'));
        await profileRegion(page, 'בגרות').waitFor();
        assert.equal(exams().name, 'בגרות');
        await specialList(page).getByRole('listitem').filter({ hasText: 'בגרות' }).waitFor();
        await expectList(page, 'בגרות', ['08:00', '09:30']);
        assert.equal(await page.getByRole('switch', { name: 'צלצול ב-08:00 בלוח בגרות' }).isChecked(), true);

        await acting(page, () => page.getByRole('button', { name: 'מחיקת הלוח בגרות' }).click());
        await until(async () => (await profileRegion(page, 'בגרות').count()) === 0, 'the profile to go');
        const after = program.readConfig();
        assert.deepEqual(after.profiles.map((p) => p.id), ['ceremony']);
        assert.deepEqual(after.date_overrides, {});
        assert.equal(await specialList(page).getByRole('listitem').count(), 0);
      });
    });

  it('refuses a special day with a date that is not one, or one that has passed',
    { timeout: TEST_TIMEOUT }, () => {
      const config = accepted({ profiles: [{ id: 'short', name: 'יום קצר', times: [] }] });
      return run.withPanel({ config }, async (page, program) => {
        await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
        const date = page.getByLabel('תאריך', { exact: true });
        const error = page.locator('#special-error');
        const before = fs.readFileSync(program.configPath, 'utf8');
        await date.fill('31.02.2027');
        await page.getByRole('button', { name: 'קביעה' }).click();
        await expectText(error, 'הקלידו תאריך כמו 05.01.2027 (יום.חודש.שנה).');

        await date.fill(dotted(localDate(-1)));
        await acting(page, () => page.getByRole('button', { name: 'קביעה' }).click());
        await expectText(error, 'התאריך כבר עבר. בחרו את היום או תאריך עתידי.');
        assert.equal(fs.readFileSync(program.configPath, 'utf8'), before, 'a refused date was written');

        // Typed day first under any locale: 05012027 is the fifth of January.
        await date.fill('05012027');
        await expectText(page.locator('#special-date-hint'), 'יום שלישי, 05.01.2027');
        await acting(page, () => page.getByRole('button', { name: 'קביעה' }).click());
        assert.deepEqual(program.readConfig().date_overrides, { '2027-01-05': 'short' });
      });
    });

  it('gives a bell its own sound from its menu, keeps it when the dialog is cancelled and deletes it',
    { timeout: TEST_TIMEOUT }, () => {
      const own = writeSilentWav(path.join(run.tmp, 'warning-bell.wav'));
      return run.withPanel({ config: accepted({ schedule: { monday: ['08:00', '09:00'] } }) }, async (page, program) => {
        const tile = page.getByRole('list', { name: 'שעות יום שני' }).getByRole('listitem').first();
        run.answerDialogs(own);
        try {
          await openBellMenu(page, '08:00', 'ביום שני');
          await acting(page, () => page.getByRole('button', { name: 'בחירת צליל לצלצול 08:00 ביום שני' }).click());
          await expectText(tile.locator('.bell-sound'), '♪ warning-bell.wav');
          assert.deepEqual(program.readConfig().schedule.monday,
            [{ time: '08:00', enabled: true, sound: own }, { time: '09:00', enabled: true }]);

          run.answerDialogs(null);
          await openBellMenu(page, '08:00', 'ביום שני');
          await acting(page, () => page.getByRole('button', { name: 'בחירת צליל לצלצול 08:00 ביום שני' }).click());
          assert.equal(program.readConfig().schedule.monday[0].sound, own, 'a cancelled dialog changed the sound');
        } finally {
          run.answerDialogs(null);
        }

        const menu = await openBellMenu(page, '08:00', 'ביום שני');
        assert.match(await menu.innerText(), /warning-bell\.wav/);
        await acting(page, () => page.getByRole('button', { name: 'חזרה לצליל הכללי בצלצול של 08:00 ביום שני' }).click());
        await until(async () => !(await tile.locator('.bell-sound').isVisible()), 'the sound name to go');
        assert.deepEqual(program.readConfig().schedule.monday, entries('08:00', '09:00'));
      });
    });

  it('asks before restoring, naming what is replaced, and tells when backup or restore is not answered',
    { timeout: TEST_TIMEOUT }, () => {
      const config = accepted({ schedule: { sunday: ['08:00', '09:00'], monday: ['08:00'] } });
      return run.withPanel({ config }, async (page, program) => {
        // As a program without these routes answers.
        await page.route('**/api/export', (route) => route.fulfill({ status: 404, body: 'not found' }));
        await page.route('**/api/import', (route) => route.fulfill({ status: 404, body: 'not found' }));
        await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
        const before = fs.readFileSync(program.configPath, 'utf8');
        const error = page.locator('#backup-error');
        const imports = [];
        page.on('request', (r) => { if (r.url().endsWith('/api/import')) imports.push(r.postData()); });

        await page.getByRole('button', { name: 'גיבוי הגדרות' }).click();
        await until(async () => /קוד 404/.test(await error.textContent()), 'the backup error');
        assert.match(await error.textContent(), /^התוכנה לא הכינה קובץ גיבוי/);

        const file = path.join(run.tmp, 'restore-me.json');
        fs.writeFileSync(file, JSON.stringify({
          schedule: { sunday: ['07:00'], tuesday: ['07:00', '08:00', '09:00'] },
          profiles: [{ id: 'a', name: 'טקס', times: [] }],
        }));
        const dialog = page.getByRole('dialog', { name: 'שחזור הגדרות מקובץ' });
        await page.locator('#import-file').setInputFiles(file);
        await dialog.waitFor();
        const said = await dialog.innerText();
        assert.match(said, /restore-me\.json/);
        assert.match(said, /עכשיו במחשב: 3 צלצולים בלוח השבועי, 0 לוחות מיוחדים/);
        assert.match(said, /בקובץ: 4 צלצולים בלוח השבועי, לוח מיוחד אחד/);
        assert.doesNotMatch(said, /before-import/);
        await page.getByRole('button', { name: 'ביטול' }).click();
        await dialog.waitFor({ state: 'hidden' });
        assert.deepEqual(imports, [], 'a cancelled restore was sent');

        await page.locator('#import-file').setInputFiles(file);
        await dialog.waitFor();
        await acting(page, () => page.getByRole('button', { name: 'שחזור והחלפת ההגדרות' }).click(),
          (r) => r.url().endsWith('/api/import'));
        await until(async () => /קוד 404/.test(await error.textContent()), 'the restore error');
        assert.match(await error.textContent(), /^התוכנה אינה מקבלת שחזור הגדרות/);
        assert.deepEqual(imports.map((b) => JSON.parse(b)), [JSON.parse(fs.readFileSync(file, 'utf8'))]);

        const notSettings = path.join(run.tmp, 'not-settings.json');
        fs.writeFileSync(notSettings, '[1, 2');
        await page.locator('#import-file').setInputFiles(notSettings);
        await expectText(error, 'הקובץ \u2066not-settings.json\u2069 אינו קובץ הגדרות של Merovin. לא שונה דבר.');
        assert.equal(await dialog.isVisible(), false);
        assert.equal(fs.readFileSync(program.configPath, 'utf8'), before);
      });
    });

  it('downloads the settings file and restores it after confirmation',
    { timeout: TEST_TIMEOUT }, () => {
      const config = accepted({ schedule: { sunday: ['08:00', '09:00'] } });
      return run.withPanel({ config }, async (page, program) => {
        const onDisk = fs.readFileSync(program.configPath, 'utf8');
        await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
        const [download] = await Promise.all([
          page.waitForEvent('download', { timeout: 5000 }),
          page.getByRole('button', { name: 'גיבוי הגדרות' }).click(),
        ]);
        assert.equal(download.suggestedFilename(), 'merovin-settings-' + localDate(0) + '.json');
        const saved = path.join(run.tmp, 'backup-' + Date.now() + '.json');
        await download.saveAs(saved);
        assert.equal(fs.readFileSync(saved, 'utf8'), onDisk);

        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        const input = page.getByRole('textbox', { name: 'שעה חדשה ליום שני' });
        await input.fill('10:00');
        await acting(page, () => input.press('Enter'));
        await expectList(page, 'יום שני', ['10:00']);

        await page.getByRole('tab', { name: 'הגדרות וגיבוי' }).click();
        await page.locator('#import-file').setInputFiles(saved);
        const dialog = page.getByRole('dialog', { name: 'שחזור הגדרות מקובץ' });
        await dialog.waitFor();
        await acting(page, () => page.getByRole('button', { name: 'שחזור והחלפת ההגדרות' }).click(),
          (r) => r.url().endsWith('/api/import'));
        await expectText(page.locator('#backup-result'), 'ההגדרות שוחזרו מהקובץ \u2066' + path.basename(saved) + '\u2069.');
        await page.getByRole('tab', { name: 'לוח שבועי' }).click();
        await expectList(page, 'יום שני', []);
        assert.deepEqual(program.readConfig().schedule.monday, []);
        assert.ok(fs.existsSync(program.configPath + '.before-import'), 'the replaced file was not kept');
      });
    });
});
