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
    audioName: $('audio-name'),
    pickFile: $('pick-file'),
    volume: $('volume'),
    volumeOut: $('volume-out'),
    duration: $('duration'),
    ring: $('ring'),
    test: $('test'),
    testState: $('test-state'),
    soundError: $('sound-error'),
    sync: $('sync'),
    syncLabel: $('sync-label'),
    holidayForm: $('add-holiday-form'),
    holidayDate: $('holiday-date'),
    holidaysError: $('holidays-error'),
    holidayList: $('holiday-list'),
    holidaysEmpty: $('holidays-empty'),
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

  // ---- talking to the program ----

  async function call(method, path, body, timeoutMs) {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), timeoutMs || REQUEST_TIMEOUT_MS);
    try {
      const init = { method, cache: 'no-store', signal: ctrl.signal };
      if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/json; charset=utf-8' };
        init.body = JSON.stringify(body);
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

  // Sends one action; renders the state of its reply and shows its error in errorEl.
  async function act(body, errorEl, opts) {
    const options = opts || {};
    const blocking = !options.longRunning;
    if (blocking) pendingActions++;
    actionEpoch++;
    let r;
    try {
      r = await call('POST', '/api/action', body, options.timeoutMs);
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
        : 'הפעולה נכשלה (קוד ' + r.status + ').';
      showError(errorEl, text);
      // A reply without a state leaves controls where the user put them; the next poll
      // brings them back to what the program holds.
      if (!reply || !isState(reply.state)) poll();
    }
    return reply;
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
    renderSound(s);
    renderHolidays(s);
  }

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function setChecked(input, value) {
    const v = value === true;
    if (input.checked !== v) input.checked = v;
  }

  // Times and dashes read left to right; a holiday's name or "paused" in Hebrew reads right to left.
  function directionOf(t) {
    return /^[0-9:.\-–\s]*$/.test(t) ? 'ltr' : 'rtl';
  }

  function renderStatus(st) {
    ui.kicker.textContent = text(st.kicker);
    ui.day.textContent = text(st.day);
    ui.day.hidden = !st.day;
    const t = text(st.time);
    ui.time.textContent = t;
    ui.time.dir = directionOf(t);
    ui.eta.textContent = text(st.eta);
    ui.status.classList.toggle('warn', st.warn === true);
    ui.status.classList.toggle('muted', st.muted === true);
  }

  function renderWeek(s) {
    const days = s.days.filter((d) => d && typeof d.key === 'string');
    const keys = days.map((d) => d.key + ':' + text(d.label)).join('|');
    if (keys !== dayKeysBuilt) buildWeek(days);
    dayKeysBuilt = keys;
    const locked = s.locked === true;
    setChecked(ui.locked, locked);
    document.body.classList.toggle('is-locked', locked);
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
    for (const c of document.querySelectorAll('.edit-control')) c.disabled = locked;
  }

  function buildWeek(days) {
    ui.days.textContent = '';
    dayColumns = new Map();
    const keepSource = ui.copySource.value;
    const keepDest = ui.copyDest.value;
    ui.copySource.textContent = '';
    ui.copyDest.textContent = '';
    for (const d of days) {
      const label = text(d.label);
      const col = makeDayColumn(d.key, label);
      dayColumns.set(d.key, col);
      ui.days.appendChild(col.root);
      ui.copySource.appendChild(new Option(label, d.key));
      ui.copyDest.appendChild(new Option(label, d.key));
    }
    if (keepSource) ui.copySource.value = keepSource;
    if (keepDest) ui.copyDest.value = keepDest;
    if (!keepDest && days.length > 1) ui.copyDest.value = days[1].key;
  }

  function make(tag, className, textContent) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (textContent !== undefined) e.textContent = textContent;
    return e;
  }

  function makeDayColumn(key, label) {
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
      act({ op: 'toggle_day', day: key, enabled: toggle.checked }, error);
    });
    head.append(title, badge, toggle);

    const list = make('ul', 'times');
    list.setAttribute('aria-label', 'שעות יום ' + label);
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
    input.setAttribute('aria-label', 'שעה חדשה ליום ' + label);
    const add = make('button', 'btn btn-small edit-control', 'הוספה');
    add.type = 'submit';
    add.setAttribute('aria-label', 'הוספה ליום ' + label);
    form.append(input, add);

    const error = make('p', 'error');
    error.id = 'day-' + key + '-error';
    error.setAttribute('role', 'alert');
    input.setAttribute('aria-describedby', error.id);

    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const reply = await act({ op: 'add_time', day: key, time: input.value.trim() }, error);
      if (reply && reply.ok === true) input.value = '';
      if (!input.disabled) input.focus();
    });

    root.append(head, list, empty, form, error);
    return { root, key, label, toggle, badge, list, empty, input, error };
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
      const at = col.list.children[index];
      if (at !== li) col.list.insertBefore(li, at || null);
      index++;
    }
    let lostFocus = false;
    for (const [t, li] of existing) {
      if (used.has(t)) continue;
      if (li.contains(document.activeElement)) lostFocus = true;
      li.remove();
    }
    if (lostFocus) {
      const next = col.list.querySelector('.remove:not(:disabled)');
      (next || col.input).focus();
    }
    col.empty.hidden = col.list.children.length > 0;
  }

  function makeTimeItem(col, time) {
    const li = make('li', 'time-item');
    li.dataset.time = time;
    const label = make('label', 'time-toggle');
    const toggle = make('input', 'time-switch');
    toggle.type = 'checkbox';
    toggle.setAttribute('role', 'switch');
    toggle.setAttribute('aria-label', 'צלצול ב-' + time + ' ביום ' + col.label);
    const shown = make('span', 'time-text', time);
    shown.dir = 'ltr';
    label.append(toggle, shown);
    toggle.addEventListener('change', () => {
      act({ op: 'toggle_time', day: col.key, time, enabled: toggle.checked }, col.error);
    });
    const remove = make('button', 'remove edit-control', '×');
    remove.type = 'button';
    remove.setAttribute('aria-label', 'מחיקת ' + time + ' מיום ' + col.label);
    remove.title = 'מחיקה';
    remove.disabled = state ? state.locked === true : false;
    remove.addEventListener('click', () => {
      act({ op: 'remove_time', day: col.key, time }, col.error);
    });
    li._toggle = toggle;
    li.append(label, remove);
    return li;
  }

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
