// The link to the program with a fake fetch and fake timers: what the poll renders, when it asks
// again, going offline and back, and how an action's outcome is told.
import { test } from 'node:test';
import './hebrew.mjs';
import assert from 'node:assert/strict';
import { createApi, POLL_MS, OFFLINE_POLL_MS, REQUEST_TIMEOUT_MS, PICK_FILE_TIMEOUT_MS } from '../../web/api.js';
// Today's Hebrew words, byte for byte.
const NO_CONNECTION = 'לא ניתן להתחבר לתוכנה. נסו שוב בעוד רגע.';

const STATE = { days: [], status: { time: '08:00' }, n: 1 };

// Answers are queued per request: a value is the JSON of a 200 answer, answer(status, json) one
// with that status (json undefined: a body that is no JSON), an Error a failed request, and a
// function is called first and its result used.
const ANSWER = Symbol('answer');
const answer = (status, json) => ({ [ANSWER]: true, status, json });

function harness({ visible = true } = {}) {
  const timers = [];
  const requests = [];
  const answers = [];
  const log = [];
  let shown = visible;
  let last = null;
  const env = {
    fetch: async (path, init) => {
      requests.push({ path, init });
      let a = answers.shift();
      if (typeof a === 'function') a = await a();
      if (a instanceof Error) throw a;
      if (a === undefined) throw new Error('no answer queued for ' + path);
      const { status, json } = a && a[ANSWER] ? a : { status: 200, json: a };
      return { status, json: async () => (json === undefined ? Promise.reject(new Error('no body')) : json) };
    },
    setTimeout: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => {
      if (t) t.cleared = true;
    },
    AbortController,
    visible: () => shown,
  };
  const page = {
    render: (s) => {
      last = s;
      log.push(['render', s]);
    },
    lastState: () => last,
    onlineChanged: (v) => log.push(['online', v]),
    showError: (spot, text, sticky) => log.push(['error', spot, text, !!sticky]),
    showSaved: (spot, changed) => log.push(['saved', spot, changed]),
    showNotice: (text, undoable, op) => log.push(['notice', text, undoable, op]),
    clearErrors: (keep) => log.push(['clear', keep]),
  };
  const api = createApi(env, page);
  const pollTimers = () => timers.filter((t) => !t.cleared && (t.ms === POLL_MS || t.ms === OFFLINE_POLL_MS));
  return {
    api, requests, answers, log, timers, pollTimers,
    setVisible: (v) => { shown = v; },
    setLast: (s) => { last = s; },
    kinds: () => log.map((e) => e[0]),
  };
}

test('a poll renders the state, says online once, and asks again a second later', async () => {
  const h = harness();
  h.answers.push(STATE, STATE);
  await h.api.poll();
  await h.api.poll();
  assert.deepEqual(h.log, [['online', true], ['render', STATE], ['render', STATE]]);
  assert.equal(h.requests[0].path, '/api/state');
  assert.equal(h.requests[0].init.method, 'GET');
  assert.equal(h.requests[0].init.cache, 'no-store');
  assert.deepEqual(h.pollTimers().map((t) => t.ms), [POLL_MS]);
  // Each request carried its own time limit, cleared when it was answered.
  const limits = h.timers.filter((t) => t.ms === REQUEST_TIMEOUT_MS);
  assert.equal(limits.length, 2);
  assert.ok(limits.every((t) => t.cleared));
});

test('an answer that is not a state, a failed request or an error status is offline, asked after longer', async () => {
  for (const bad of [new Error('refused'), answer(500, STATE), { days: 'x', status: {} },
    { days: [] }, answer(200, undefined)]) {
    const h = harness();
    h.answers.push(bad);
    await h.api.poll();
    assert.deepEqual(h.log, [['online', false]], String(bad && bad.message) + JSON.stringify(bad));
    assert.equal(h.api.online, false);
    assert.deepEqual(h.pollTimers().map((t) => t.ms), [OFFLINE_POLL_MS]);
  }
});

test('back online after a failure re-renders once and polls at the normal pace', async () => {
  const h = harness();
  h.answers.push(new Error('down'), new Error('down'), STATE);
  await h.api.poll();
  await h.api.poll();
  await h.api.poll();
  assert.deepEqual(h.log, [['online', false], ['online', true], ['render', STATE]]);
  assert.deepEqual(h.pollTimers().map((t) => t.ms), [POLL_MS]);
});

test('a hidden page stops asking, and asks at once when shown again', async () => {
  const h = harness({ visible: false });
  h.answers.push(STATE);
  await h.api.poll();
  assert.equal(h.pollTimers().length, 0);
  h.setVisible(true);
  h.answers.push(STATE);
  h.api.visibilityChanged();
  await new Promise((r) => setImmediate(r));
  assert.equal(h.requests.length, 2);
  assert.equal(h.pollTimers().length, 1);
  h.setVisible(false);
  h.api.visibilityChanged();
  assert.equal(h.pollTimers().length, 0);
});

test('a poll answered while an action is under way is dropped, so no control jumps back', async () => {
  const h = harness();
  const before = { ...STATE, n: 'before the action' };
  const after = { ...STATE, n: 'after the action' };
  let releasePoll;
  let releaseAction;
  h.answers.push(() => new Promise((r) => { releasePoll = () => r(before); }));
  h.answers.push(() => new Promise((r) => { releaseAction = () => r({ ok: true, state: after }); }));
  h.setLast(STATE);
  h.api.setOnline(true);
  const polled = h.api.poll();
  await new Promise((r) => setImmediate(r));
  const acted = h.api.act({ op: 'set_paused', value: true }, 'spot');
  await new Promise((r) => setImmediate(r));
  releasePoll();
  await polled;
  releaseAction();
  await acted;
  const renders = h.log.filter((e) => e[0] === 'render').map((e) => e[1].n);
  assert.deepEqual(renders, ['after the action']);
});

test('an action while offline is not sent and says there is no connection', async () => {
  const h = harness();
  h.answers.push(new Error('down'));
  await h.api.poll();
  const reply = await h.api.act({ op: 'ring' }, 'quick');
  assert.equal(reply, null);
  assert.equal(h.requests.length, 1);
  assert.deepEqual(h.log.at(-1), ['error', 'quick', NO_CONNECTION, false]);
});

test('an action\'s outcome is told where it was made, with the way back for undoable edits', async () => {
  const rows = [
    // body, options, reply, what is told after the render
    [{ op: 'set_volume' }, {}, { ok: true, state: STATE }, [['clear', undefined], ['saved', 'spot', '']]],
    [{ op: 'set_duration' }, {}, { ok: true, notice: 'עוגל ל-10', state: STATE },
      [['clear', undefined], ['saved', 'spot', 'עוגל ל-10']]],
    [{ op: 'remove_time' }, {}, { ok: true, notice: 'הצלצול נמחק', state: STATE },
      [['clear', undefined], ['notice', 'הצלצול נמחק', true, 'remove_time'], ['saved', 'spot', '']]],
    [{ op: 'undo' }, { keepErrors: null }, { ok: true, notice: 'בוטל', state: STATE },
      [['clear', null], ['notice', 'בוטל', false, 'undo'], ['saved', 'spot', '']]],
    ['{"raw":1}', { path: '/api/import', raw: true, op: 'import' }, { ok: true, notice: 'שוחזר', state: STATE },
      [['clear', undefined], ['notice', 'שוחזר', true, 'import'], ['saved', 'spot', '']]],
    [{ op: 'add_time' }, { sticky: true }, { ok: false, error: 'כבר קיים', state: STATE },
      [['error', 'spot', 'כבר קיים', true]]],
  ];
  for (const [body, options, reply, told] of rows) {
    const h = harness();
    h.answers.push(reply);
    const got = await h.api.act(body, 'spot', options);
    assert.equal(got, reply);
    assert.deepEqual(h.log, [['online', true], ['render', STATE], ...told], JSON.stringify(body));
    const sent = h.requests[0];
    assert.equal(sent.path, options.path || '/api/action');
    assert.equal(sent.init.method, 'POST');
    assert.equal(sent.init.body, options.raw ? body : JSON.stringify(body));
    assert.equal(sent.init.headers['Content-Type'], 'application/json; charset=utf-8');
  }
});

test('a refusal without a state puts the controls back and asks for the state at once', async () => {
  const h = harness();
  h.setLast(STATE);
  h.answers.push(answer(500, undefined), STATE);
  const got = await h.api.act({ op: 'import' }, 'spot', { failText: 'לא התקבל' });
  assert.deepEqual(got, { ok: false, status: 500 });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(h.log, [['online', true], ['error', 'spot', 'לא התקבל (קוד 500).', false],
    ['render', STATE], ['render', STATE]]);
  assert.equal(h.requests[1].path, '/api/state');

  const plain = harness();
  plain.answers.push(answer(400, { ok: false }), STATE);
  await plain.api.act({ op: 'x' }, 'spot');
  assert.deepEqual(plain.log[1], ['error', 'spot', 'הפעולה נכשלה (קוד 400).', false]);
});

test('an action whose request fails goes offline and puts the controls back', async () => {
  const h = harness();
  h.setLast(STATE);
  h.answers.push(new Error('reset'));
  assert.equal(await h.api.act({ op: 'ring' }, 'quick'), null);
  assert.deepEqual(h.log, [['render', STATE], ['online', false], ['error', 'quick', NO_CONNECTION, false]]);
});

test('a long action, like the file dialog, has its own time limit and lets polls through', async () => {
  const h = harness();
  let release;
  h.answers.push(() => new Promise((r) => { release = () => r({ ok: true, state: STATE }); }));
  h.api.setOnline(true);
  const acted = h.api.act({ op: 'pick_file' }, 'spot', { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
  await new Promise((r) => setImmediate(r));
  assert.ok(h.timers.some((t) => t.ms === PICK_FILE_TIMEOUT_MS && !t.cleared));
  // The epoch moved when the action started, so only a poll begun after it renders.
  const later = { ...STATE, n: 'polled while the dialog is open' };
  h.answers.push(later);
  await h.api.poll();
  assert.deepEqual(h.log.filter((e) => e[0] === 'render').map((e) => e[1].n), ['polled while the dialog is open']);
  release();
  await acted;
});

test('a request past its time limit is aborted', async () => {
  const h = harness();
  h.answers.push(() => new Promise((resolve, reject) => {
    h.requests[0].init.signal.addEventListener('abort', () => reject(new Error('aborted')));
  }));
  const polled = h.api.poll();
  await new Promise((r) => setImmediate(r));
  const limit = h.timers.find((t) => t.ms === REQUEST_TIMEOUT_MS);
  limit.fn();
  await polled;
  assert.deepEqual(h.log, [['online', false]]);
});
