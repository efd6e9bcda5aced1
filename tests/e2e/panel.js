// What the browser tests share on top of the harness: a panel opened on a fresh program, the
// actions waited for, and the ways the page names its timetables and bells.
'use strict';

const assert = require('node:assert/strict');
const { Run, until, openPage, closePage } = require('./harness');

const TEST_TIMEOUT = 60000;

// One run per test file: its program copy, proxy and browser live from before() to after().
function startRun(before, after) {
  const run = new Run();
  before(() => run.start());
  after(() => run.close());
  run.withPanel = (seed, body, pageOptions) => withPanel(run, seed, body, pageOptions);
  return run;
}

function accepted(extra) {
  return Object.assign({ eula_accepted: true }, extra);
}

// Starts a program with the given files, opens its page and hands both to body.
async function withPanel(run, seed, body, pageOptions) {
  const program = run.program(seed);
  await program.start();
  let page;
  try {
    page = await openPage(run, program, pageOptions);
    await page.getByRole('main').waitFor();
    await body(page, program);
    await closePage(page);
    page = null;
  } finally {
    if (page) await page.context().close();
    await program.stop();
  }
}

const isAction = (r) => r.url().endsWith('/api/action') && r.request().method() === 'POST';

// Does what the user does and waits until the program has answered the action it caused.
async function acting(page, doIt, isWanted) {
  const [response] = await Promise.all([page.waitForResponse(isWanted || isAction), doIt()]);
  await response.finished();
  return response;
}

const dayRegion = (page, label) => page.getByRole('region', { name: 'יום ' + label });

// The times a timetable's list shows, by the list's name: "שעות יום שני", "שעות יום קצר".
const listTimes = (page, listName) =>
  page.getByRole('list', { name: 'שעות ' + listName, exact: true }).locator('.time-text').allTextContents();

async function expectList(page, listName, expected) {
  await until(async () => JSON.stringify(await listTimes(page, listName)) === JSON.stringify(expected),
    'times of ' + listName + ' to be ' + expected.join(', ')).catch(async (e) => {
    assert.deepEqual(await listTimes(page, listName), expected, e.message);
  });
}

const expectTimes = (page, dayLabel, expected) => expectList(page, 'יום ' + dayLabel, expected);

async function expectText(locator, expected, what) {
  await until(async () => (await locator.textContent()) === expected, what || expected)
    .catch(async () => assert.equal(await locator.textContent(), expected, what));
}

const entries = (...times) => times.map((time) => ({ time, enabled: true }));

// A time of day some hours away from now, so no bell of the timetable rings during a test.
function hoursFromNow(h) {
  const d = new Date(Date.now() + h * 3600 * 1000);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

// Opens a bell's own menu: where its sound is chosen and where it is deleted. `where` is
// "ביום שני" or "בלוח יום קצר".
async function openBellMenu(page, time, where) {
  await page.getByRole('button', { name: 'אפשרויות לצלצול ' + time + ' ' + where }).click();
  const menu = page.getByRole('dialog', { name: new RegExp('^' + time + ' · ') });
  await menu.waitFor();
  return menu;
}

// Deletes a bell through its menu; `from` is "מיום שני" or "מהלוח יום קצר".
async function deleteBell(page, time, where, from) {
  await openBellMenu(page, time, where);
  return acting(page, () => page.getByRole('button', { name: 'מחיקת הצלצול ' + time + ' ' + from }).click());
}

// axe-core on the page as it stands; only serious and critical findings count. `only` limits
// the run to the named rules. The name-and-visible-text rule, off by default in axe, is on:
// speech users say what they see.
const AXE = require.resolve('axe-core/axe.min.js');
async function seriousViolations(page, only) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  const options = only
    ? { runOnly: { type: 'rule', values: only } }
    : { rules: { 'label-content-name-mismatch': { enabled: true } } };
  const found = await page.evaluate(async (options) => {
    const r = await window.axe.run(document, Object.assign({ resultTypes: ['violations'] }, options));
    return r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.any[0] ? ' (' + n.any[0].message + ')' : '')),
    }));
  }, options);
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

module.exports = {
  TEST_TIMEOUT, startRun, accepted, acting, isAction, dayRegion, listTimes, expectList, expectTimes,
  expectText, entries, hoursFromNow, openBellMenu, deleteBell, seriousViolations,
};
