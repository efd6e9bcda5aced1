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
  // Sunday first, as the program orders its days, so Date#getDay() indexes it directly.
  const WEEK = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
  const WEEKDAY_NAMES = ['ראשון', 'שני', 'שלישי', 'רביעי', 'חמישי', 'שישי', 'שבת'];
  const NO_CONNECTION = 'לא ניתן להתחבר לתוכנה. נסו שוב בעוד רגע.';

  const $ = (id) => document.getElementById(id);
  const ui = {
    loading: $('loading'),
    offline: $('offline'),
    eula: $('eula'),
    eulaTitle: $('eula-title'),
    eulaAccept: $('eula-accept'),
    eulaError: $('eula-error'),
    panel: $('panel'),
    footer: $('footer'),
    version: $('version'),
    status: $('status'),
    kicker: $('status-kicker'),
    day: $('status-day'),
    time: $('status-time'),
    label: $('status-label'),
    profile: $('status-profile'),
    profileNameShown: $('status-profile-name'),
    eta: $('status-eta'),
    paused: $('paused'),
    autostart: $('autostart'),
    skip: $('skip-holidays'),
    settingsError: $('settings-error'),
    locked: $('locked'),
    days: $('days'),
    copySource: $('copy-source'),
    copyDest: $('copy-dest'),
    copyDay: $('copy-day'),
    copyAll: $('copy-all'),
    copyError: $('copy-error'),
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
    ring: $('ring'),
    test: $('test'),
    testState: $('test-state'),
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
    holidayForm: $('add-holiday-form'),
    holidayDate: $('holiday-date'),
    holidaysError: $('holidays-error'),
    holidayList: $('holiday-list'),
    holidaysEmpty: $('holidays-empty'),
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
        setOnline(true);
        if (epoch === actionEpoch && pendingActions === 0) safeRender(r.json);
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
  // the state of its reply and shows its error in errorEl.
  async function act(body, errorEl, opts) {
    const options = opts || {};
    const blocking = !options.longRunning;
    if (blocking) pendingActions++;
    actionEpoch++;
    let r;
    try {
      r = await call('POST', options.path || '/api/action', body, options.timeoutMs, options.raw);
    } catch (e) {
      setOnline(false);
      showError(errorEl, NO_CONNECTION);
      return null;
    } finally {
      if (blocking) pendingActions--;
      actionEpoch++;
    }
    setOnline(true);
    const reply = r.json && typeof r.json === 'object' ? r.json : null;
    if (reply && isState(reply.state)) safeRender(reply.state);
    if (reply && reply.ok === true) {
      clearErrors();
    } else {
      const text = reply && typeof reply.error === 'string' && reply.error
        ? reply.error
        : (options.failText || 'הפעולה נכשלה') + ' (קוד ' + r.status + ').';
      showError(errorEl, text);
      // A reply without a state leaves controls where the user put them; the next poll
      // brings them back to what the program holds.
      if (!reply || !isState(reply.state)) {
        if (state) safeRender(state);
        poll();
      }
    }
    return reply || { ok: false, status: r.status };
  }

  function setOnline(value) {
    if (online === value) return;
    online = value;
    ui.offline.hidden = value;
    document.body.classList.toggle('is-offline', !value);
    if (!value && !state) ui.loading.textContent = 'ממתין לתוכנה…';
  }

  // ---- errors beside what caused them ----

  function showError(errorEl, text) {
    if (!errorEl) return;
    errorEl.textContent = text;
    errorEl.classList.add('shown');
    clearTimeout(errorEl._hideTimer);
    errorEl._hideTimer = setTimeout(() => hideError(errorEl), ERROR_SHOW_MS);
  }

  function hideError(errorEl) {
    clearTimeout(errorEl._hideTimer);
    errorEl.textContent = '';
    errorEl.classList.remove('shown');
  }

  function clearErrors() {
    for (const e of document.querySelectorAll('.error.shown')) hideError(e);
  }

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
    let d;
    let m;
    let y;
    let parts = /^([0-9]{1,2})\s*[./\-\s]\s*([0-9]{1,2})\s*[./\-\s]\s*([0-9]{2}|[0-9]{4})$/.exec(t);
    if (parts) {
      [d, m, y] = [Number(parts[1]), Number(parts[2]), parts[3]];
    } else if ((parts = /^([0-9]{2})([0-9]{2})([0-9]{2}|[0-9]{4})$/.exec(t))) {
      [d, m, y] = [Number(parts[1]), Number(parts[2]), parts[3]];
    } else {
      return null;
    }
    y = y.length === 2 ? 2000 + Number(y) : Number(y);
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
    ui.footer.hidden = false;
    ui.version.textContent = text(s.version);
    if (everAccepted !== accepted) {
      const first = everAccepted === null;
      everAccepted = accepted;
      if (!accepted) ui.eulaTitle.focus();
      else if (!first) ui.status.focus();
    }
    renderStatus(s.status || {});
    setChecked(ui.paused, s.paused);
    setChecked(ui.autostart, s.autostart);
    setChecked(ui.skip, s.skipHolidays);
    renderWeek(s);
    renderProfiles(s);
    renderSpecialDays(s);
    renderCopyChoices(s);
    renderSound(s);
    renderHolidays(s);
    refreshBellMenu();
    const locked = s.locked === true;
    document.body.classList.toggle('is-locked', locked);
    for (const c of document.querySelectorAll('.edit-control')) {
      const off = locked || c.dataset.busy === '1';
      if (c.disabled !== off) c.disabled = off;
    }
  }

  function renderStatus(st) {
    ui.kicker.textContent = text(st.kicker);
    ui.day.textContent = text(st.day);
    ui.day.hidden = !st.day;
    const t = text(st.time);
    ui.time.textContent = t;
    ui.time.dir = directionOf(t);
    setText(ui.label, st.label);
    ui.label.hidden = !st.label;
    setText(ui.profileNameShown, st.profileName);
    ui.profile.hidden = !st.profileName;
    ui.eta.textContent = text(st.eta);
    ui.status.classList.toggle('warn', st.warn === true);
    ui.status.classList.toggle('muted', st.muted === true);
  }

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
    input.placeholder = 'שעה';
    input.maxLength = 8;
    const add = make('button', 'btn btn-small edit-control', 'הוספה');
    add.type = 'submit';
    form.append(input, add);

    const error = make('p', 'error');
    error.id = kind + '-' + key + '-error';
    error.setAttribute('role', 'alert');
    input.setAttribute('aria-describedby', error.id);

    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const reply = await act(Object.assign({ op: 'add_time', time: input.value.trim() }, col.where()), error);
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

  function renderTimes(col, times) {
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
      li._entry = entry;
      if (document.activeElement !== li._label && !li._labelDirty) li._label.value = text(entry.label);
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
    more.append(make('span', '', '⋯'));
    more.firstChild.setAttribute('aria-hidden', 'true');
    more.addEventListener('click', () => openBellMenu(col, li));
    row.append(label, more);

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

    li._toggle = toggle;
    li._more = more;
    li._label = labelInput;
    li._sound = sound;
    li.append(row, labelInput, sound);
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
    menuCol = col;
    menuFor = li;
    refreshBellMenu();
    li._more.setAttribute('aria-expanded', 'true');
    ui.bellMenu.showPopover();
    placeBellMenu();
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
    li._more.disabled = true;
    li.setAttribute('aria-busy', 'true');
    try {
      await act(Object.assign({ op: 'pick_bell_sound', time: li.dataset.time }, col.where()), col.error,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      delete li._more.dataset.busy;
      li._more.disabled = false;
      li.removeAttribute('aria-busy');
      if (li.isConnected) li._more.focus();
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

  function renderWeek(s) {
    const days = s.days.filter((d) => d && typeof d.key === 'string');
    const keys = days.map((d) => d.key + ':' + text(d.label)).join('|');
    if (keys !== dayKeysBuilt) buildWeek(days);
    dayKeysBuilt = keys;
    const locked = s.locked === true;
    setChecked(ui.locked, locked);
    const today = WEEK[new Date().getDay()];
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
      renderTimes(col, Array.isArray(d.times) ? d.times : []);
    }
  }

  function buildWeek(days) {
    ui.days.textContent = '';
    dayColumns = new Map();
    for (const d of days) {
      const col = makeDayColumn(d.key, text(d.label));
      dayColumns.set(d.key, col);
      ui.days.appendChild(col.root);
    }
  }

  function makeDayColumn(key, label) {
    const col = makeTimetable('day', key, label);
    const root = make('section', 'day');
    root.dataset.day = key;
    const titleId = 'day-' + key + '-title';
    root.setAttribute('aria-labelledby', titleId);

    const head = make('div', 'day-head');
    const title = make('h3', 'day-title', 'יום ' + label);
    title.id = titleId;
    const badge = make('span', 'today-badge', 'היום');
    badge.hidden = true;
    const toggle = make('input', 'day-switch');
    toggle.type = 'checkbox';
    toggle.setAttribute('role', 'switch');
    toggle.setAttribute('aria-label', 'צלצולים ביום ' + label);
    toggle.addEventListener('change', () => {
      act({ op: 'toggle_day', day: key, enabled: toggle.checked }, col.error);
    });
    head.append(title, badge, toggle);

    root.append(head, col.list, col.empty, col.form, col.error);
    return Object.assign(col, { root, toggle, badge });
  }

  // ---- copying between timetables ----

  // Every timetable a copy can start from or go to: the days, then the profiles.
  function copyChoices(s) {
    const out = [];
    for (const d of s.days) if (d && typeof d.key === 'string') out.push({ value: d.key, label: 'יום ' + text(d.label), group: 'days' });
    for (const p of profilesOf(s)) out.push({ value: p.id, label: p.name, group: 'profiles' });
    return out;
  }

  function fillSelect(select, choices, fallback) {
    const signature = choices.map((c) => c.value + '=' + c.label).join('|');
    if (select._signature === signature) return;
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
  }

  function renderCopyChoices(s) {
    const choices = copyChoices(s);
    fillSelect(ui.copySource, choices, 'sunday');
    fillSelect(ui.copyDest, choices, 'monday');
  }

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
      renderTimes(col, p.times);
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
    ui.specialProfile.disabled = choices.length === 0;
  }

  function makeProfileColumn(id, name) {
    const col = makeTimetable('profile', id, name);
    const root = make('section', 'day profile');
    root.dataset.profile = id;

    const head = make('div', 'day-head');
    const title = make('h3', 'day-title', name);
    title.id = 'profile-' + id + '-title';
    root.setAttribute('aria-labelledby', title.id);
    const renameBtn = make('button', 'btn btn-small btn-quiet edit-control', 'שינוי שם');
    renameBtn.type = 'button';
    const removeBtn = make('button', 'btn btn-small btn-quiet edit-control', 'מחיקת הלוח');
    removeBtn.type = 'button';
    head.append(title, renameBtn, removeBtn);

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
      renameBtn.focus();
    };
    renameBtn.addEventListener('click', () => {
      renameInput.value = col.label;
      head.hidden = true;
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

    root.append(head, renameForm, seed, col.list, col.empty, col.form, col.error);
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
    col.seedBtn.setAttribute('aria-label', 'העתקת השעות ללוח ' + col.label);
  }

  ui.profileForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await act({ op: 'add_profile', name: ui.profileName.value.trim() }, ui.profilesError);
    if (reply && reply.ok === true) ui.profileName.value = '';
  });

  // ---- special days ----

  function renderSpecialDays(s) {
    const list = Array.isArray(s.specialDays) ? s.specialDays : [];
    const existing = new Map();
    for (const li of ui.specialList.children) existing.set(li.dataset.date, li);
    const used = new Set();
    let index = 0;
    for (const d of list) {
      if (!d || typeof d.date !== 'string' || used.has(d.date)) continue;
      used.add(d.date);
      let li = existing.get(d.date);
      const signature = text(d.profile) + '|' + text(d.profileName);
      if (li && li._signature !== signature) {
        li.remove();
        existing.delete(d.date);
        li = null;
      }
      if (!li) li = makeSpecialItem(d, signature);
      const at = ui.specialList.children[index];
      if (at !== li) ui.specialList.insertBefore(li, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [date, li] of existing) {
      if (used.has(date)) continue;
      if (li.contains(document.activeElement)) lostFocus = true;
      li.remove();
    }
    if (lostFocus) ui.specialDate.focus();
    ui.specialEmpty.hidden = ui.specialList.children.length > 0;
  }

  function makeSpecialItem(d, signature) {
    const li = make('li', 'special');
    li.dataset.date = d.date;
    li._signature = signature;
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

  ui.specialDate.addEventListener('input', () => describeTypedDate(ui.specialDate, ui.specialDateHint));

  ui.specialForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const iso = describeTypedDate(ui.specialDate, ui.specialDateHint);
    if (!iso) {
      showError(ui.specialError, 'הקלידו תאריך כמו 05.01.2027 (יום.חודש.שנה).');
      return;
    }
    if (!ui.specialProfile.value) {
      showError(ui.specialError, 'צרו קודם לוח מיוחד, ואז קבעו לו תאריך.');
      return;
    }
    const reply = await act({ op: 'set_special_day', date: iso, profile: ui.specialProfile.value }, ui.specialError);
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
    ui.pickFile.disabled = true;
    ui.pickFile.setAttribute('aria-busy', 'true');
    const label = ui.pickFile.textContent;
    ui.pickFile.textContent = 'ממתין לבחירת קובץ…';
    try {
      await act({ op: 'pick_file' }, ui.soundError,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      ui.pickFile.textContent = label;
      ui.pickFile.disabled = false;
      ui.pickFile.removeAttribute('aria-busy');
    }
  });

  ui.ring.addEventListener('click', () => act({ op: 'ring' }, ui.soundError));
  ui.test.addEventListener('click', () => act({ op: 'toggle_test' }, ui.soundError));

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
  ui.importDialog.addEventListener('close', () => ui.importBtn.focus());

  ui.importConfirm.addEventListener('click', async () => {
    const body = importBody;
    importBody = null;
    ui.importDialog.close();
    if (body === null) return;
    const reply = await act(body, ui.backupError,
      { path: '/api/import', raw: true, failText: 'התוכנה לא קיבלה את קובץ ההגדרות' });
    if (reply && reply.ok === true) {
      ui.backupResult.textContent = 'ההגדרות שוחזרו מהקובץ ' + importName + '.';
    } else if (reply && reply.status === 404) {
      showError(ui.backupError, 'התוכנה אינה מקבלת שחזור הגדרות (קוד 404). ייתכן שגרסת התוכנה אינה תומכת בשחזור. לא שונה דבר.');
    }
  });

  // ---- switches, lock, copy ----

  ui.paused.addEventListener('change', () =>
    act({ op: 'set_paused', value: ui.paused.checked }, ui.settingsError));
  ui.autostart.addEventListener('change', () =>
    act({ op: 'set_autostart', value: ui.autostart.checked }, ui.settingsError));
  ui.skip.addEventListener('change', () =>
    act({ op: 'set_skip', value: ui.skip.checked }, ui.settingsError));
  ui.locked.addEventListener('change', () =>
    act({ op: 'set_lock', value: ui.locked.checked }, ui.copyError));

  ui.copyDay.addEventListener('click', () => act(
    { op: 'copy_day', source: ui.copySource.value, dest: ui.copyDest.value }, ui.copyError));
  ui.copyAll.addEventListener('click', () =>
    act({ op: 'copy_all', source: ui.copySource.value }, ui.copyError));

  // ---- days off ----

  function renderHolidays(s) {
    const list = Array.isArray(s.holidays) ? s.holidays : [];
    const existing = new Map();
    for (const li of ui.holidayList.children) existing.set(li.dataset.id, li);
    const used = new Set();
    let index = 0;
    for (const h of list) {
      if (!h || typeof h.id !== 'string' || used.has(h.id)) continue;
      used.add(h.id);
      let li = existing.get(h.id);
      if (!li || li._local !== (h.local === true)) {
        if (li) {
          li.remove();
          existing.delete(h.id);
        }
        li = makeHolidayItem(h);
      }
      const ignored = h.ignored === true;
      setChecked(li._ignore, ignored);
      li.classList.toggle('ignored', ignored);
      const at = ui.holidayList.children[index];
      if (at !== li) ui.holidayList.insertBefore(li, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [id, li] of existing) {
      if (used.has(id)) continue;
      if (li.contains(document.activeElement)) lostFocus = true;
      li.remove();
    }
    if (lostFocus) ui.holidayDate.focus();
    ui.holidaysEmpty.hidden = ui.holidayList.children.length > 0;
    const label = text(s.syncLabel);
    ui.syncLabel.textContent = label;
    ui.syncLabel.classList.toggle('sync-failed', label.indexOf('לא ניתן') === 0);
  }

  function makeHolidayItem(h) {
    const summary = text(h.summary);
    const span = text(h.span);
    const li = make('li', 'holiday');
    li.dataset.id = h.id;
    li._local = h.local === true;
    li.classList.toggle('local', li._local);

    const main = make('div', 'holiday-main');
    const name = make('span', 'holiday-summary', summary);
    main.append(name);
    if (li._local) main.append(make('span', 'tag', 'מקומי'));
    const when = make('span', 'holiday-span', span);
    when.dir = 'ltr';
    main.append(when);

    const actions = make('div', 'holiday-actions');
    const label = make('label', 'holiday-ignore');
    const ignore = make('input', 'ignore-switch');
    ignore.type = 'checkbox';
    ignore.setAttribute('role', 'switch');
    ignore.setAttribute('aria-label', 'התעלמות מ' + summary + ' ' + span);
    ignore.addEventListener('change', () => {
      act({ op: 'ignore_holiday', id: h.id, ignored: ignore.checked }, ui.holidaysError);
    });
    label.append(ignore, make('span', '', 'התעלמות'));
    actions.append(label);
    if (li._local) {
      const remove = make('button', 'btn btn-small btn-quiet', 'הסרה');
      remove.type = 'button';
      remove.setAttribute('aria-label', 'הסרה: ' + summary + ' ' + span);
      remove.addEventListener('click', () => {
        act({ op: 'remove_holiday', date: text(h.date) }, ui.holidaysError);
      });
      actions.append(remove);
    }
    li._ignore = ignore;
    li.append(main, actions);
    return li;
  }

  ui.holidayForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await act({ op: 'add_holiday', date: ui.holidayDate.value }, ui.holidaysError);
    if (reply && reply.ok === true) ui.holidayDate.value = '';
  });

  ui.sync.addEventListener('click', () => act({ op: 'sync' }, ui.holidaysError));

  // ---- agreement ----

  ui.eulaAccept.addEventListener('click', async () => {
    ui.eulaAccept.disabled = true;
    try {
      await act({ op: 'accept_eula' }, ui.eulaError);
    } finally {
      ui.eulaAccept.disabled = false;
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

  poll();
})();
