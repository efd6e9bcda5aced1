// The alerts above the card: shown until the day ends or the user closes one.
import { text, isoOfDate, dismissedOn, alertsToShow } from '../lib/format.js';
import { page } from '../page.js';
import { $, make } from './dom.js';
import { syncList } from './lists.js';
import { t, language } from '../lib/texts.js';

const DISMISSED_KEY = 'merovin-dismissed-alerts';

const ui = { alerts: $('alerts'), status: $('status') };

function dismissed() {
  try {
    return dismissedOn(localStorage.getItem(DISMISSED_KEY), isoOfDate(new Date()));
  } catch (e) {
    return [];
  }
}

function dismiss(alertText) {
  const texts = dismissed().concat([alertText]);
  try {
    localStorage.setItem(DISMISSED_KEY, JSON.stringify({ day: isoOfDate(new Date()), texts }));
  } catch (e) {
    // Without storage the alert is closed for this page only.
  }
  if (page.state) renderAlerts(page.state);
  ui.status.focus();
}

export function renderAlerts(s) {
  const list = alertsToShow(s, dismissed());
  const count = syncList(ui.alerts, list, (a) => a.text, (a) => language() + '|' + text(a.kind), makeAlert, () => ui.status.focus());
  ui.alerts.hidden = count === 0;
}

let api = null;
let errorSpot = null;

// `link` posts the action an alert offers; its refusal is said at `spot`.
export function initAlerts(link, spot) {
  api = link;
  errorSpot = spot;
}

function makeAlert(a) {
  const li = make('li', 'alert alert-' + text(a.kind));
  const msg = make('p', 'alert-text', a.text);
  msg.setAttribute('role', 'alert');
  const close = make('button', 'btn btn-small alert-close', t('page.close'));
  close.type = 'button';
  close.setAttribute('aria-label', t('page.close_alert', { text: a.text }));
  close.addEventListener('click', () => dismiss(a.text));
  // What the alert asks for, at one press (the year's estimated vacations).
  const op = typeof a.action === 'string' ? a.action : '';
  const label = typeof a.actionLabel === 'string' ? a.actionLabel : '';
  if (op && label && api) {
    const act = make('button', 'btn btn-primary btn-small alert-action', label);
    act.type = 'button';
    act.addEventListener('click', () => api.act({ op }, errorSpot));
    const buttons = make('div', 'alert-buttons');
    buttons.append(act, close);
    li.append(msg, buttons);
    return li;
  }
  li.append(msg, close);
  return li;
}
