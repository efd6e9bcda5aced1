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
  deleteBell, startRun,
} = require('./panel');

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
      return run.withPanel({ config, cache }, async (page) => {
        await expectTimes(page, 'ראשון', LONG_DAY.map(([t]) => t));
        assert.equal(await page.getByRole('heading', { level: 1 }).count(), 1);
        await inViewport(page, page.locator('#status'), 'the next-bell card');
        await inViewport(page, page.getByRole('button', { name: 'צלצול עכשיו' }), 'ring now');
        await inViewport(page, page.getByRole('switch', { name: 'השהיית כל הצלצולים' }), 'the pause switch');
        for (const label of LABELS.slice(0, 6)) await inViewport(page, lastBell(page, label), 'the last bell of ' + label);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'office-1240x860.png') });
        assert.equal(await page.evaluate(() => window.scrollY), 0);
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        assert.ok(height <= 860, 'the main screen is ' + height + ' px high at 1240x860');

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
});
