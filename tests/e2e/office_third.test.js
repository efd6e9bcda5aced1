// What the office trips over, mended: a timetable pasted from Word with its direction marks, a
// bad line among good ones, the hint on an empty week, and the copy tool's defaults and question.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const { until } = require('./harness');
const { TEST_TIMEOUT, accepted, acting, dayRegion, expectTimes, expectText, entries, startRun } = require('./panel');

const run = startRun(before, after);

async function paste(page, text) {
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const RLM = '\u200F';
// As Word and WhatsApp hand it over: marks around the numbers, a maqaf, "מ-... עד ...", a line
// whose time is out of the day.
const PASTED = [
  'שיעור 1 ' + RLM + '08:00' + RLM + '-' + RLM + '08:45' + RLM,
  'שיעור 2 08:50\u05BE09:35',
  'שיעור 3 מ-09:55 עד 10:40',
  'שיעור 9 24:10',
].join('\r\n');

describe('the office\'s third round', { timeout: TEST_TIMEOUT * 3 }, () => {
  it('hints at pasting on an empty week, takes what a paste gives and names the line it cannot',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted() }, async (page, program) => {
      const hint = page.locator('#paste-hint');
      await until(() => hint.isVisible(), 'the paste hint on an empty week');
      assert.match(await hint.textContent(), /Word/);
      const input = page.getByRole('textbox', { name: 'שעה חדשה ליום ראשון' });
      await input.focus();
      await paste(page, PASTED);
      await acting(page, () => input.press('Enter'));
      await expectTimes(page, 'ראשון', ['08:00', '08:45', '08:50', '09:35', '09:55', '10:40']);
      const labels = Object.fromEntries(program.readConfig().schedule.sunday.map((e) => [e.time, e.label || '']));
      assert.deepEqual(labels, {
        '08:00': 'שיעור 1', '08:45': '', '08:50': 'שיעור 2', '09:35': '', '09:55': 'שיעור 3', '10:40': '',
      });
      // The line that gave no time is named in one notice and stays in the field to be put right.
      await expectText(dayRegion(page, 'ראשון').getByRole('alert'),
        'שורה אחת לא נוספה, כי אין בה שעה כמו 08:00: „שיעור 9 24:10”. היא נשארה בשדה לתיקון.');
      assert.equal(await input.inputValue(), 'שיעור 9 24:10');
      await until(async () => !(await hint.isVisible()), 'the hint gone once the week has bells');

      // The notice after an edit covers no control, at the office's usual window size, once the
      // alerts of a first start (the year's vacations not known) are read and closed.
      for (const close of await page.locator('#alerts .alert-close').all()) await close.click();
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.locator('#notice').waitFor();
      const covered = await page.evaluate(() => {
        const n = document.getElementById('notice').getBoundingClientRect();
        const out = [];
        for (const el of document.querySelectorAll('button, input, select, [role="switch"]')) {
          if (el.closest('#notice') || el.closest('[hidden]') || el.closest('dialog:not([open])')) continue;
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) continue;
          if (r.left < n.right && r.right > n.left && r.top < n.bottom && r.bottom > n.top) {
            out.push(el.id || el.getAttribute('aria-label') || el.textContent.trim());
          }
        }
        return out;
      });
      assert.deepEqual(covered, [], 'controls under the notice');
    }));

  it('copies from an empty day only when asked, names the days replaced and undoes it',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({
      config: accepted({ schedule: { sunday: entries('08:00', '08:45'), monday: entries('09:00') } }),
    }, async (page, program) => {
      const bodies = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/api/action') && r.method() === 'POST') bodies.push(JSON.parse(r.postData()));
      });
      await page.getByRole('button', { name: 'העתקת שעות בין ימים…' }).click();
      await page.getByRole('combobox', { name: 'מיום:' }).selectOption('saturday');
      await page.getByRole('checkbox', { name: 'יום ראשון', exact: true }).check();
      await page.getByRole('checkbox', { name: 'יום שני', exact: true }).check();
      await page.getByRole('button', { name: 'העתקה', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'להעתיק יום ריק?' });
      await dialog.waitFor();
      assert.equal(await page.locator('#copy-dialog-text').textContent(),
        'ביום שבת אין שעות. ההעתקה תמחק את כל השעות של יום ראשון, יום שני.');
      await dialog.getByRole('button', { name: 'ביטול' }).click();
      assert.deepEqual(bodies, [], 'the copy was sent before it was confirmed');
      assert.deepEqual(program.readConfig().schedule.sunday, entries('08:00', '08:45'));

      await page.getByRole('button', { name: 'העתקה', exact: true }).click();
      await acting(page, () => dialog.getByRole('button', { name: 'מחיקת השעות' }).click());
      assert.deepEqual(bodies, [{ op: 'copy_day', source: 'saturday', dest: ['sunday', 'monday'] }]);
      await expectTimes(page, 'ראשון', []);
      const notice = page.locator('#notice');
      await until(() => notice.isVisible(), 'the notice after the copy');
      assert.equal(await page.locator('#notice-text').textContent(), 'השעות של יום ש׳ הועתקו לימים א׳, ב׳');
      await acting(page, () => notice.getByRole('button', { name: /^ביטול/ }).click());
      await expectTimes(page, 'ראשון', ['08:00', '08:45']);
      await expectTimes(page, 'שני', ['09:00']);
    }));
});
