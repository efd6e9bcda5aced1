// Talking to the program: requests with a time limit, the poll of its state about once a second,
// the actions the user sends, and whether it answers at all. It knows no element: the page hands
// it what to do with a state, a change of online, and the outcome of an action.
import { t } from './lib/texts.js';

export const POLL_MS = 1000;
export const OFFLINE_POLL_MS = 1500;
export const REQUEST_TIMEOUT_MS = 6000;
// The program keeps a file dialog open for up to three minutes before it answers.
export const PICK_FILE_TIMEOUT_MS = 200000;

// Edits the program can take back; their notice comes with the way back.
export const UNDOABLE = new Set(['copy_day', 'copy_all', 'remove_time', 'remove_profile', 'add_times', 'import',
  'set_school_calendar', 'move_holiday', 'add_estimated_vacations', 'set_feast_span', 'set_easter', 'set_week_days']);

export function isState(s) {
  return !!s && typeof s === 'object' && Array.isArray(s.days) && !!s.status &&
    typeof s.status === 'object';
}

// `env`: fetch, setTimeout, clearTimeout, AbortController, and visible() for whether the page
// is shown. `page`: render(state), lastState(), onlineChanged(online), and the outcome's words:
// showError(spot, text, sticky), showSaved(spot, changed), showNotice(text, undoable, op),
// clearErrors(keep).
export function createApi(env, page) {
  let online = null;
  let pollTimer = null;
  let polling = false;
  // A poll answered while an action is under way may describe the world before that action;
  // such answers are dropped so a control never jumps back to its old position.
  let pendingActions = 0;
  let actionEpoch = 0;

  function rerender() {
    const s = page.lastState();
    if (s) page.render(s);
  }

  async function call(method, path, body, timeoutMs, raw) {
    const ctrl = new env.AbortController();
    const timer = env.setTimeout(() => ctrl.abort(), timeoutMs || REQUEST_TIMEOUT_MS);
    try {
      const init = { method, cache: 'no-store', signal: ctrl.signal };
      if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/json; charset=utf-8' };
        init.body = raw ? body : JSON.stringify(body);
      }
      const res = await env.fetch(path, init);
      let json = null;
      try {
        json = await res.json();
      } catch (e) {
        json = null;
      }
      return { status: res.status, json };
    } finally {
      env.clearTimeout(timer);
    }
  }

  // While the program cannot be reached the page shows what it last knew and takes no edits.
  function setOnline(value) {
    if (online === value) return;
    online = value;
    page.onlineChanged(value);
  }

  function stopPolling() {
    env.clearTimeout(pollTimer);
    pollTimer = null;
  }

  function schedulePoll() {
    stopPolling();
    if (!env.visible()) return;
    pollTimer = env.setTimeout(poll, online === false ? OFFLINE_POLL_MS : POLL_MS);
  }

  async function poll() {
    stopPolling();
    if (polling) return;
    polling = true;
    const epoch = actionEpoch;
    try {
      const r = await call('GET', '/api/state');
      if (r.status === 200 && isState(r.json)) {
        if (epoch === actionEpoch && pendingActions === 0) {
          setOnline(true);
          page.render(r.json);
        } else if (online !== true) {
          setOnline(true);
          rerender();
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
      page.showError(spot, t('page.no_connection'));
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
      rerender();
      setOnline(false);
      page.showError(spot, t('page.no_connection'));
      return null;
    } finally {
      if (blocking) pendingActions--;
      actionEpoch++;
    }
    setOnline(true);
    const reply = r.json && typeof r.json === 'object' ? r.json : null;
    if (reply && isState(reply.state)) page.render(reply.state);
    const op = options.op || (body && body.op);
    if (reply && reply.ok === true) {
      page.clearErrors(options.keepErrors);
      const notice = typeof reply.notice === 'string' ? reply.notice : '';
      if (notice && (UNDOABLE.has(op) || op === 'undo')) {
        page.showNotice(notice, op !== 'undo', op);
        page.showSaved(spot, '');
      } else {
        page.showSaved(spot, notice);
      }
    } else {
      const text = reply && typeof reply.error === 'string' && reply.error
        ? reply.error
        : t('page.failed_with_code', { what: options.failText || t('page.action_failed'), code: r.status });
      page.showError(spot, text, options.sticky);
      // A reply without a state leaves controls where the user put them; they go back to
      // what the program last said, and the next poll brings the rest.
      if (!reply || !isState(reply.state)) {
        rerender();
        poll();
      }
    }
    return reply || { ok: false, status: r.status };
  }

  // Shown again: ask at once; hidden: stop asking.
  function visibilityChanged() {
    if (env.visible()) {
      if (!polling) poll();
    } else {
      stopPolling();
    }
  }

  return {
    call,
    poll,
    act,
    setOnline,
    visibilityChanged,
    get online() {
      return online;
    },
  };
}
