// The alerts above the card: shown until the day ends or the user closes one.
import { text, isoOfDate, dismissedOn, alertsToShow } from '../lib/format.js';
import { page } from '../page.js';
import { $, make } from './dom.js';
import { syncList } from './lists.js';
import { t, language } from '../lib/texts.js';

// The second press on an alert's "ring now" must come within this long, as on the card.
const RING_CONFIRM_MS = 4000;
let api = null;
let errorSpot = null;

// `link` posts the actions the alerts offer; a refusal of one an alert names is said at `spot`.
export function initAlerts(link, spot) {
  api = link;
  errorSpot = spot || null;
}

// Why today's bells were missed, as the log says it in the page's language: the advice for each.
const ADVICE = [
  ['state.ring.asleep', 'page_office.missed_advice_asleep'],
  ['state.ring.clock_moved', 'page_office.missed_advice_clock'],
  ['state.ring.not_running', 'page_office.missed_advice_not_running'],
];

function missedAdvice(s) {
  const today = isoOfDate(new Date());
  const reasons = new Set();
  for (const e of Array.isArray(s.ringLog) ? s.ringLog : []) {
    if (e && e.outcome === 'missed' && typeof e.planned === 'string' && e.planned.startsWith(today)) {
      reasons.add(text(e.detail));
    }
  }
  return ADVICE.filter(([reason]) => reasons.has(t(reason))).map(([, advice]) => t(advice));
}

const DISMISSED_KEY = 'merovin-dismissed-alerts';

const ui = { alerts: $('alerts'), status: $('status'), quickError: $('quick-error') };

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
  const advice = list.some((a) => a.kind === 'missed') ? missedAdvice(s) : [];
  const count = syncList(ui.alerts, list, (a) => a.text,
    (a) => language() + '|' + text(a.kind) + (a.kind === 'missed' ? '|' + advice.join('|') : ''),
    (a) => makeAlert(a, a.kind === 'missed' ? advice : []), () => ui.status.focus());
  ui.alerts.hidden = count === 0;
}

// A missed bell can be rung at once (two presses, as the card's button) and says, in a line,
// what keeps it from happening again.
function missedTools(advice) {
  const body = make('div', 'alert-body');
  for (const line of advice) body.append(make('p', 'alert-advice', line));
  const ring = make('button', 'btn btn-small btn-primary alert-ring', t('page_office.missed_ring_now'));
  ring.type = 'button';
  let armed = null;
  const disarm = () => {
    clearTimeout(armed);
    armed = null;
    ring.textContent = t('page_office.missed_ring_now');
  };
  ring.addEventListener('click', async () => {
    if (!armed) {
      ring.textContent = t('page_office.missed_ring_confirm');
      armed = setTimeout(disarm, RING_CONFIRM_MS);
      return;
    }
    disarm();
    if (!api) return;
    page.startedHere = 'ring';
    const reply = await api.act({ op: 'ring' }, ui.quickError);
    if (!reply || reply.ok !== true) page.startedHere = null;
  });
  ring.addEventListener('blur', () => {
    if (armed) disarm();
  });
  body.append(ring);
  return body;
}

function makeAlert(a, advice) {
  const li = make('li', 'alert alert-' + text(a.kind));
  const msg = make('p', 'alert-text', a.text);
  msg.setAttribute('role', 'alert');
  if (a.kind === 'missed') {
    const body = missedTools(advice);
    body.prepend(msg);
    const close = make('button', 'btn btn-small alert-close', t('page.close'));
    close.type = 'button';
    close.setAttribute('aria-label', t('page.close_alert', { text: a.text }));
    close.addEventListener('click', () => dismiss(a.text));
    li.append(body, close);
    return li;
  }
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
    act.addEventListener('click', () => api.act({ op }, errorSpot || ui.quickError));
    const buttons = make('div', 'alert-buttons');
    buttons.append(act, close);
    li.append(msg, buttons);
    return li;
  }
  li.append(msg, close);
  return li;
}
