// The control panel: reads the program's state about once a second, renders it, and sends
// every change the user makes as one action whose reply carries the fresh state. This file
// wires the parts together; each tab's controls live in tabs/, the shared pieces in ui/, and
// what needs no page (parsing, formatting, reading the state) in lib/.
import { page } from './page.js';
import { createApi } from './api.js';
import { text } from './lib/format.js';
import { t, language, languageOf, hasTexts, loadTexts, applyTexts, textsAreKept } from './lib/texts.js';
import { $ } from './ui/dom.js';
import { applyControlStates, readOnly } from './ui/controls.js';
import { savedOf, showError, showSaved, showNotice, hideNotice, hideError, clearErrors } from './ui/feedback.js';
import { renderStatusParts, renderSwitches, disarmRing, initCard, quickError } from './ui/card.js';
import { renderAlerts, initAlerts } from './ui/alerts.js';
import { initTabs, applyTabs } from './ui/tabbar.js';
import { initTimetables, refreshBellMenu, closeBellMenu } from './ui/timetable.js';
import { renderWeek, renderCopyChoices, initWeek } from './tabs/week.js';
import { renderProfiles, renderSpecialDays, initSpecial } from './tabs/special.js';
import { renderHolidays, initHolidays } from './tabs/holidays.js';
import { renderSound, initSound } from './tabs/sound.js';
import { renderLog, initLog } from './tabs/log.js';
import { renderSettings, initSettings, importDialog } from './tabs/settings.js';
import { renderCalendar, initCalendar } from './tabs/calendar.js';
import { renderFollow, initFollow } from './tabs/follow.js';

const ui = {
  loading: $('loading'),
  offline: $('offline'),
  readOnly: $('read-only'),
  eula: $('eula'),
  eulaTitle: $('eula-title'),
  eulaAccept: $('eula-accept'),
  eulaError: $('eula-error'),
  panel: $('panel'),
  version: $('version'),
  status: $('status'),
  statusOffline: $('status-offline'),
  noticeUndo: $('notice-undo'),
  noticeClose: $('notice-close'),
};

// Whether the agreement was accepted at the last render; null before the first.
let everAccepted = null;

// The page's words come from the program in the language its state names. Until the first
// catalogue is in, nothing shows (index.html holds only the texts' names); a state in another
// language than the page's waits, shown in the old words, until its catalogue is in.
let textsLoading = null;

const LANGUAGE_KEY = 'merovin-language';
// Where the last catalogue fetched is kept for a page that cannot reach the program.
const KEPT_TEXTS = {
  get: (name) => localStorage.getItem(name),
  set: (name, body) => localStorage.setItem(name, body),
};

function ensureTexts(code) {
  if (textsLoading || (hasTexts() && language() === code && !textsAreKept())) return;
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch (e) {
    // Without storage a page that starts while the program is away says so in Hebrew.
  }
  textsLoading = loadTexts((...args) => fetch(...args), code, KEPT_TEXTS).then((ok) => {
    textsLoading = null;
    if (!ok) return;
    applyTexts(document);
    // A passing "saved" is in the words of before; it has said its piece.
    for (const e of document.querySelectorAll('.saved.shown')) {
      e.classList.remove('shown');
      e.textContent = '';
    }
    document.documentElement.classList.remove('untexted');
    if (page.state) safeRender(page.state);
    else if (page.online === false) ui.loading.textContent = t('page.waiting');
  });
}

function storedLanguage() {
  try {
    return languageOf({ language: localStorage.getItem(LANGUAGE_KEY) });
  } catch (e) {
    return 'he';
  }
}

function render(s) {
  page.state = s;
  ensureTexts(languageOf(s));
  if (!hasTexts()) return;
  ui.loading.hidden = true;
  const accepted = s.eulaAccepted === true;
  ui.eula.hidden = accepted;
  ui.panel.hidden = !accepted;
  ui.offline.hidden = page.online !== false || accepted;
  ui.version.textContent = text(s.version);
  ui.readOnly.hidden = !readOnly(s);
  document.body.classList.toggle('is-read-only', readOnly(s));
  if (everAccepted !== accepted) {
    const first = everAccepted === null;
    everAccepted = accepted;
    if (!accepted) ui.eulaTitle.focus();
    else if (!first) ui.status.focus();
  }
  renderSwitches(s);
  renderSettings(s);
  renderCalendar(s);
  renderFollow(s);
  renderWeek(s);
  renderProfiles(s);
  renderSpecialDays(s);
  renderCopyChoices(s);
  renderSound(s);
  renderHolidays(s);
  renderAlerts(s);
  renderLog(s);
  renderStatusParts();
  refreshBellMenu();
  document.body.classList.toggle('is-locked', s.locked === true);
  applyControlStates();
}

function safeRender(s) {
  try {
    render(s);
  } catch (e) {
    console.error('render failed', e);
  }
}

// While the program cannot be reached the panel shows what it last knew, says so on the
// card, and takes no edits.
function onlineChanged(value) {
  page.online = value;
  document.body.classList.toggle('is-offline', !value);
  ui.offline.hidden = value || (page.state !== null && everAccepted === true);
  ui.statusOffline.hidden = value;
  if (!value && !page.state) {
    if (hasTexts()) ui.loading.textContent = t('page.waiting');
    else ensureTexts(storedLanguage());
  }
  if (!value) {
    disarmRing();
    closeBellMenu(false);
    if (importDialog.open) importDialog.close();
  }
  renderStatusParts();
  applyControlStates();
}

const api = createApi(
  {
    fetch: (...args) => fetch(...args),
    setTimeout: (...args) => setTimeout(...args),
    clearTimeout: (id) => clearTimeout(id),
    AbortController,
    visible: () => document.visibilityState === 'visible',
  },
  {
    render: safeRender,
    lastState: () => page.state,
    onlineChanged,
    showError,
    showSaved,
    showNotice,
    clearErrors,
  });

// ---- taking the last edit back ----

async function undo() {
  const reply = await api.act({ op: 'undo' }, quickError, { keepErrors: null });
  if (reply && reply.ok === true && !(typeof reply.notice === 'string' && reply.notice)) {
    showNotice(t('page.undone'), false);
  } else if (reply && reply.ok === false && reply.error) {
    showNotice(reply.error, false);
    hideError(quickError);
  }
}

ui.noticeUndo.addEventListener('click', undo);
ui.noticeClose.addEventListener('click', hideNotice);

// Ctrl+Z takes the last edit back, except inside a field whose own typing it undoes.
document.addEventListener('keydown', (ev) => {
  if (!(ev.ctrlKey || ev.metaKey) || ev.shiftKey || ev.altKey || ev.code !== 'KeyZ') return;
  const t = ev.target;
  const typing = t && ((t.tagName === 'INPUT' && /^(text|number|search)$/.test(t.type) && t.value !== '') ||
    t.tagName === 'TEXTAREA');
  if (typing || ui.panel.hidden || api.online === false || importDialog.open ||
    readOnly(page.state)) return;
  ev.preventDefault();
  undo();
});

// ---- agreement ----

ui.eulaAccept.addEventListener('click', async () => {
  ui.eulaAccept.dataset.busy = '1';
  applyControlStates();
  try {
    await api.act({ op: 'accept_eula' }, ui.eulaError);
  } finally {
    delete ui.eulaAccept.dataset.busy;
    applyControlStates();
  }
});

initCard(api);
initAlerts(api, quickError);
initTabs();
initTimetables(api);
initWeek(api);
initSpecial(api);
initHolidays(api);
initSound(api);
initLog();
initSettings(api);
initCalendar(api);
initFollow(api);

// Polling while visible.
document.addEventListener('visibilitychange', api.visibilityChanged);

for (const e of document.querySelectorAll('.error[role="alert"]')) savedOf(e);
applyTabs();
api.poll();
