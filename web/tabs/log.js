// The ring log tab: every bell the program rang, missed or skipped, by day.
import { page } from '../page.js';
import { logEvents, logDayChoices, logRow } from '../lib/format.js';
import { $, make } from '../ui/dom.js';
import { fillSelect } from '../ui/lists.js';

const ui = {
  logDay: $('log-day'),
  logRows: $('log-rows'),
  logEmpty: $('log-empty'),
};

export function renderLog(s) {
  const events = logEvents(s);
  fillSelect(ui.logDay, logDayChoices(events));
  const day = ui.logDay.value;
  const shown = events.filter((e) => !day || e.at.startsWith(day));
  const signature = JSON.stringify(shown);
  if (ui.logRows._signature !== signature) {
    ui.logRows._signature = signature;
    ui.logRows.textContent = '';
    for (const e of shown) ui.logRows.append(makeLogRow(e));
  }
  ui.logEmpty.hidden = shown.length > 0;
}

function makeLogRow(e) {
  const cells = logRow(e);
  const tr = make('tr', cells.className);
  const when = make('td', 'log-when', cells.when);
  when.dir = 'ltr';
  tr.append(when, make('td', '', cells.bell), make('td', '', cells.kind),
    make('td', 'log-outcome', cells.outcome), make('td', 'log-detail', cells.detail));
  return tr;
}

export function initLog() {
  ui.logDay.addEventListener('change', () => {
    if (page.state) renderLog(page.state);
  });
}
