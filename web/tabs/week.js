// The weekly timetable tab: seven day columns (one at a time in a narrow window), copying
// between timetables, and the lock.
import { page } from '../page.js';
import { WEEK, text, copyChoices, dayName } from '../lib/format.js';
import { t, language } from '../lib/texts.js';
import { nextBellToday, todayOutcomes, specialToday } from '../lib/status.js';
import { $, make, makeSwitch, setChecked, setText } from '../ui/dom.js';
import { savedOf, showError } from '../ui/feedback.js';
import { applyControlStates } from '../ui/controls.js';
import { fillSelect } from '../ui/lists.js';
import { makeTimetable, renderTimes } from '../ui/timetable.js';

const ui = {
  locked: $('locked'),
  copyOpen: $('copy-open'),
  copyTools: $('copy-tools'),
  copySource: $('copy-source'),
  copyDests: $('copy-dests'),
  copyDay: $('copy-day'),
  copyError: $('copy-error'),
  pasteHint: $('paste-hint'),
  copyDialog: $('copy-dialog'),
  copyDialogText: $('copy-dialog-text'),
  copyConfirm: $('copy-confirm'),
  copyCancel: $('copy-cancel'),
  dayPicker: $('day-picker'),
  days: $('days'),
};

let api = null;
let dayColumns = new Map();
let dayKeysBuilt = '';
// The day a narrow window shows; today until the user picks another.
let shownDay = WEEK[new Date().getDay()];

export function renderWeek(s) {
  const now = new Date();
  const days = s.days.filter((d) => d && typeof d.key === 'string');
  // Built again when the days or the page's language change: every column's words are in it.
  const keys = language() + '|' + days.map((d) => d.key + ':' + text(d.label)).join('|');
  if (keys !== dayKeysBuilt) buildWeek(days);
  dayKeysBuilt = keys;
  setChecked(ui.locked, s.locked === true);
  // A week with no bell at all (a first start): the way in is pasting the school's timetable.
  ui.pasteHint.hidden = days.some((d) => Array.isArray(d.times) && d.times.length > 0);
  const today = WEEK[now.getDay()];
  const next = nextBellToday(s, now);
  const special = specialToday(s, now);
  for (const d of days) {
    const col = dayColumns.get(d.key);
    if (!col) continue;
    const enabled = d.enabled === true;
    setChecked(col.toggle, enabled);
    col.root.classList.toggle('off', !enabled);
    const isToday = d.key === today;
    col.root.classList.toggle('today', isToday);
    col.badge.hidden = !isToday;
    if (isToday) col.root.setAttribute('aria-current', 'date');
    else col.root.removeAttribute('aria-current');
    const replaced = isToday && special ? t('page.today_by_profile', { name: text(special.profileName) }) : '';
    setText(col.replaced, replaced);
    col.replaced.hidden = !replaced;
    col.root.classList.toggle('replaced', !!replaced);
    renderTimes(col, Array.isArray(d.times) ? d.times : [], isToday ? next : null,
      isToday && !special ? todayOutcomes(s) : null);
    col.pick.setAttribute('aria-pressed', String(d.key === shownDay));
    col.pick.classList.toggle('is-today', isToday);
    col.root.classList.toggle('shown-day', d.key === shownDay);
  }
}

function buildWeek(days) {
  ui.days.textContent = '';
  ui.dayPicker.textContent = '';
  dayColumns = new Map();
  for (const d of days) {
    const col = makeDayColumn(d.key, dayName(d.key) || text(d.label));
    dayColumns.set(d.key, col);
    ui.days.appendChild(col.root);
    ui.dayPicker.appendChild(col.pick);
  }
}

function makeDayColumn(key, label) {
  const col = makeTimetable('day', key, label);
  const root = make('section', 'day');
  root.dataset.day = key;
  const titleId = 'day-' + key + '-title';
  root.setAttribute('aria-labelledby', titleId);

  const head = make('div', 'day-head');
  const title = make('h3', 'day-title');
  title.id = titleId;
  const word = make('span', 'day-word', t('page.day_word'));
  title.append(word, label);
  const badge = make('span', 'today-badge', t('page.today_badge'));
  badge.hidden = true;
  const sw = makeSwitch('day-switch', t('page.day_switch_on'), t('page.day_switch_off'));
  const toggle = sw.input;
  toggle.setAttribute('aria-label', t('page.day_bells_for', { day: label }));
  toggle.addEventListener('change', () => {
    api.act({ op: 'toggle_day', day: key, enabled: toggle.checked }, col.error);
  });
  const switchBox = make('label', 'day-switch-box');
  switchBox.append(toggle, sw.word);
  head.append(title, badge, switchBox);
  const replaced = make('p', 'day-replaced');
  replaced.hidden = true;

  const pick = make('button', 'day-pick view-control', label);
  pick.type = 'button';
  pick.setAttribute('aria-label', t('page.show_day', { day: label }));
  pick.addEventListener('click', () => {
    shownDay = key;
    if (page.state) renderWeek(page.state);
  });

  root.append(head, replaced, col.list, col.empty, col.form, col.error);
  savedOf(col.error);
  return Object.assign(col, { root, toggle, badge, replaced, pick });
}

// ---- copying between timetables ----

// The copy's targets are chosen by the office: none is ticked at first, so that a short Friday
// is never replaced unasked.
let copyBoxes = new Map();
let copyBoxesBuilt = '';
let copyDefaultsFor = null;

export function renderCopyChoices(s) {
  const choices = copyChoices(s);
  fillSelect(ui.copySource, choices, 'sunday');
  const signature = choices.map((c) => c.value + '=' + c.label).join('|');
  if (signature !== copyBoxesBuilt) {
    copyBoxesBuilt = signature;
    const keep = new Map(Array.from(copyBoxes, ([k, b]) => [k, b.checked]));
    ui.copyDests.textContent = '';
    copyBoxes = new Map();
    for (const c of choices) {
      const label = make('label', 'copy-dest');
      const box = make('input');
      box.type = 'checkbox';
      box.value = c.value;
      box.className = 'edit-control';
      if (keep.has(c.value)) box.checked = keep.get(c.value);
      label.append(box, make('span', '', c.label));
      ui.copyDests.append(label);
      copyBoxes.set(c.value, box);
    }
    if (copyDefaultsFor === null) setCopyDefaults();
  }
  for (const [value, box] of copyBoxes) {
    const isSource = value === ui.copySource.value;
    box.dataset.empty = isSource ? '1' : '';
    if (isSource) box.checked = false;
  }
}

function setCopyDefaults() {
  copyDefaultsFor = ui.copySource.value;
  for (const box of copyBoxes.values()) box.checked = false;
}

// The bells of a copy's source as the state has them: a day's, or a special timetable's.
function timesOf(s, value) {
  const day = (s.days || []).find((d) => d && d.key === value);
  if (day) return Array.isArray(day.times) ? day.times : [];
  const profile = (s.profiles || []).find((p) => p && p.id === value);
  return profile && Array.isArray(profile.times) ? profile.times : [];
}

async function copyNow(dest) {
  const reply = await api.act({ op: 'copy_day', source: ui.copySource.value, dest }, ui.copyError);
  if (reply && reply.ok === true) {
    ui.copyTools.hidden = true;
    ui.copyOpen.setAttribute('aria-expanded', 'false');
    ui.copyOpen.focus();
  }
}

let copyAsked = null;

export function initWeek(link) {
  api = link;

  ui.copySource.addEventListener('change', () => {
    if (!page.state) return;
    setCopyDefaults();
    renderCopyChoices(page.state);
    applyControlStates();
  });

  ui.copyOpen.addEventListener('click', () => {
    const open = ui.copyTools.hidden;
    ui.copyTools.hidden = !open;
    ui.copyOpen.setAttribute('aria-expanded', String(open));
    if (open && page.state) {
      setCopyDefaults();
      renderCopyChoices(page.state);
      applyControlStates();
      ui.copySource.focus();
    }
  });

  ui.copyDay.addEventListener('click', async () => {
    const dest = Array.from(copyBoxes).filter(([v, b]) => b.checked && v !== ui.copySource.value).map(([v]) => v);
    if (dest.length === 0) {
      showError(ui.copyError, t('page.copy_no_dest'));
      return;
    }
    // A source with no bells would empty every day chosen: asked first, the days named.
    if (page.state && timesOf(page.state, ui.copySource.value).length === 0) {
      const label = (v) => (copyChoices(page.state).find((c) => c.value === v) || { label: v }).label;
      copyAsked = dest;
      ui.copyDialogText.textContent = t('page_week.copy_empty_text', {
        source: label(ui.copySource.value), targets: dest.map(label).join(', ') });
      ui.copyDialog.showModal();
      ui.copyCancel.focus();
      return;
    }
    await copyNow(dest);
  });
  ui.copyCancel.addEventListener('click', () => ui.copyDialog.close());
  ui.copyDialog.addEventListener('close', () => {
    copyAsked = null;
    if (!ui.copyTools.hidden) ui.copyDay.focus();
  });
  ui.copyConfirm.addEventListener('click', async () => {
    const dest = copyAsked;
    copyAsked = null;
    ui.copyDialog.close();
    if (dest) await copyNow(dest);
  });

  ui.locked.addEventListener('change', () =>
    api.act({ op: 'set_lock', value: ui.locked.checked }, ui.copyError));
}
