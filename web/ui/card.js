// The card: the next bell, the bell ringing, or the program gone; with "ring now", stop and
// the pause beside it.
import { page } from '../page.js';
import { directionOf } from '../lib/format.js';
import { statusView, ringingLabel } from '../lib/status.js';
import { $, setChecked, setText } from './dom.js';
import { t } from '../lib/texts.js';

const RING_CONFIRM_MS = 4000;

const ui = {
  status: $('status'),
  statusNormal: $('status-normal'),
  statusRinging: $('status-ringing'),
  statusOffline: $('status-offline'),
  kicker: $('status-kicker'),
  note: $('status-note'),
  day: $('status-day'),
  time: $('status-time'),
  label: $('status-label'),
  profile: $('status-profile'),
  profileNameShown: $('status-profile-name'),
  eta: $('status-eta'),
  ringingLabel: $('ringing-label'),
  stopRing: $('stop-ring'),
  ring: $('ring'),
  quickError: $('quick-error'),
  paused: $('paused'),
  pausedHint: $('paused-hint'),
  pauseChoice: $('pause-choice'),
  pauseEndOfDay: $('pause-end-of-day'),
  pauseUntilResumed: $('pause-until-resumed'),
};

// A pause until the end of the day ends at the midnight after it; the card says the same.
const END_OF_DAY = '23:59';

export const quickError = ui.quickError;

// The last bell the card announced, so the card can name the bell that is ringing.
let announced = null;

export function renderStatusParts() {
  const state = page.state;
  if (!state) return;
  const st = state.status || {};
  const offline = page.online === false;
  const playing = state.playing === true && !offline;
  ui.statusNormal.hidden = offline || playing;
  ui.statusRinging.hidden = !playing;
  ui.status.classList.toggle('offline', offline);
  ui.status.classList.toggle('ringing', playing);
  if (offline) return;
  if (playing) {
    ui.ringingLabel.textContent = ringingLabel(page.startedHere, announced, new Date());
    return;
  }
  page.startedHere = null;
  renderStatus(st);
}

function renderStatus(st) {
  const paused = page.state.paused === true;
  const v = statusView(st);
  ui.kicker.textContent = v.kicker;
  ui.kicker.hidden = paused;
  setText(ui.note, v.note);
  ui.note.hidden = !v.note;
  setText(ui.day, v.dayLine);
  ui.day.hidden = !v.day;
  ui.time.textContent = v.time;
  ui.time.dir = directionOf(v.time);
  setText(ui.label, v.label);
  ui.label.hidden = !v.label;
  setText(ui.profileNameShown, v.profileName);
  ui.profile.hidden = !v.profileName;
  ui.eta.textContent = v.eta;
  ui.status.classList.toggle('warn', st.warn === true);
  ui.status.classList.toggle('muted', st.muted === true);
  if (v.isTime) announced = { time: v.time, label: v.label, day: v.day };
}

export function renderSwitches(s) {
  setChecked(ui.paused, s.paused);
  const until = s.paused === true && typeof s.pausedUntil === 'string' && s.pausedUntil !== '';
  setText(ui.pausedHint, s.paused !== true ? t('page_office.pause_hint_running')
    : until ? t('pause.switch_hint_end_of_day', { time: END_OF_DAY }) : t('pause.switch_hint'));
  // Paused from elsewhere (the tray, another page): there is nothing left to choose.
  if (s.paused === true && !ui.pauseChoice.hidden) closePauseChoice(false);
}

function openPauseChoice() {
  ui.pauseChoice.hidden = false;
  ui.pauseEndOfDay.focus();
}

function closePauseChoice(refocus) {
  const had = ui.pauseChoice.contains(document.activeElement);
  ui.pauseChoice.hidden = true;
  if (refocus || had) ui.paused.focus();
}

async function pause(until) {
  closePauseChoice(true);
  const body = { op: 'set_paused', value: true };
  if (until) body.until = until;
  await api.act(body, ui.quickError);
}

// "Ring now" rings the whole school: the first press asks, the second within a few seconds rings.
let ringArmed = null;

export function disarmRing() {
  clearTimeout(ringArmed);
  ringArmed = null;
  ui.ring.classList.remove('armed');
  ui.ring.textContent = t('page.ring_now');
}

let api = null;

export function initCard(link) {
  api = link;
  // The stop button only ever stops: pressed after the bell ended it does nothing.
  ui.stopRing.addEventListener('click', async () => {
    await api.act({ op: 'stop' }, ui.quickError);
  });

  ui.ring.addEventListener('click', async () => {
    if (!ringArmed) {
      ui.ring.classList.add('armed');
      ui.ring.textContent = t('page.ring_confirm');
      ringArmed = setTimeout(disarmRing, RING_CONFIRM_MS);
      return;
    }
    disarmRing();
    page.startedHere = 'ring';
    const reply = await api.act({ op: 'ring' }, ui.quickError);
    if (!reply || reply.ok !== true) page.startedHere = null;
  });
  ui.ring.addEventListener('blur', () => {
    if (ringArmed) disarmRing();
  });

  // Resuming is at once; pausing first asks until when. The switch shows the bells' state, so
  // it stays off until a choice is made; flipping it again takes the question away.
  ui.paused.addEventListener('change', () => {
    if (!ui.paused.checked) {
      closePauseChoice(false);
      api.act({ op: 'set_paused', value: false }, ui.quickError);
      return;
    }
    ui.paused.checked = false;
    if (ui.pauseChoice.hidden) openPauseChoice();
    else closePauseChoice(true);
  });
  ui.pauseEndOfDay.addEventListener('click', () => pause('end_of_day'));
  ui.pauseUntilResumed.addEventListener('click', () => pause(null));
  ui.pauseChoice.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      closePauseChoice(true);
    }
  });
}
