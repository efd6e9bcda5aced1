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
};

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
  const v = statusView(st, paused);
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
}

// "Ring now" rings the whole school: the first press asks, the second within a few seconds rings.
let ringArmed = null;

export function disarmRing() {
  clearTimeout(ringArmed);
  ringArmed = null;
  ui.ring.classList.remove('armed');
  ui.ring.textContent = t('page.ring_now');
}

export function initCard(api) {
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

  ui.paused.addEventListener('change', () =>
    api.act({ op: 'set_paused', value: ui.paused.checked }, ui.quickError));
}
