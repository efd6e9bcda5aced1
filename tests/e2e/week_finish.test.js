// The week tab finished: a real timetable pasted with its labels, the label reached from the
// bell's menu and shown on focus, the tabs after a resize, and the keyboard and screen readers.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { SCREENSHOTS, until } = require('./harness');
const {
  TEST_TIMEOUT, accepted, acting, dayRegion, expectTimes, expectText, openBellMenu, deleteBell, startRun, seriousViolations } = require('./panel');

const run = startRun(before, after);

const actionBodies = (page) => {
  const bodies = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/action') && r.method() === 'POST') bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
};

async function paste(page, text) {
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}


// What the browser hands a screen reader as an element's description.
async function accessibleDescription(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  await cdp.detach();
  return nodes[0].description ? nodes[0].description.value : '';
}

const focusedName = (page) => page.evaluate(() => document.activeElement.getAttribute('aria-label'));

// A school's day as its office keeps it in a document: a heading, a line a lesson, the breaks.
const PASTED_DAY = [
  'מערכת צלצולים תשפ"ז',
  'שיעור 1 08:00-08:45',
  'שיעור 2 08:50-09:35',
  'הפסקה 09:35–09:55',
  'שיעור 3 09:55-10:40',
  'שיעור 4 10:45-11:30',
  'הפסקה גדולה 11:30 – 11:50',
  'שיעור 5 11:50-12:35',
  'שיעור 6 12:40-13:25',
].join('\r\n');
const PASTED_TIMES = ['08:00', '08:45', '08:50', '09:35', '09:55', '10:40', '10:45', '11:30', '11:50', '12:35',
  '12:40', '13:25'];

const TWELVE = PASTED_TIMES.map((time, i) => ({ time, enabled: true, label: i % 2 ? '' : 'שיעור ' + (i / 2 + 1) }));

describe('the week tab', { timeout: TEST_TIMEOUT * 8 }, () => {
  it('adds a pasted day of twelve bells with its labels in one request and one notice, and clears the field',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({
      config: accepted({ schedule: { sunday: [{ time: '08:00', enabled: true, label: 'בוקר' }, '08:45', '15:00'] } }),
    }, async (page, program) => {
      // A notice of an earlier edit is on the screen: the paste's own replaces it.
      await deleteBell(page, '15:00', 'ביום ראשון', 'מיום ראשון');
      await expectText(page.locator('#notice-text'), 'השעה 15:00 נמחקה');
      const bodies = actionBodies(page);
      const input = page.getByRole('textbox', { name: 'שעה חדשה ליום ראשון' });
      await input.focus();
      await paste(page, PASTED_DAY);
      await acting(page, () => input.press('Enter'));
      await expectTimes(page, 'ראשון', PASTED_TIMES);
      assert.equal(bodies.length, 1, 'more than one request: ' + JSON.stringify(bodies));
      assert.equal(bodies[0].op, 'add_times');
      assert.equal(bodies[0].times, PASTED_TIMES.join(' '));
      await expectText(page.locator('#notice-text'), 'נוספו 10 צלצולים; 08:00 ו-08:45 כבר היו');
      assert.equal(await input.inputValue(), '');
      assert.equal(await dayRegion(page, 'ראשון').getByRole('alert').textContent(), '');
      // The new bells carry their lines' words; the bell that was there keeps its own label.
      const labels = Object.fromEntries(program.readConfig().schedule.sunday.map((e) => [e.time, e.label || '']));
      assert.deepEqual(labels, {
        '08:00': 'בוקר', '08:45': '', '08:50': 'שיעור 2', '09:35': 'הפסקה', '09:55': 'שיעור 3', '10:40': '',
        '10:45': 'שיעור 4', '11:30': 'הפסקה גדולה', '11:50': 'שיעור 5', '12:35': '', '12:40': 'שיעור 6', '13:25': '',
      });
      assert.equal(await page.getByRole('textbox', { name: 'תווית לצלצול 08:50 ביום ראשון' }).inputValue(), 'שיעור 2');

      // One undo takes the whole paste back, the labelled bells with the others.
      await acting(page, () => page.locator('#notice-undo').click());
      await expectTimes(page, 'ראשון', ['08:00', '08:45']);
    }));

  it('leads to the label from the bell\'s menu, and shows the label field while the bell has the focus',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted({ schedule: { monday: ['08:00', '08:45'] } }) }, async (page, program) => {
      const label = page.getByRole('textbox', { name: 'תווית לצלצול 08:45 ביום שני' });
      const shown = () => label.evaluate((el) => ({
        placeholder: getComputedStyle(el, '::placeholder').color,
        border: getComputedStyle(el).borderTopColor,
      }));
      const HIDDEN = 'rgba(0, 0, 0, 0)';
      for (const [width, height] of [[1366, 768], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.mouse.move(1, 1);
        await page.locator('#week-title').focus();
        assert.deepEqual(await shown(), { placeholder: HIDDEN, border: HIDDEN }, 'the empty label field shows unasked at ' + width);
        await page.getByRole('button', { name: 'אפשרויות לצלצול 08:45 ביום שני' }).focus();
        const seen = await shown();
        assert.notEqual(seen.placeholder, HIDDEN, 'the label field\'s word is hidden on focus at ' + width);
        assert.notEqual(seen.border, HIDDEN, 'the label field is not outlined on focus at ' + width);
        await page.screenshot({ path: path.join(SCREENSHOTS, 'week-label-focus-' + width + '.png') });
      }

      await page.setViewportSize({ width: 1366, height: 768 });
      const bodies = actionBodies(page);
      const menu = await openBellMenu(page, '08:45', 'ביום שני');
      const item = menu.getByRole('button', { name: 'תווית לצלצול 08:45 ביום שני' });
      assert.equal(await item.innerText(), 'תווית');
      await item.press('Enter');
      await until(async () => (await focusedName(page)) === 'תווית לצלצול 08:45 ביום שני', 'the focus in the label field');
      assert.equal(await menu.isVisible(), false, 'the menu stayed open');
      await page.keyboard.type('סוף שיעור 1');
      await acting(page, () => page.keyboard.press('Enter'));
      assert.deepEqual(bodies, [{ op: 'set_label', day: 'monday', time: '08:45', label: 'סוף שיעור 1' }]);
      assert.deepEqual(program.readConfig().schedule.monday[1], { time: '08:45', enabled: true, label: 'סוף שיעור 1' });
      // Done with the label, the focus is back on its bell, not lost to the page.
      assert.equal(await focusedName(page), 'אפשרויות לצלצול 08:45 ביום שני');
    }));

  it('shows the chosen tab\'s part at every width after a resize, the tab bar agreeing',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted({ schedule: { sunday: ['08:00'] } }) }, async (page) => {
      const state = () => page.evaluate(() => {
        const tabs = [...document.querySelectorAll('[role=tab]')];
        const selected = tabs.filter((t) => t.getAttribute('aria-selected') === 'true' && !t.hidden);
        const panes = [...document.querySelectorAll('[role=tabpanel]')].filter((p) => p.offsetHeight > 0);
        return {
          selected: selected.map((t) => t.textContent),
          selectedShown: selected.every((t) => document.getElementById(t.getAttribute('aria-controls')).offsetHeight > 0),
          panes: panes.map((p) => p.id),
        };
      });
      const settle = async (want, what) => until(async () => JSON.stringify(await state()) === JSON.stringify(want), what)
        .catch(async (e) => assert.deepEqual(await state(), want, e.message));

      await settle({ selected: ['לוח שבועי'], selectedShown: true, panes: ['pane-week'] }, 'the week at 1240');
      // Wide: the week beside the part last chosen; back at 1366 the week again, as chosen.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await settle({ selected: ['לוחות מיוחדים'], selectedShown: true, panes: ['pane-week', 'pane-special'] }, 'wide');
      await page.setViewportSize({ width: 1366, height: 768 });
      await settle({ selected: ['לוח שבועי'], selectedShown: true, panes: ['pane-week'] }, 'the week back at 1366');

      // Chosen at 1920, the special timetables stay chosen at 1366, and they show.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.getByRole('tab', { name: 'ימי חופשה' }).click();
      await page.getByRole('tab', { name: 'לוחות מיוחדים' }).click();
      await settle({ selected: ['לוחות מיוחדים'], selectedShown: true, panes: ['pane-week', 'pane-special'] }, 'chosen wide');
      await page.setViewportSize({ width: 1366, height: 768 });
      await settle({ selected: ['לוחות מיוחדים'], selectedShown: true, panes: ['pane-special'] }, 'special at 1366');
      await page.screenshot({ path: path.join(SCREENSHOTS, 'week-resized-1366.png') });
      await page.getByRole('tab', { name: 'לוח שבועי' }).click();
      await settle({ selected: ['לוח שבועי'], selectedShown: true, panes: ['pane-week'] }, 'the week chosen again');
      await page.getByRole('heading', { name: 'לוח צלצולים שבועי' }).waitFor();
    }));

  it('costs one Tab stop per day\'s bells, moves with the arrows, and passes axe-core with the menu open',
    { timeout: TEST_TIMEOUT },
    () => run.withPanel({ config: accepted({ schedule: { sunday: TWELVE, monday: ['08:00'] } }) }, async (page, program) => {
      await page.setViewportSize({ width: 1366, height: 768 });
      await expectTimes(page, 'ראשון', PASTED_TIMES);
      // What Tab reaches inside a day: its switch, its bells once, the new time and its button.
      const stops = (label) => dayRegion(page, label).evaluate((day) =>
        [...day.querySelectorAll('button, input, select, [tabindex]')]
          .filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0)
          .map((c) => c.getAttribute('aria-label')));
      assert.deepEqual(await stops('ראשון'), ['צלצולים ביום ראשון', 'אפשרויות לצלצול 08:00 ביום ראשון',
        'שעה חדשה ליום ראשון', 'הוספה ליום ראשון']);
      assert.equal((await stops('שני')).length, 4);

      await page.getByRole('switch', { name: 'צלצולים ביום ראשון' }).focus();
      await page.keyboard.press('Tab');
      assert.equal(await focusedName(page), 'אפשרויות לצלצול 08:00 ביום ראשון');
      const keys = [
        ['ArrowDown', 'אפשרויות לצלצול 08:45 ביום ראשון'],
        ['ArrowDown', 'אפשרויות לצלצול 08:50 ביום ראשון'],
        ['ArrowUp', 'אפשרויות לצלצול 08:45 ביום ראשון'],
        ['End', 'אפשרויות לצלצול 13:25 ביום ראשון'],
        ['ArrowDown', 'אפשרויות לצלצול 13:25 ביום ראשון'],
        ['Home', 'אפשרויות לצלצול 08:00 ביום ראשון'],
        ['ArrowDown', 'אפשרויות לצלצול 08:45 ביום ראשון'],
        // Along the bell, right to left: its switch, its menu button, its label.
        ['ArrowRight', 'צלצול ב-08:45 ביום ראשון'],
        ['ArrowRight', 'צלצול ב-08:45 ביום ראשון'],
        ['ArrowDown', 'צלצול ב-08:50 ביום ראשון'],
        ['ArrowUp', 'צלצול ב-08:45 ביום ראשון'],
        ['ArrowLeft', 'אפשרויות לצלצול 08:45 ביום ראשון'],
        ['ArrowLeft', 'תווית לצלצול 08:45 ביום ראשון'],
      ];
      for (const [key, name] of keys) {
        await page.keyboard.press(key);
        assert.equal(await focusedName(page), name, 'after ' + key);
      }
      // Leaving and coming back lands on the bell last used, still one stop.
      await page.keyboard.press('Tab');
      assert.equal(await focusedName(page), 'שעה חדשה ליום ראשון');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedName(page), 'אפשרויות לצלצול 08:45 ביום ראשון');
      assert.equal((await stops('ראשון')).length, 4);

      // The switch takes Space; Enter on it, or the menu key, opens the bell's menu.
      await page.keyboard.press('ArrowRight');
      await acting(page, () => page.keyboard.press('Space'));
      assert.equal(program.readConfig().schedule.sunday[1].enabled, false);
      await page.keyboard.press('Enter');
      const menu = page.getByRole('dialog', { name: /^08:45 · / });
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await until(async () => !(await menu.isVisible()), 'the menu to close');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ContextMenu');
      await page.getByRole('dialog', { name: /^08:50 · / }).waitFor();

      const problems = [];
      for (const v of await seriousViolations(page)) problems.push('menu open: ' + JSON.stringify(v));
      await page.screenshot({ path: path.join(SCREENSHOTS, 'week-menu-1366.png') });
      await page.keyboard.press('Escape');
      for (const v of await seriousViolations(page)) problems.push('week: ' + JSON.stringify(v));
      assert.deepEqual(problems, []);
    }));

  it('reads out only the lock sentence that is true',
    { timeout: TEST_TIMEOUT }, () => run.withPanel({ config: accepted({ schedule: { sunday: ['08:00'] } }) }, async (page) => {
      const OPEN = 'הלוח פתוח לעריכה.';
      const LOCKED = 'הלוח נעול: אפשר להפעיל ולכבות ימים ושעות, אך לא להוסיף, למחוק או להעתיק שעות.';
      assert.equal(await accessibleDescription(page, '#locked'), OPEN);
      await acting(page, () => page.getByRole('switch', { name: 'נעילת הלוח' }).click());
      await until(async () => (await accessibleDescription(page, '#locked')) === LOCKED, 'the locked sentence alone')
        .catch(async (e) => assert.equal(await accessibleDescription(page, '#locked'), LOCKED, e.message));
      assert.equal(await page.locator('#lock-note').innerText(), LOCKED);
    }));
});
