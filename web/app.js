// The control panel's behaviour: reads the program's state about once a second, renders it, and
// sends every change the user makes as one action whose reply carries the fresh state.
'use strict';

(function () {
  const POLL_MS = 1000;
  const OFFLINE_POLL_MS = 1500;
  const REQUEST_TIMEOUT_MS = 6000;
  // The program keeps a file dialog open for up to three minutes before it answers.
  const PICK_FILE_TIMEOUT_MS = 200000;
  const ERROR_SHOW_MS = 12000;
  const SAVED_SHOW_MS = 2500;
  const CHANGED_SHOW_MS = 8000;
  const NOTICE_SHOW_MS = 15000;
  const RING_CONFIRM_MS = 4000;
  // Sunday first, as the program orders its days, so Date#getDay() indexes it directly.
  const WEEK = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
  const WEEKDAY_NAMES = ['ראשון', 'שני', 'שלישי', 'רביעי', 'חמישי', 'שישי', 'שבת'];
  const NO_CONNECTION = 'לא ניתן להתחבר לתוכנה. נסו שוב בעוד רגע.';
  const TIME_FORMAT = 'הקלידו שעה כמו 08:00';
  const DATE_FORMAT = 'הקלידו תאריך כמו 05.01.2027 (יום.חודש.שנה).';
  // Edits the program can take back; their notice comes with the way back.
  const UNDOABLE = new Set(['copy_day', 'copy_all', 'remove_time', 'remove_profile', 'add_times', 'import']);
  // The week shows all seven days from this width on, one at a time below it.
  const ONE_DAY = window.matchMedia('(max-width: 900px)');
  // From this width on the week and a second part of the panel are shown side by side.
  const WIDE = window.matchMedia('(min-width: 1600px)');

  const $ = (id) => document.getElementById(id);
  const ui = {
    loading: $('loading'),
    offline: $('offline'),
    eula: $('eula'),
    eulaTitle: $('eula-title'),
    eulaAccept: $('eula-accept'),
    eulaError: $('eula-error'),
    panel: $('panel'),
    version: $('version'),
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
    ringHint: $('ring-hint'),
    quickError: $('quick-error'),
    paused: $('paused'),
    autostart: $('autostart'),
    skip: $('skip-holidays'),
    keepAwake: $('keep-awake'),
    keepAwakeNote: $('keep-awake-note'),
    settingsError: $('settings-error'),
    tabs: Array.from(document.querySelectorAll('[role="tab"]')),
    locked: $('locked'),
    copyOpen: $('copy-open'),
    copyTools: $('copy-tools'),
    copySource: $('copy-source'),
    copyDests: $('copy-dests'),
    copyDay: $('copy-day'),
    copyError: $('copy-error'),
    dayPicker: $('day-picker'),
    days: $('days'),
    profileForm: $('add-profile-form'),
    profileName: $('profile-name'),
    profilesError: $('profiles-error'),
    profileList: $('profile-list'),
    specialForm: $('special-form'),
    specialDate: $('special-date'),
    specialDateHint: $('special-date-hint'),
    specialProfile: $('special-profile'),
    specialError: $('special-error'),
    specialList: $('special-list'),
    specialEmpty: $('special-empty'),
    audioName: $('audio-name'),
    pickFile: $('pick-file'),
    volume: $('volume'),
    volumeOut: $('volume-out'),
    duration: $('duration'),
    test: $('test'),
    testState: $('test-state'),
    testError: $('test-error'),
    soundError: $('sound-error'),
    exportBtn: $('export'),
    importBtn: $('import'),
    importFile: $('import-file'),
    backupResult: $('backup-result'),
    backupError: $('backup-error'),
    importDialog: $('import-dialog'),
    importText: $('import-dialog-text'),
    importConfirm: $('import-confirm'),
    importCancel: $('import-cancel'),
    sync: $('sync'),
    syncLabel: $('sync-label'),
    syncDetails: $('sync-details'),
    syncDetail: $('sync-detail'),
    holidayForm: $('add-holiday-form'),
    holidayDate: $('holiday-date'),
    holidayDateHint: $('holiday-date-hint'),
    holidayName: $('holiday-name'),
    holidaysError: $('holidays-error'),
    holidayList: $('holiday-list'),
    holidaysEmpty: $('holidays-empty'),
    notice: $('notice'),
    noticeText: $('notice-text'),
    noticeUndo: $('notice-undo'),
    noticeClose: $('notice-close'),
    alerts: $('alerts'),
    logDay: $('log-day'),
    logRows: $('log-rows'),
    logEmpty: $('log-empty'),
    bellMenu: $('bell-menu'),
    bellMenuTitle: $('bell-menu-title'),
    bellMenuSound: $('bell-menu-sound'),
    bellMenuPick: $('bell-menu-pick'),
    bellMenuClear: $('bell-menu-clear'),
    bellMenuDelete: $('bell-menu-delete'),
  };

  let state = null;
  let online = null;
  let everAccepted = null;
  let pollTimer = null;
  let polling = false;
  // A poll answered while an action is under way may describe the world before that action;
  // such answers are dropped so a control never jumps back to its old position.
  let pendingActions = 0;
  let actionEpoch = 0;
  let dayColumns = new Map();
  let dayKeysBuilt = '';
  let profileColumns = new Map();

  // ---- talking to the program ----

  async function call(method, path, body, timeoutMs, raw) {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), timeoutMs || REQUEST_TIMEOUT_MS);
    try {
      const init = { method, cache: 'no-store', signal: ctrl.signal };
      if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/json; charset=utf-8' };
        init.body = raw ? body : JSON.stringify(body);
      }
      const res = await fetch(path, init);
      let json = null;
      try {
        json = await res.json();
      } catch (e) {
        json = null;
      }
      return { status: res.status, json };
    } finally {
      clearTimeout(timer);
    }
  }

  function isState(s) {
    return !!s && typeof s === 'object' && Array.isArray(s.days) && !!s.status &&
      typeof s.status === 'object';
  }

  function schedulePoll() {
    clearTimeout(pollTimer);
    pollTimer = null;
    if (document.visibilityState !== 'visible') return;
    pollTimer = setTimeout(poll, online === false ? OFFLINE_POLL_MS : POLL_MS);
  }

  async function poll() {
    clearTimeout(pollTimer);
    pollTimer = null;
    if (polling) return;
    polling = true;
    const epoch = actionEpoch;
    try {
      const r = await call('GET', '/api/state');
      if (r.status === 200 && isState(r.json)) {
        if (epoch === actionEpoch && pendingActions === 0) {
          setOnline(true);
          safeRender(r.json);
        } else if (online !== true) {
          setOnline(true);
          if (state) safeRender(state);
        }
      } else {
        setOnline(false);
      }
    } catch (e) {
      setOnline(false);
    } finally {
      polling = false;
      schedulePoll();
    }
  }

  // Sends one action (or, with opts.path, a body to another route answering like one); renders
  // the state of its reply and tells the outcome at `spot`, an error element of the panel.
  async function act(body, spot, opts) {
    const options = opts || {};
    if (online === false) {
      showError(spot, NO_CONNECTION);
      return null;
    }
    const blocking = !options.longRunning;
    if (blocking) pendingActions++;
    actionEpoch++;
    let r;
    try {
      r = await call('POST', options.path || '/api/action', body, options.timeoutMs, options.raw);
    } catch (e) {
      // What the user just flipped goes back to what the program last said.
      if (state) safeRender(state);
      setOnline(false);
      showError(spot, NO_CONNECTION);
      return null;
    } finally {
      if (blocking) pendingActions--;
      actionEpoch++;
    }
    setOnline(true);
    const reply = r.json && typeof r.json === 'object' ? r.json : null;
    if (reply && isState(reply.state)) safeRender(reply.state);
    const op = options.op || (body && body.op);
    if (reply && reply.ok === true) {
      clearErrors(options.keepErrors);
      const notice = typeof reply.notice === 'string' ? reply.notice : '';
      if (notice && (UNDOABLE.has(op) || op === 'undo')) {
        showNotice(notice, op !== 'undo');
        showSaved(spot, '');
      } else {
        showSaved(spot, notice);
      }
    } else {
      const text = reply && typeof reply.error === 'string' && reply.error
        ? reply.error
        : (options.failText || 'הפעולה נכשלה') + ' (קוד ' + r.status + ').';
      showError(spot, text, options.sticky);
      // A reply without a state leaves controls where the user put them; they go back to
      // what the program last said, and the next poll brings the rest.
      if (!reply || !isState(reply.state)) {
        if (state) safeRender(state);
        poll();
      }
    }
    return reply || { ok: false, status: r.status };
  }

  // While the program cannot be reached the panel shows what it last knew, says so on the
  // card, and takes no edits.
  function setOnline(value) {
    if (online === value) return;
    online = value;
    document.body.classList.toggle('is-offline', !value);
    ui.offline.hidden = value || (state !== null && everAccepted === true);
    ui.statusOffline.hidden = value;
    if (!value && !state) ui.loading.textContent = 'ממתין לתוכנה…';
    if (!value) {
      disarmRing();
      closeBellMenu(false);
      if (ui.importDialog.open) ui.importDialog.close();
    }
    renderStatusParts();
    applyControlStates();
  }

  // Every control's enabled state from one place: offline, the lock, and a control's own wait.
  function applyControlStates() {
    const offline = online === false;
    const locked = state ? state.locked === true : false;
    const all = document.querySelectorAll(
      '#panel button, #panel input, #panel select, #bell-menu button, #notice button, #eula button, #import-dialog button');
    for (const c of all) {
      const off = offline ||
        (locked && c.classList.contains('edit-control')) ||
        c.dataset.busy === '1' ||
        c.dataset.empty === '1' ||
        (c === ui.noticeUndo && !(state && state.undo && state.undo.available === true));
      if (c.disabled !== off) c.disabled = off;
    }
  }

  // ---- telling the outcome where the edit was made ----

  // Each error element has a quiet companion that says "נשמר", or what the program changed.
  function savedOf(spot) {
    if (!spot) return null;
    if (!spot._saved) {
      const s = make('span', 'saved');
      s.setAttribute('role', 'status');
      spot.after(s);
      spot._saved = s;
    }
    return spot._saved;
  }

  function showSaved(spot, changed) {
    const s = savedOf(spot);
    if (!s) return;
    s.textContent = changed || 'נשמר';
    s.classList.toggle('changed', !!changed);
    s.classList.add('shown');
    clearTimeout(s._timer);
    s._timer = setTimeout(() => {
      s.classList.remove('shown');
      s.textContent = '';
    }, changed ? CHANGED_SHOW_MS : SAVED_SHOW_MS);
  }

  // A sticky error stays until the field it is about changes.
  function showError(errorEl, text, sticky) {
    if (!errorEl) return;
    const s = errorEl._saved;
    if (s) {
      s.classList.remove('shown');
      s.textContent = '';
    }
    errorEl.textContent = text;
    errorEl.classList.add('shown');
    errorEl.classList.toggle('sticky', !!sticky);
    clearTimeout(errorEl._hideTimer);
    if (!sticky) errorEl._hideTimer = setTimeout(() => hideError(errorEl), ERROR_SHOW_MS);
  }

  function hideError(errorEl) {
    clearTimeout(errorEl._hideTimer);
    errorEl.textContent = '';
    errorEl.classList.remove('shown', 'sticky');
  }

  function clearErrors(keep) {
    for (const e of document.querySelectorAll('.error.shown:not(.sticky)')) {
      if (e !== keep) hideError(e);
    }
  }

  // ---- the notice after an edit that can be taken back ----

  let noticeTimer = null;

  function showNotice(message, undoable) {
    ui.noticeText.textContent = message;
    ui.noticeUndo.hidden = !undoable;
    ui.noticeUndo.setAttribute('aria-label', 'ביטול: ' + message);
    ui.noticeClose.hidden = false;
    ui.notice.classList.add('shown');
    applyControlStates();
    restartNoticeTimer();
  }

  function restartNoticeTimer() {
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      // Not while the pointer or the focus is on it: the user is about to use it.
      if (ui.notice.matches(':hover') || ui.notice.contains(document.activeElement)) restartNoticeTimer();
      else hideNotice();
    }, NOTICE_SHOW_MS);
  }

  function hideNotice() {
    clearTimeout(noticeTimer);
    const hadFocus = ui.notice.contains(document.activeElement);
    ui.notice.classList.remove('shown');
    ui.noticeText.textContent = '';
    ui.noticeUndo.hidden = true;
    ui.noticeClose.hidden = true;
    if (hadFocus) ui.status.focus();
  }

  async function undo() {
    const reply = await act({ op: 'undo' }, ui.quickError, { keepErrors: null });
    if (reply && reply.ok === true && !(typeof reply.notice === 'string' && reply.notice)) {
      showNotice('הפעולה בוטלה', false);
    } else if (reply && reply.ok === false && reply.error) {
      showNotice(reply.error, false);
      hideError(ui.quickError);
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
    if (typing || ui.panel.hidden || online === false || ui.importDialog.open) return;
    ev.preventDefault();
    undo();
  });

  // ---- small helpers ----

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function setChecked(input, value) {
    const v = value === true;
    if (input.checked !== v) input.checked = v;
  }

  function setText(el, value) {
    const t = text(value);
    if (el.textContent !== t) el.textContent = t;
  }

  function make(tag, className, textContent) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (textContent !== undefined) e.textContent = textContent;
    return e;
  }

  // A switch with its state in a word beside it as well as in its colour.
  function makeSwitch(className, onWord, offWord) {
    const input = make('input', className);
    input.type = 'checkbox';
    input.setAttribute('role', 'switch');
    const word = make('span', 'switch-word');
    word.setAttribute('aria-hidden', 'true');
    word.append(make('span', 'on', onWord), make('span', 'off', offWord));
    return { input, word };
  }

  // Times and dashes read left to right; a holiday's name or "paused" in Hebrew reads right to left.
  function directionOf(t) {
    return /^[0-9:.\-–\s]*$/.test(t) ? 'ltr' : 'rtl';
  }

  const pad2 = (n) => String(n).padStart(2, '0');

  function isoOf(y, m, d) {
    return y + '-' + pad2(m) + '-' + pad2(d);
  }

  function todayIso() {
    const now = new Date();
    return isoOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
  }

  // Dates are typed day first, whatever the browser's locale: 5.1.2027, 05/01/2027, 05012027,
  // 5.1.27. Gives the date text the program takes, or null.
  function parseDate(typed) {
    const t = text(typed).trim();
    let parts = /^([0-9]{1,2})\s*[./\-\s]\s*([0-9]{1,2})\s*[./\-\s]\s*([0-9]{2}|[0-9]{4})$/.exec(t);
    if (!parts) parts = /^([0-9]{2})([0-9]{2})([0-9]{2}|[0-9]{4})$/.exec(t);
    if (!parts) return null;
    const d = Number(parts[1]);
    const m = Number(parts[2]);
    const y = parts[3].length === 2 ? 2000 + Number(parts[3]) : Number(parts[3]);
    const check = new Date(y, m - 1, d);
    if (check.getFullYear() !== y || check.getMonth() !== m - 1 || check.getDate() !== d) return null;
    return isoOf(y, m, d);
  }

  function weekdayOf(iso) {
    const [y, m, d] = iso.split('-').map(Number);
    return WEEKDAY_NAMES[new Date(y, m - 1, d).getDay()];
  }

  function dottedOf(iso) {
    const [y, m, d] = iso.split('-');
    return d + '.' + m + '.' + y;
  }

  // Says back which date was understood, so a day and a month cannot swap unnoticed.
  function describeTypedDate(input, hint) {
    const raw = input.value.trim();
    const iso = raw ? parseDate(raw) : null;
    hint.textContent = iso ? 'יום ' + weekdayOf(iso) + ', ' + dottedOf(iso) : '';
    return iso;
  }

  // What people type for a time: 8:00, 08:00, 800, 0800, 8.00; several at once separated by
  // spaces, commas or lines. Gives the times as HH:MM, or the refusal text.
  function parseTimes(typed) {
    const tokens = text(typed).split(/[\s,;،]+/).filter((t) => t !== '');
    if (tokens.length === 0) return { error: TIME_FORMAT };
    const times = [];
    const outOfRange = [];
    for (const token of tokens) {
      const m = /^([0-9]{1,2})[:.]([0-9]{2})$/.exec(token) || /^([0-9]{1,2})([0-9]{2})$/.exec(token);
      if (!m) return { error: TIME_FORMAT };
      const h = Number(m[1]);
      const min = Number(m[2]);
      if (h > 23 || min > 59) {
        outOfRange.push(token);
        continue;
      }
      const t = pad2(h) + ':' + pad2(min);
      if (!times.includes(t)) times.push(t);
    }
    if (outOfRange.length) return { error: 'אין שעה ' + outOfRange.join(', ') };
    return { times };
  }

  // ---- rendering ----

  function safeRender(s) {
    try {
      render(s);
    } catch (e) {
      console.error('render failed', e);
    }
  }

  function render(s) {
    state = s;
    ui.loading.hidden = true;
    const accepted = s.eulaAccepted === true;
    ui.eula.hidden = accepted;
    ui.panel.hidden = !accepted;
    ui.offline.hidden = online !== false || accepted;
    ui.version.textContent = text(s.version);
    if (everAccepted !== accepted) {
      const first = everAccepted === null;
      everAccepted = accepted;
      if (!accepted) ui.eulaTitle.focus();
      else if (!first) ui.status.focus();
    }
    setChecked(ui.paused, s.paused);
    setChecked(ui.autostart, s.autostart);
    setChecked(ui.skip, s.skipHolidays);
    setChecked(ui.keepAwake, s.keepAwake !== false);
    setText(ui.keepAwakeNote, s.awake && typeof s.awake.note === 'string' ? s.awake.note : '');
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

  // ---- the card: next bell, ringing, or the program gone ----

  // The last bell the card announced, so the card can name the bell that is ringing.
  let announced = null;
  // What this page itself started: a ring for the school, or a test.
  let startedHere = null;

  function renderStatusParts() {
    if (!state) return;
    const st = state.status || {};
    const offline = online === false;
    const playing = state.playing === true && !offline;
    ui.statusNormal.hidden = offline || playing;
    ui.statusRinging.hidden = !playing;
    ui.status.classList.toggle('offline', offline);
    ui.status.classList.toggle('ringing', playing);
    if (offline) return;
    if (playing) {
      ui.ringingLabel.textContent = ringingLabel();
      return;
    }
    startedHere = null;
    renderStatus(st);
  }

  function ringingLabel() {
    if (startedHere === 'ring') return 'צלצול ידני';
    if (startedHere === 'test') return 'השמעת בדיקה';
    if (announced) {
      const now = new Date();
      const hm = pad2(now.getHours()) + ':' + pad2(now.getMinutes());
      const [h, m] = announced.time.split(':').map(Number);
      const since = (now.getHours() * 60 + now.getMinutes()) - (h * 60 + m);
      // The bell the card announced is the one ringing while we are within its minutes.
      if (announced.time === hm || (since >= 0 && since <= 2)) {
        return announced.time + (announced.label ? ' · ' + announced.label : '');
      }
    }
    return '';
  }

  function renderStatus(st) {
    const paused = state.paused === true;
    ui.kicker.textContent = text(st.kicker);
    ui.kicker.hidden = paused;
    let day = text(st.day);
    // "היום חופשה: X  ·  יום שני": today's day off goes above, the bell's day beside its time.
    const dot = day.indexOf('  \u00B7  ');
    let note = '';
    if (dot >= 0) {
      note = day.slice(0, dot);
      day = day.slice(dot + 5);
    }
    setText(ui.note, note);
    ui.note.hidden = !note;
    const t = text(st.time);
    const isTime = /^[0-9]{2}:[0-9]{2}$/.test(t);
    setText(ui.day, day && isTime ? day + ' ב-' : day);
    ui.day.hidden = !day;
    ui.time.textContent = t;
    ui.time.dir = directionOf(t);
    setText(ui.label, st.label);
    ui.label.hidden = !st.label;
    setText(ui.profileNameShown, st.profileName);
    ui.profile.hidden = !st.profileName;
    // Paused says so once, big, and then what it means.
    ui.eta.textContent = paused ? 'שום צלצול לא יישמע עד לביטול ההשהיה' : text(st.eta);
    ui.status.classList.toggle('warn', st.warn === true);
    ui.status.classList.toggle('muted', st.muted === true);
    if (isTime) announced = { time: t, label: text(st.label), day };
  }

  // The stop button only ever stops: pressed after the bell ended it does nothing.
  ui.stopRing.addEventListener('click', async () => {
    await act({ op: 'stop' }, ui.quickError);
  });

  // "Ring now" rings the whole school: the first press asks, the second within a few seconds rings.
  let ringArmed = null;

  function disarmRing() {
    clearTimeout(ringArmed);
    ringArmed = null;
    ui.ring.classList.remove('armed');
    ui.ring.textContent = 'צלצול עכשיו';
  }

  ui.ring.addEventListener('click', async () => {
    if (!ringArmed) {
      ui.ring.classList.add('armed');
      ui.ring.textContent = 'לחצו שוב כדי לצלצל בכל בית הספר';
      ringArmed = setTimeout(disarmRing, RING_CONFIRM_MS);
      return;
    }
    disarmRing();
    startedHere = 'ring';
    const reply = await act({ op: 'ring' }, ui.quickError);
    if (!reply || reply.ok !== true) startedHere = null;
  });
  ui.ring.addEventListener('blur', () => {
    if (ringArmed) disarmRing();
  });

  // ---- tabs; at wide windows the week stays beside whichever other part is chosen ----

  let activeTab = 'tab-week';

  function applyTabs() {
    const wide = WIDE.matches;
    if (wide && activeTab === 'tab-week') activeTab = 'tab-special';
    for (const tab of ui.tabs) {
      const selected = tab.id === activeTab;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
      const pane = $(tab.getAttribute('aria-controls'));
      const isWeek = tab.id === 'tab-week';
      tab.hidden = wide && isWeek;
      pane.hidden = !(selected || (wide && isWeek));
    }
    document.body.classList.toggle('is-wide', wide);
  }

  function selectTab(id, focus) {
    activeTab = id;
    applyTabs();
    closeBellMenu(false);
    if (focus) $(id).focus();
  }

  for (const tab of ui.tabs) {
    tab.addEventListener('click', () => selectTab(tab.id, false));
    tab.addEventListener('keydown', (ev) => {
      const shown = ui.tabs.filter((t) => !t.hidden);
      const i = shown.indexOf(tab);
      let next = null;
      // Right to left: the next tab is to the left.
      if (ev.key === 'ArrowLeft') next = shown[(i + 1) % shown.length];
      else if (ev.key === 'ArrowRight') next = shown[(i - 1 + shown.length) % shown.length];
      else if (ev.key === 'Home') next = shown[0];
      else if (ev.key === 'End') next = shown[shown.length - 1];
      if (next) {
        ev.preventDefault();
        selectTab(next.id, true);
      }
    });
  }
  WIDE.addEventListener('change', applyTabs);

  // ---- timetables: the seven days and the named profiles share one column ----

  // The words a timetable's controls are named with: "ליום שני" / "ללוח יום קצר".
  function namesOf(kind, label) {
    if (kind === 'day') {
      return { title: 'יום ' + label, to: 'ליום ' + label, in: 'ביום ' + label, from: 'מיום ' + label };
    }
    return { title: label, to: 'ללוח ' + label, in: 'בלוח ' + label, from: 'מהלוח ' + label };
  }

  function makeTimetable(kind, key, label) {
    const col = { kind, key, label, names: namesOf(kind, label) };
    col.where = () => (kind === 'day' ? { day: key } : { profile: key });

    const list = make('ul', 'times');
    const empty = make('p', 'empty-note', 'אין שעות');
    const form = make('form', 'add-time');
    const input = make('input', 'time-input edit-control');
    input.type = 'text';
    input.inputMode = 'numeric';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.dir = 'ltr';
    input.placeholder = '08:00';
    input.maxLength = 600;
    const add = make('button', 'btn btn-small edit-control', 'הוספה');
    add.type = 'submit';
    form.append(input, add);

    const error = make('p', 'error');
    error.id = kind + '-' + key + '-error';
    error.setAttribute('role', 'alert');
    input.setAttribute('aria-describedby', error.id);

    // A pasted list keeps its separators: a text field would glue its lines together.
    input.addEventListener('paste', (ev) => {
      const pasted = ev.clipboardData ? ev.clipboardData.getData('text') : '';
      if (!/[\r\n]/.test(pasted)) return;
      ev.preventDefault();
      input.setRangeText(pasted.replace(/[\r\n]+/g, ' ').trim(), input.selectionStart, input.selectionEnd, 'end');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    input.addEventListener('input', () => {
      if (error.classList.contains('sticky')) hideError(error);
    });

    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const parsed = parseTimes(input.value);
      if (parsed.error) {
        showError(error, parsed.error, true);
        input.focus();
        return;
      }
      const body = parsed.times.length === 1
        ? Object.assign({ op: 'add_time', time: parsed.times[0] }, col.where())
        : Object.assign({ op: 'add_times', times: parsed.times.join(' ') }, col.where());
      const reply = await act(body, error, { sticky: true });
      if (reply && reply.ok === true) input.value = '';
      if (!input.disabled) input.focus();
    });

    Object.assign(col, { list, empty, form, input, add, error });
    nameTimetable(col, label);
    return col;
  }

  // Names every control of a column; called again when a profile is renamed.
  function nameTimetable(col, label) {
    col.label = label;
    col.names = namesOf(col.kind, label);
    col.list.setAttribute('aria-label', 'שעות ' + col.names.title);
    col.input.setAttribute('aria-label', 'שעה חדשה ' + col.names.to);
    col.add.setAttribute('aria-label', 'הוספה ' + col.names.to);
    for (const li of col.list.children) nameTimeItem(col, li);
  }

  // How each of today's bells went, by its time: the program's ring log read for today.
  const OUTCOME_WORDS = { rang: 'נשמע', missed: 'לא נשמע', failed: 'נכשל', skipped: 'דולג' };

  function renderTimes(col, times, nextTime, outcomes) {
    const existing = new Map();
    for (const li of col.list.children) existing.set(li.dataset.time, li);
    const used = new Set();
    let index = 0;
    for (const entry of times) {
      if (!entry || typeof entry.time !== 'string' || used.has(entry.time)) continue;
      used.add(entry.time);
      let li = existing.get(entry.time);
      if (!li) li = makeTimeItem(col, entry.time);
      const on = entry.enabled === true;
      setChecked(li._toggle, on);
      li.classList.toggle('off', !on);
      const isNext = entry.time === nextTime;
      li.classList.toggle('next', isNext);
      const outcome = outcomes ? outcomes.get(entry.time) : undefined;
      const went = outcome && OUTCOME_WORDS[outcome] ? outcome : '';
      li.dataset.outcome = went;
      setText(li._tag, went ? OUTCOME_WORDS[went] : !on ? 'כבוי' : isNext ? 'הבא' : '');
      li._tag.hidden = !went && on && !isNext;
      li._entry = entry;
      if (document.activeElement !== li._label && !li._labelDirty) li._label.value = text(entry.label);
      li._label.title = text(entry.label);
      const sound = text(entry.soundName);
      setText(li._sound, sound ? '♪ ' + sound : '');
      li._sound.title = sound;
      li._sound.hidden = !sound;
      li.classList.toggle('has-sound', !!sound);
      const at = col.list.children[index];
      if (at !== li) col.list.insertBefore(li, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [t, li] of existing) {
      if (used.has(t)) continue;
      if (li.contains(document.activeElement) || menuFor === li) lostFocus = true;
      li.remove();
    }
    if (lostFocus) {
      const next = col.list.querySelector('.bell-more:not(:disabled)');
      (next || col.input).focus();
    }
    col.empty.hidden = col.list.children.length > 0;
  }

  function makeTimeItem(col, time) {
    const li = make('li', 'time-item');
    li.dataset.time = time;
    const row = make('div', 'time-row');
    const label = make('label', 'time-toggle');
    const toggle = make('input', 'time-switch');
    toggle.type = 'checkbox';
    toggle.setAttribute('role', 'switch');
    const shown = make('span', 'time-text', time);
    shown.dir = 'ltr';
    label.append(toggle, shown);
    toggle.addEventListener('change', () => {
      act(Object.assign({ op: 'toggle_time', time, enabled: toggle.checked }, col.where()), col.error);
    });
    const more = make('button', 'bell-more');
    more.type = 'button';
    more.setAttribute('aria-haspopup', 'dialog');
    more.setAttribute('aria-expanded', 'false');
    const dots = make('span', '', '⋯');
    dots.setAttribute('aria-hidden', 'true');
    more.append(dots);
    more.addEventListener('click', () => openBellMenu(col, li));

    const tag = make('span', 'bell-tag');
    tag.hidden = true;

    // The label is edited where it is shown; Enter or leaving the field saves it.
    const labelInput = make('input', 'bell-label edit-control');
    labelInput.type = 'text';
    labelInput.maxLength = 40;
    labelInput.autocomplete = 'off';
    labelInput.placeholder = 'תווית';
    labelInput.addEventListener('input', () => { li._labelDirty = true; });
    labelInput.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        labelInput.blur();
      } else if (ev.key === 'Escape') {
        li._labelDirty = false;
        labelInput.value = li._entry ? text(li._entry.label) : '';
        labelInput.blur();
      }
    });
    labelInput.addEventListener('change', async () => {
      if (!li._labelDirty) return;
      const value = labelInput.value.trim();
      await act(Object.assign({ op: 'set_label', time, label: value }, col.where()), col.error);
      li._labelDirty = false;
      if (document.activeElement !== labelInput && li._entry) labelInput.value = text(li._entry.label);
    });

    const sound = make('span', 'bell-sound');
    sound.hidden = true;
    const line = make('div', 'time-line');
    line.append(tag, labelInput);
    row.append(label, more);

    li._toggle = toggle;
    li._more = more;
    li._label = labelInput;
    li._sound = sound;
    li._tag = tag;
    li.append(row, line, sound);
    nameTimeItem(col, li);
    return li;
  }

  function nameTimeItem(col, li) {
    const time = li.dataset.time;
    li._toggle.setAttribute('aria-label', 'צלצול ב-' + time + ' ' + col.names.in);
    li._more.setAttribute('aria-label', 'אפשרויות לצלצול ' + time + ' ' + col.names.in);
    li._label.setAttribute('aria-label', 'תווית לצלצול ' + time + ' ' + col.names.in);
  }

  // ---- the bell's own menu: its sound and deleting it ----

  let menuCol = null;
  let menuFor = null;

  function openBellMenu(col, li) {
    if (online === false) return;
    menuCol = col;
    menuFor = li;
    refreshBellMenu();
    li._more.setAttribute('aria-expanded', 'true');
    ui.bellMenu.showPopover();
    placeBellMenu();
    applyControlStates();
    const first = ui.bellMenu.querySelector('.menu-item:not(:disabled):not([hidden])');
    (first || ui.bellMenu).focus();
  }

  function placeBellMenu() {
    if (!menuFor) return;
    const r = menuFor._more.getBoundingClientRect();
    const m = ui.bellMenu.getBoundingClientRect();
    // Under the button, its right edge on the button's right edge, kept inside the window.
    let left = Math.min(r.right - m.width, window.innerWidth - m.width - 8);
    left = Math.max(8, left);
    let top = r.bottom + 4;
    if (top + m.height > window.innerHeight - 8) top = Math.max(8, r.top - m.height - 4);
    ui.bellMenu.style.left = left + 'px';
    ui.bellMenu.style.top = top + 'px';
  }

  function refreshBellMenu() {
    if (!menuFor) return;
    if (!menuFor.isConnected) {
      closeBellMenu(false);
      return;
    }
    const time = menuFor.dataset.time;
    const entry = menuFor._entry || {};
    ui.bellMenuTitle.textContent = time + ' · ' + menuCol.names.title + (entry.label ? ' · ' + entry.label : '');
    const sound = text(entry.soundName);
    ui.bellMenuSound.textContent = sound ? 'צליל הצלצול: ' + sound : 'צליל הצלצול: הצליל הכללי';
    ui.bellMenuClear.hidden = !sound;
    ui.bellMenuPick.setAttribute('aria-label', 'בחירת צליל לצלצול ' + time + ' ' + menuCol.names.in);
    ui.bellMenuClear.setAttribute('aria-label', 'מחיקת הצליל של ' + time + ' ' + menuCol.names.in);
    ui.bellMenuDelete.setAttribute('aria-label', 'מחיקת הצלצול ' + time + ' ' + menuCol.names.from);
  }

  function closeBellMenu(giveFocusBack) {
    const li = menuFor;
    menuFor = null;
    menuCol = null;
    if (ui.bellMenu.matches(':popover-open')) ui.bellMenu.hidePopover();
    if (li) {
      li._more.setAttribute('aria-expanded', 'false');
      if (giveFocusBack && li.isConnected) li._more.focus();
    }
  }

  ui.bellMenu.addEventListener('toggle', (ev) => {
    if (ev.newState === 'closed' && menuFor) {
      const li = menuFor;
      menuFor = null;
      menuCol = null;
      li._more.setAttribute('aria-expanded', 'false');
      if (li.isConnected && (document.activeElement === document.body || ui.bellMenu.contains(document.activeElement))) {
        li._more.focus();
      }
    }
  });

  ui.bellMenuDelete.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    const time = li.dataset.time;
    // The neighbour gets the focus, so a second Enter cannot delete another bell.
    const neighbour = li.nextElementSibling || li.previousElementSibling;
    closeBellMenu(false);
    li._more.focus();
    const reply = await act(Object.assign({ op: 'remove_time', time }, col.where()), col.error);
    if (reply && reply.ok === true) {
      const target = neighbour && neighbour.isConnected ? neighbour._more : col.input;
      if (target && !target.disabled) target.focus();
    } else if (li.isConnected) {
      li._more.focus();
    }
  });

  ui.bellMenuPick.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    closeBellMenu(false);
    li._more.dataset.busy = '1';
    li.setAttribute('aria-busy', 'true');
    applyControlStates();
    try {
      await act(Object.assign({ op: 'pick_bell_sound', time: li.dataset.time }, col.where()), col.error,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      delete li._more.dataset.busy;
      li.removeAttribute('aria-busy');
      applyControlStates();
      if (li.isConnected && !li._more.disabled) li._more.focus();
    }
  });

  ui.bellMenuClear.addEventListener('click', async () => {
    const col = menuCol;
    const li = menuFor;
    if (!col || !li) return;
    closeBellMenu(true);
    await act(Object.assign({ op: 'clear_bell_sound', time: li.dataset.time }, col.where()), col.error);
  });

  window.addEventListener('resize', placeBellMenu);
  document.addEventListener('scroll', placeBellMenu, true);

  // ---- the week ----

  // The day a narrow window shows; today until the user picks another.
  let shownDay = WEEK[new Date().getDay()];

  // Today's bell the card announces, for marking it in today's column.
  function nextBellToday(s) {
    const st = s.status || {};
    const t = text(st.time);
    if (s.paused === true || !/^[0-9]{2}:[0-9]{2}$/.test(t) || st.profileName) return null;
    const day = text(st.day);
    const today = s.days.find((d) => d && d.key === WEEK[new Date().getDay()]);
    if (day === 'היום' || (today && day === 'יום ' + text(today.label))) return t;
    return null;
  }

  function todayOutcomes(s) {
    const m = new Map();
    for (const b of Array.isArray(s.today) ? s.today : []) {
      if (b && typeof b.time === 'string') m.set(b.time, text(b.outcome));
    }
    return m;
  }

  function specialToday(s) {
    const today = todayIso();
    return (Array.isArray(s.specialDays) ? s.specialDays : []).find((d) => d && d.date === today) || null;
  }

  function renderWeek(s) {
    const days = s.days.filter((d) => d && typeof d.key === 'string');
    const keys = days.map((d) => d.key + ':' + text(d.label)).join('|');
    if (keys !== dayKeysBuilt) buildWeek(days);
    dayKeysBuilt = keys;
    setChecked(ui.locked, s.locked === true);
    const today = WEEK[new Date().getDay()];
    const next = nextBellToday(s);
    const special = specialToday(s);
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
      const replaced = isToday && special ? 'היום לפי הלוח ' + text(special.profileName) : '';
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
      const col = makeDayColumn(d.key, text(d.label));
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
    const word = make('span', 'day-word', 'יום ');
    title.append(word, label);
    const badge = make('span', 'today-badge', 'היום');
    badge.hidden = true;
    const sw = makeSwitch('day-switch', 'פעיל', 'כבוי');
    const toggle = sw.input;
    toggle.setAttribute('aria-label', 'צלצולים ביום ' + label);
    toggle.addEventListener('change', () => {
      act({ op: 'toggle_day', day: key, enabled: toggle.checked }, col.error);
    });
    const switchBox = make('label', 'day-switch-box');
    switchBox.append(toggle, sw.word);
    head.append(title, badge, switchBox);
    const replaced = make('p', 'day-replaced');
    replaced.hidden = true;

    const pick = make('button', 'day-pick', label);
    pick.type = 'button';
    pick.setAttribute('aria-label', 'הצגת יום ' + label);
    pick.addEventListener('click', () => {
      shownDay = key;
      if (state) renderWeek(state);
    });

    root.append(head, replaced, col.list, col.empty, col.form, col.error);
    savedOf(col.error);
    return Object.assign(col, { root, toggle, badge, replaced, pick });
  }

  // ---- copying between timetables ----

  // Every timetable a copy can start from or go to: the days, then the profiles.
  function copyChoices(s) {
    const out = [];
    for (const d of s.days) {
      if (d && typeof d.key === 'string') out.push({ value: d.key, label: 'יום ' + text(d.label), group: 'days', enabled: d.enabled === true });
    }
    for (const p of profilesOf(s)) out.push({ value: p.id, label: p.name, group: 'profiles' });
    return out;
  }

  function fillSelect(select, choices, fallback) {
    const signature = choices.map((c) => c.value + '=' + c.label).join('|');
    if (select._signature === signature) return false;
    select._signature = signature;
    const keep = select.value;
    select.textContent = '';
    const groups = { days: null, profiles: null };
    for (const c of choices) {
      let parent = select;
      if (choices.some((o) => o.group !== c.group)) {
        if (!groups[c.group]) {
          groups[c.group] = document.createElement('optgroup');
          groups[c.group].label = c.group === 'days' ? 'ימי השבוע' : 'לוחות מיוחדים';
          select.appendChild(groups[c.group]);
        }
        parent = groups[c.group];
      }
      parent.appendChild(new Option(c.label, c.value));
    }
    if (keep && choices.some((c) => c.value === keep)) select.value = keep;
    else if (fallback && choices.some((c) => c.value === fallback)) select.value = fallback;
    return true;
  }

  // The copy's targets are chosen; the ones offered first are the days whose switch is on.
  let copyBoxes = new Map();
  let copyBoxesBuilt = '';
  let copyDefaultsFor = null;

  function renderCopyChoices(s) {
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
      if (copyDefaultsFor === null) setCopyDefaults(s);
    }
    for (const [value, box] of copyBoxes) {
      const isSource = value === ui.copySource.value;
      box.dataset.empty = isSource ? '1' : '';
      if (isSource) box.checked = false;
    }
  }

  function setCopyDefaults(s) {
    copyDefaultsFor = ui.copySource.value;
    for (const c of copyChoices(s)) {
      const box = copyBoxes.get(c.value);
      if (box) box.checked = c.group === 'days' && c.enabled && c.value !== ui.copySource.value;
    }
  }

  ui.copySource.addEventListener('change', () => {
    if (!state) return;
    setCopyDefaults(state);
    renderCopyChoices(state);
    applyControlStates();
  });

  ui.copyOpen.addEventListener('click', () => {
    const open = ui.copyTools.hidden;
    ui.copyTools.hidden = !open;
    ui.copyOpen.setAttribute('aria-expanded', String(open));
    if (open && state) {
      setCopyDefaults(state);
      renderCopyChoices(state);
      applyControlStates();
      ui.copySource.focus();
    }
  });

  ui.copyDay.addEventListener('click', async () => {
    const dest = Array.from(copyBoxes).filter(([v, b]) => b.checked && v !== ui.copySource.value).map(([v]) => v);
    if (dest.length === 0) {
      showError(ui.copyError, 'סמנו לפחות יום אחד להעתקה אליו.');
      return;
    }
    const reply = await act({ op: 'copy_day', source: ui.copySource.value, dest }, ui.copyError);
    if (reply && reply.ok === true) {
      ui.copyTools.hidden = true;
      ui.copyOpen.setAttribute('aria-expanded', 'false');
      ui.copyOpen.focus();
    }
  });

  // ---- profiles ----

  function profilesOf(s) {
    return (Array.isArray(s.profiles) ? s.profiles : [])
      .filter((p) => p && typeof p.id === 'string' && p.id)
      .map((p) => ({ id: p.id, name: text(p.name), times: Array.isArray(p.times) ? p.times : [] }));
  }

  function renderProfiles(s) {
    const profiles = profilesOf(s);
    const used = new Set();
    let index = 0;
    for (const p of profiles) {
      if (used.has(p.id)) continue;
      used.add(p.id);
      let col = profileColumns.get(p.id);
      if (!col) {
        col = makeProfileColumn(p.id, p.name);
        profileColumns.set(p.id, col);
      }
      if (col.label !== p.name) {
        nameTimetable(col, p.name);
        nameProfile(col);
      }
      renderTimes(col, p.times, null);
      fillSelect(col.seedSource, copyChoices(s).filter((c) => c.group === 'days'), 'sunday');
      const at = ui.profileList.children[index];
      if (at !== col.root) ui.profileList.insertBefore(col.root, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [id, col] of profileColumns) {
      if (used.has(id)) continue;
      if (col.root.contains(document.activeElement)) lostFocus = true;
      col.root.remove();
      profileColumns.delete(id);
    }
    if (lostFocus) ui.profileName.focus();

    const choices = profiles.map((p) => ({ value: p.id, label: p.name, group: 'profiles' }));
    fillSelect(ui.specialProfile, choices);
    ui.specialProfile.dataset.empty = choices.length === 0 ? '1' : '';
  }

  function makeProfileColumn(id, name) {
    const col = makeTimetable('profile', id, name);
    const root = make('section', 'day profile');
    root.dataset.profile = id;

    const head = make('div', 'day-head');
    const title = make('h3', 'day-title', name);
    title.id = 'profile-' + id + '-title';
    root.setAttribute('aria-labelledby', title.id);
    head.append(title);
    const actions = make('div', 'profile-actions');
    const renameBtn = make('button', 'btn btn-small btn-quiet edit-control', 'שינוי שם');
    renameBtn.type = 'button';
    const removeBtn = make('button', 'btn btn-small btn-quiet btn-danger edit-control', 'מחיקת הלוח');
    removeBtn.type = 'button';
    actions.append(renameBtn, removeBtn);

    const renameForm = make('form', 'rename-form');
    renameForm.hidden = true;
    const renameInput = make('input', 'edit-control');
    renameInput.type = 'text';
    renameInput.maxLength = 40;
    renameInput.autocomplete = 'off';
    const renameSave = make('button', 'btn btn-small edit-control', 'שמירה');
    renameSave.type = 'submit';
    const renameCancel = make('button', 'btn btn-small btn-quiet', 'ביטול');
    renameCancel.type = 'button';
    renameForm.append(renameInput, renameSave, renameCancel);

    const endRename = () => {
      renameForm.hidden = true;
      head.hidden = false;
      actions.hidden = false;
      renameBtn.focus();
    };
    renameBtn.addEventListener('click', () => {
      renameInput.value = col.label;
      head.hidden = true;
      actions.hidden = true;
      renameForm.hidden = false;
      renameInput.focus();
      renameInput.select();
    });
    renameCancel.addEventListener('click', endRename);
    renameInput.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') endRename();
    });
    renameForm.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const reply = await act({ op: 'rename_profile', id, name: renameInput.value.trim() }, col.error);
      if (reply && reply.ok === true) endRename();
    });
    removeBtn.addEventListener('click', () => act({ op: 'remove_profile', id }, ui.profilesError));

    // A profile usually starts as a copy of a weekday and is then shortened.
    const seed = make('div', 'seed-row');
    const seedLabel = make('label', '', 'העתקת השעות מ');
    const seedSource = make('select', 'edit-control');
    seedLabel.append(seedSource);
    const seedBtn = make('button', 'btn btn-small edit-control', 'העתקה');
    seedBtn.type = 'button';
    seedBtn.addEventListener('click', () =>
      act({ op: 'copy_day', source: seedSource.value, dest: id }, col.error));
    seed.append(seedLabel, seedBtn);

    root.append(head, actions, renameForm, seed, col.list, col.empty, col.form, col.error);
    savedOf(col.error);
    Object.assign(col, { root, title, renameBtn, removeBtn, renameInput, seedSource, seedBtn });
    nameProfile(col);
    return col;
  }

  function nameProfile(col) {
    col.title.textContent = col.label;
    col.renameBtn.setAttribute('aria-label', 'שינוי שם ללוח ' + col.label);
    col.removeBtn.setAttribute('aria-label', 'מחיקת הלוח ' + col.label);
    col.renameInput.setAttribute('aria-label', 'שם חדש ללוח ' + col.label);
    col.seedSource.setAttribute('aria-label', 'העתקת השעות ללוח ' + col.label + ' מיום');
    col.seedBtn.setAttribute('aria-label', 'העתקה ללוח ' + col.label);
  }

  ui.profileForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await act({ op: 'add_profile', name: ui.profileName.value.trim() }, ui.profilesError);
    if (reply && reply.ok === true) ui.profileName.value = '';
  });

  // ---- special days ----

  // Keeps a list's items in the order given, making the missing ones and dropping the rest.
  function syncList(listEl, items, keyOf, signatureOf, makeItem, onLostFocus) {
    const existing = new Map();
    for (const li of listEl.children) existing.set(li.dataset.key, li);
    const used = new Set();
    let index = 0;
    for (const item of items) {
      const key = keyOf(item);
      if (key === null || used.has(key)) continue;
      used.add(key);
      let li = existing.get(key);
      const signature = signatureOf(item);
      if (li && li._signature !== signature) {
        if (li.contains(document.activeElement)) li._refocus = true;
        li.remove();
        existing.delete(key);
        li = null;
      }
      if (!li) {
        li = makeItem(item);
        li.dataset.key = key;
        li._signature = signature;
      }
      const at = listEl.children[index];
      if (at !== li) listEl.insertBefore(li, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [key, li] of existing) {
      if (used.has(key)) continue;
      if (li.contains(document.activeElement)) lostFocus = true;
      li.remove();
    }
    if (lostFocus) onLostFocus();
    return listEl.children.length;
  }

  function renderSpecialDays(s) {
    const list = Array.isArray(s.specialDays) ? s.specialDays : [];
    const count = syncList(ui.specialList, list,
      (d) => (d && typeof d.date === 'string' ? d.date : null),
      (d) => text(d.profile) + '|' + text(d.profileName),
      makeSpecialItem, () => ui.specialDate.focus());
    ui.specialEmpty.hidden = count > 0;
  }

  function makeSpecialItem(d) {
    const li = make('li', 'special');
    const span = text(d.span);
    const when = make('span', 'special-when');
    const dateText = make('span', 'special-date', span);
    dateText.dir = 'ltr';
    when.append(make('span', 'special-weekday', 'יום ' + weekdayOf(d.date)), dateText);
    const name = make('span', 'special-profile', text(d.profileName));
    const remove = make('button', 'btn btn-small btn-quiet', 'מחיקה');
    remove.type = 'button';
    remove.setAttribute('aria-label', 'מחיקה: ' + text(d.profileName) + ' ' + span);
    remove.addEventListener('click', () => act({ op: 'set_special_day', date: d.date, profile: '' }, ui.specialError));
    li.append(when, name, remove);
    return li;
  }

  ui.specialDate.addEventListener('input', () => {
    describeTypedDate(ui.specialDate, ui.specialDateHint);
    if (ui.specialError.classList.contains('sticky')) hideError(ui.specialError);
  });

  ui.specialForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const iso = describeTypedDate(ui.specialDate, ui.specialDateHint);
    if (!iso) {
      showError(ui.specialError, DATE_FORMAT, true);
      return;
    }
    if (!ui.specialProfile.value) {
      showError(ui.specialError, 'צרו קודם לוח מיוחד, ואז קבעו לו תאריך.');
      return;
    }
    const reply = await act({ op: 'set_special_day', date: iso, profile: ui.specialProfile.value }, ui.specialError,
      { sticky: true });
    if (reply && reply.ok === true) {
      ui.specialDate.value = '';
      ui.specialDateHint.textContent = '';
    }
  });

  // ---- sound ----

  // Fields the user is changing are left alone by polls until their own action has answered.
  const editing = { volume: 0, duration: 0 };

  function renderSound(s) {
    ui.audioName.textContent = text(s.audioName);
    ui.audioName.title = text(s.audioName);
    if (!editing.volume) {
      ui.volume.value = String(s.volume);
      ui.volumeOut.textContent = ui.volume.value + '%';
    }
    if (!editing.duration) ui.duration.value = String(s.duration);
    const playing = s.playing === true;
    ui.test.textContent = playing ? 'עצירת הבדיקה' : 'השמעת בדיקה';
    ui.test.classList.toggle('is-playing', playing);
    ui.testState.textContent = playing ? 'הצלצול מתנגן' : '';
  }

  ui.volume.addEventListener('input', () => {
    editing.volume++;
    ui.volumeOut.textContent = ui.volume.value + '%';
  });
  ui.volume.addEventListener('change', async () => {
    const mark = editing.volume;
    await act({ op: 'set_volume', value: Number(ui.volume.value) }, ui.soundError);
    if (editing.volume === mark) {
      editing.volume = 0;
      if (state) renderSound(state);
    }
  });

  ui.duration.addEventListener('input', () => {
    editing.duration++;
  });
  let lastDurationSent = null;
  async function commitDuration() {
    const raw = ui.duration.value.trim();
    const n = Number(raw);
    if (raw === '' || !Number.isFinite(n)) {
      showError(ui.soundError, 'הקלידו מספר שניות בין 5 ל-120.');
      editing.duration = 0;
      if (state) renderSound(state);
      return;
    }
    if (state && n === state.duration && lastDurationSent === n) {
      editing.duration = 0;
      return;
    }
    const mark = editing.duration;
    lastDurationSent = n;
    await act({ op: 'set_duration', value: n }, ui.soundError);
    if (editing.duration === mark) {
      editing.duration = 0;
      if (state) renderSound(state);
    }
  }
  ui.duration.addEventListener('change', commitDuration);
  ui.duration.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      commitDuration();
    }
  });

  ui.pickFile.addEventListener('click', async () => {
    ui.pickFile.dataset.busy = '1';
    ui.pickFile.setAttribute('aria-busy', 'true');
    applyControlStates();
    const label = ui.pickFile.textContent;
    ui.pickFile.textContent = 'ממתין לבחירת קובץ…';
    try {
      await act({ op: 'pick_file' }, ui.soundError,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      ui.pickFile.textContent = label;
      delete ui.pickFile.dataset.busy;
      ui.pickFile.removeAttribute('aria-busy');
      applyControlStates();
    }
  });

  ui.test.addEventListener('click', async () => {
    const starting = !(state && state.playing === true);
    if (starting) startedHere = 'test';
    const reply = await act({ op: 'toggle_test' }, ui.testError);
    if (starting && (!reply || reply.ok !== true)) startedHere = null;
  });

  // ---- backup and restore ----

  function downloadName(disposition) {
    const m = /filename="?([^";]+)"?/i.exec(text(disposition));
    return m ? m[1] : 'merovin-settings-' + todayIso() + '.json';
  }

  ui.exportBtn.addEventListener('click', async () => {
    hideError(ui.backupError);
    ui.backupResult.textContent = '';
    let res;
    try {
      res = await fetch('/api/export', { cache: 'no-store' });
    } catch (e) {
      setOnline(false);
      showError(ui.backupError, NO_CONNECTION);
      return;
    }
    setOnline(true);
    if (res.status !== 200) {
      showError(ui.backupError, 'התוכנה לא הכינה קובץ גיבוי (קוד ' + res.status + '). ייתכן שגרסת התוכנה אינה תומכת בגיבוי.');
      return;
    }
    const name = downloadName(res.headers.get('Content-Disposition'));
    const blob = await res.blob();
    const url = URL.createObjectURL(blob);
    const a = make('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
    ui.backupResult.textContent = 'קובץ הגיבוי ' + name + ' הורד. שמרו אותו במקום בטוח.';
  });

  // The counts of a settings document, for the confirmation: what is here and what is in the file.
  function summarise(doc) {
    let bells = 0;
    let profiles = 0;
    let special = 0;
    let offDays = 0;
    if (doc && Array.isArray(doc.days)) {
      for (const d of doc.days) bells += Array.isArray(d.times) ? d.times.length : 0;
      profiles = Array.isArray(doc.profiles) ? doc.profiles.length : 0;
      special = Array.isArray(doc.specialDays) ? doc.specialDays.length : 0;
      offDays = Array.isArray(doc.holidays) ? doc.holidays.filter((h) => h && h.local === true).length : 0;
    } else if (doc && typeof doc === 'object') {
      const schedule = doc.schedule && typeof doc.schedule === 'object' ? doc.schedule : {};
      for (const k of WEEK) bells += Array.isArray(schedule[k]) ? schedule[k].length : 0;
      profiles = Array.isArray(doc.profiles) ? doc.profiles.length : 0;
      special = doc.date_overrides && typeof doc.date_overrides === 'object' ? Object.keys(doc.date_overrides).length : 0;
      offDays = Array.isArray(doc.extra_off_days) ? doc.extra_off_days.length : 0;
    }
    return bells + ' צלצולים בלוח השבועי, ' + profiles + ' לוחות מיוחדים, ' + special +
      ' ימים מיוחדים, ' + offDays + ' ימי חופשה מקומיים';
  }

  let importBody = null;
  let importName = '';

  ui.importBtn.addEventListener('click', () => {
    ui.importFile.value = '';
    ui.importFile.click();
  });

  ui.importFile.addEventListener('change', async () => {
    const file = ui.importFile.files && ui.importFile.files[0];
    if (!file) return;
    // Choosing the same file again must ask again.
    ui.importFile.value = '';
    hideError(ui.backupError);
    ui.backupResult.textContent = '';
    const body = await file.text();
    let doc;
    try {
      doc = JSON.parse(body);
    } catch (e) {
      doc = null;
    }
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
      showError(ui.backupError, 'הקובץ ' + file.name + ' אינו קובץ הגדרות של Merovin. לא שונה דבר.');
      return;
    }
    if (online === false) {
      showError(ui.backupError, NO_CONNECTION);
      return;
    }
    importBody = body;
    importName = file.name;
    const t = ui.importText;
    t.textContent = '';
    t.append(make('p', '', 'השחזור יחליף את כל ההגדרות שבמחשב זה בהגדרות שבקובץ ' + file.name + ':'));
    const ul = make('ul');
    ul.append(
      make('li', '', 'הלוח השבועי, הלוחות המיוחדים והימים המיוחדים'),
      make('li', '', 'ימי החופשה המקומיים והחגים שסומנו כימי לימודים'),
      make('li', '', 'קובץ הצלצול, העוצמה, המשך והמתגים'));
    t.append(ul);
    t.append(make('p', 'import-now', 'עכשיו במחשב: ' + (state ? summarise(state) : '')));
    t.append(make('p', 'import-file', 'בקובץ: ' + summarise(doc)));
    t.append(make('p', 'card-hint', 'ההגדרות הנוכחיות יישמרו בתיקיית התוכנה בקובץ config.json.before-import.'));
    ui.importDialog.showModal();
    ui.importCancel.focus();
  });

  ui.importCancel.addEventListener('click', () => {
    importBody = null;
    ui.importDialog.close();
  });
  ui.importDialog.addEventListener('close', () => {
    importBody = null;
    if (!ui.panel.hidden) ui.importBtn.focus();
  });

  ui.importConfirm.addEventListener('click', async () => {
    const body = importBody;
    importBody = null;
    ui.importDialog.close();
    if (body === null) return;
    const reply = await act(body, ui.backupError,
      { path: '/api/import', raw: true, op: 'import', failText: 'התוכנה לא קיבלה את קובץ ההגדרות' });
    if (reply && reply.ok === true) {
      ui.backupResult.textContent = 'ההגדרות שוחזרו מהקובץ ' + importName + '.';
    } else if (reply && reply.status === 404) {
      showError(ui.backupError, 'התוכנה אינה מקבלת שחזור הגדרות (קוד 404). ייתכן שגרסת התוכנה אינה תומכת בשחזור. לא שונה דבר.');
    }
  });

  // ---- switches and the lock ----

  ui.paused.addEventListener('change', () =>
    act({ op: 'set_paused', value: ui.paused.checked }, ui.quickError));
  ui.autostart.addEventListener('change', () =>
    act({ op: 'set_autostart', value: ui.autostart.checked }, ui.settingsError));
  ui.skip.addEventListener('change', () =>
    act({ op: 'set_skip', value: ui.skip.checked }, ui.settingsError));
  ui.keepAwake.addEventListener('change', () =>
    act({ op: 'set_keep_awake', value: ui.keepAwake.checked }, ui.settingsError));
  ui.locked.addEventListener('change', () =>
    act({ op: 'set_lock', value: ui.locked.checked }, ui.copyError));

  // ---- days off ----

  function renderHolidays(s) {
    const list = Array.isArray(s.holidays) ? s.holidays : [];
    const count = syncList(ui.holidayList, list,
      (h) => (h && typeof h.id === 'string' ? h.id : null),
      (h) => (h.local === true ? 'local' : h.computed === true ? 'computed' : 'feed') + '|' + text(h.summary),
      makeHolidayItem, () => ui.holidayDate.focus());
    for (const li of ui.holidayList.children) {
      const h = list.find((x) => x && x.id === li.dataset.key);
      if (!h) continue;
      const ignored = h.ignored === true;
      setChecked(li._ignore, ignored);
      li.classList.toggle('ignored', ignored);
    }
    ui.holidaysEmpty.hidden = count > 0;
    const label = text(s.syncLabel);
    setText(ui.syncLabel, label);
    const detail = text(s.syncDetail);
    ui.syncDetails.hidden = !detail;
    setText(ui.syncDetail, detail);
    if (!detail) {
      ui.syncDetail.hidden = true;
      ui.syncDetails.setAttribute('aria-expanded', 'false');
    }
    ui.syncLabel.classList.toggle('sync-failed', !!detail || label.indexOf('לא ניתן') === 0);
  }

  ui.syncDetails.addEventListener('click', () => {
    const open = ui.syncDetail.hidden;
    ui.syncDetail.hidden = !open;
    ui.syncDetails.setAttribute('aria-expanded', String(open));
  });

  function makeHolidayItem(h) {
    const summary = text(h.summary);
    const span = text(h.span);
    const li = make('li', 'holiday');
    li._local = h.local === true;
    li.classList.toggle('local', li._local);

    const main = make('div', 'holiday-main');
    main.append(make('span', 'holiday-summary', summary));
    if (li._local) main.append(make('span', 'tag', 'מקומי'));
    // Worked out on this computer from the Hebrew calendar, until the online list brings it.
    if (h.computed === true) main.append(make('span', 'tag', 'מחושב'));
    const when = make('span', 'holiday-span', span);
    when.dir = 'ltr';
    main.append(when);

    // Switched on, the bells ring on that day as on any other.
    const actions = make('div', 'holiday-actions');
    const label = make('label', 'holiday-ignore');
    const sw = makeSwitch('ignore-switch', 'לומדים', 'חופשה');
    const ignore = sw.input;
    ignore.setAttribute('aria-label', 'לומדים ביום הזה: ' + summary + ' ' + span);
    ignore.addEventListener('change', () => {
      act({ op: 'ignore_holiday', id: h.id, ignored: ignore.checked }, ui.holidaysError);
    });
    label.append(make('span', 'ignore-text', 'לומדים ביום הזה'), ignore, sw.word);
    actions.append(label);
    if (li._local) {
      const remove = make('button', 'btn btn-small btn-quiet btn-danger', 'מחיקה');
      remove.type = 'button';
      remove.setAttribute('aria-label', 'מחיקה: ' + summary + ' ' + span);
      remove.addEventListener('click', () => {
        act({ op: 'remove_holiday', date: text(h.date) }, ui.holidaysError);
      });
      actions.append(remove);
    }
    li._ignore = ignore;
    li.append(main, actions);
    return li;
  }

  ui.holidayDate.addEventListener('input', () => {
    describeTypedDate(ui.holidayDate, ui.holidayDateHint);
    if (ui.holidaysError.classList.contains('sticky')) hideError(ui.holidaysError);
  });

  ui.holidayForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const iso = describeTypedDate(ui.holidayDate, ui.holidayDateHint);
    if (!iso) {
      showError(ui.holidaysError, DATE_FORMAT, true);
      return;
    }
    const body = { op: 'add_holiday', date: iso };
    const name = ui.holidayName.value.trim();
    if (name) body.name = name;
    const reply = await act(body, ui.holidaysError, { sticky: true });
    if (reply && reply.ok === true) {
      ui.holidayDate.value = '';
      ui.holidayName.value = '';
      ui.holidayDateHint.textContent = '';
    }
  });

  ui.sync.addEventListener('click', () => act({ op: 'sync' }, ui.holidaysError));

  // ---- alerts: shown until the day ends or the user closes one ----

  const DISMISSED_KEY = 'merovin-dismissed-alerts';

  function dismissed() {
    try {
      const d = JSON.parse(localStorage.getItem(DISMISSED_KEY) || '{}');
      return d && d.day === todayIso() && Array.isArray(d.texts) ? d.texts : [];
    } catch (e) {
      return [];
    }
  }

  function dismiss(alertText) {
    const texts = dismissed().concat([alertText]);
    try {
      localStorage.setItem(DISMISSED_KEY, JSON.stringify({ day: todayIso(), texts }));
    } catch (e) {
      // Without storage the alert is closed for this page only.
    }
    if (state) renderAlerts(state);
    ui.status.focus();
  }

  function renderAlerts(s) {
    const hidden = new Set(dismissed());
    const list = (Array.isArray(s.alerts) ? s.alerts : [])
      .filter((a) => a && typeof a.text === 'string' && a.text && !hidden.has(a.text));
    const count = syncList(ui.alerts, list, (a) => a.text, (a) => text(a.kind), makeAlert, () => ui.status.focus());
    ui.alerts.hidden = count === 0;
  }

  function makeAlert(a) {
    const li = make('li', 'alert alert-' + text(a.kind));
    const msg = make('p', 'alert-text', a.text);
    msg.setAttribute('role', 'alert');
    const close = make('button', 'btn btn-small alert-close', 'סגירה');
    close.type = 'button';
    close.setAttribute('aria-label', 'סגירה: ' + a.text);
    close.addEventListener('click', () => dismiss(a.text));
    li.append(msg, close);
    return li;
  }

  // ---- the ring log ----

  const KIND_WORDS = { scheduled: 'לפי הלוח', manual: 'צלצול ידני', test: 'השמעת בדיקה' };

  function renderLog(s) {
    const events = (Array.isArray(s.ringLog) ? s.ringLog : []).filter((e) => e && typeof e.at === 'string');
    const days = [];
    for (const e of events) {
      const day = e.at.slice(0, 10);
      if (!days.includes(day)) days.push(day);
    }
    fillSelect(ui.logDay, [{ value: '', label: 'כל הימים', group: 'days' }]
      .concat(days.map((d) => ({ value: d, label: 'יום ' + weekdayOf(d) + ' ' + dottedOf(d), group: 'days' }))));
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
    const tr = make('tr', 'log-' + text(e.outcome));
    const when = make('td', 'log-when', dottedOf(e.at.slice(0, 10)) + ' ' + e.at.slice(11, 19));
    when.dir = 'ltr';
    const planned = typeof e.planned === 'string' ? e.planned.slice(11, 16) : '';
    const bell = make('td', '', [planned, text(e.label), text(e.sound) ? '♪ ' + e.sound : ''].filter(Boolean).join(' · '));
    const kind = make('td', '', KIND_WORDS[e.kind] || text(e.kind));
    const outcome = make('td', 'log-outcome', OUTCOME_WORDS[e.outcome] || text(e.outcome));
    const detail = make('td', 'log-detail', text(e.detail));
    tr.append(when, bell, kind, outcome, detail);
    return tr;
  }

  ui.logDay.addEventListener('change', () => {
    if (state) renderLog(state);
  });

  // ---- agreement ----

  ui.eulaAccept.addEventListener('click', async () => {
    ui.eulaAccept.dataset.busy = '1';
    applyControlStates();
    try {
      await act({ op: 'accept_eula' }, ui.eulaError);
    } finally {
      delete ui.eulaAccept.dataset.busy;
      applyControlStates();
    }
  });

  // ---- polling while visible ----

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      if (!polling) poll();
    } else {
      clearTimeout(pollTimer);
      pollTimer = null;
    }
  });

  for (const e of document.querySelectorAll('.error[role="alert"]')) savedOf(e);
  applyTabs();
  poll();
})();
