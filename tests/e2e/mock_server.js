// A stand-in for the program's control server (node, no dependencies): serves the page and answers
// /api/state and /api/action with the same documents, so the page can be worked on without a build.
// Usage: APPDATA=<folder> node mock_server.js   (prints "listening http://127.0.0.1:<port>/")
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const net = require('net');

const ROOT = path.resolve(process.env.MOCK_ROOT || path.join(__dirname, '..', '..'));
const WEB = path.join(ROOT, 'web');
const ASSETS = path.join(ROOT, 'assets');
const DATA = path.join(process.env.APPDATA || path.join(require('os').tmpdir(), 'mock-appdata'),
  'Veltano');
const CONFIG = path.join(DATA, 'config.json');
const CACHE = path.join(DATA, 'holidays_cache.json');
const SYNC_MS = Number(process.env.MOCK_SYNC_MS || 1500);
const FIRST_PORT = 47352;

const DAY_KEYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const DAY_LABELS = {
  sunday: 'ראשון', monday: 'שני', tuesday: 'שלישי', wednesday: 'רביעי', thursday: 'חמישי',
  friday: 'שישי', saturday: 'שבת',
};
const LOCKED_EDIT = 'הלוח נעול. בטלו את הנעילה כדי לערוך שעות.';
const LOCKED_REMOVE = 'הלוח נעול. בטלו את הנעילה כדי למחוק שעות.';

// ---- value conversions ----

function truth(v) {
  if (v === undefined || v === null || v === false || v === 0 || v === '') return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'object') return Object.keys(v).length > 0;
  return true;
}

function wholeNumber(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return Math.trunc(v);
  if (v === true) return 1;
  if (v === false) return 0;
  if (typeof v === 'string' && /^\s*[+-]?[0-9]+\s*$/.test(v)) return parseInt(v, 10);
  throw new Error('not a whole number: ' + JSON.stringify(v === undefined ? null : v));
}

function realNumber(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (v === true) return 1;
  if (v === false) return 0;
  if (typeof v === 'string' && /^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$/.test(v)) {
    return Number(v);
  }
  throw new Error('not a number: ' + JSON.stringify(v === undefined ? null : v));
}

function textOf(v) {
  if (typeof v === 'string') return v;
  if (Number.isInteger(v)) return String(v);
  return JSON.stringify(v === undefined ? null : v);
}

function textOrEmpty(v) {
  return truth(v) ? textOf(v) : '';
}

// ---- settings ----

function normalizeTime(value) {
  const t = (value === undefined || value === null ? '' : String(value)).trim();
  const m = /^([0-9]{1,2}):([0-9]{2})$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return String(h).padStart(2, '0') + ':' + String(min).padStart(2, '0');
}

function normalizeTimes(raw) {
  if (!Array.isArray(raw)) return [];
  const out = [];
  const seen = new Set();
  for (const item of raw) {
    let time = null;
    let enabled = true;
    if (typeof item === 'string') {
      time = normalizeTime(item);
    } else if (item && typeof item === 'object' && !Array.isArray(item)) {
      const t = item.time === undefined ? '' : item.time;
      time = typeof t === 'string' ? normalizeTime(t) : null;
      enabled = 'enabled' in item ? truth(item.enabled) : true;
    } else {
      continue;
    }
    if (!time || seen.has(time)) continue;
    seen.add(time);
    out.push({ time, enabled });
  }
  return out.sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
}

function defaults() {
  const enabled = {};
  const schedule = {};
  for (const k of DAY_KEYS) {
    enabled[k] = k !== 'saturday';
    schedule[k] = [];
  }
  return {
    audio_file: '', duration_seconds: 12, volume: 0.85, autostart: true, paused: false,
    skip_holidays: true, extra_off_days: [], ignored_holidays: [], tray_hint_shown: false,
    eula_accepted: false, schedule_locked: false, enabled_days: enabled, schedule,
  };
}

function mergeDefaults(data) {
  const rec = defaults();
  for (const [k, v] of Object.entries(data)) {
    if (k !== 'schedule' && k !== 'enabled_days') rec[k] = v;
  }
  if (data.enabled_days && typeof data.enabled_days === 'object' && !Array.isArray(data.enabled_days)) {
    for (const k of DAY_KEYS) if (k in data.enabled_days) rec.enabled_days[k] = truth(data.enabled_days[k]);
  }
  if (data.schedule && typeof data.schedule === 'object' && !Array.isArray(data.schedule)) {
    for (const k of DAY_KEYS) rec.schedule[k] = normalizeTimes(data.schedule[k]);
  }
  const dates = [];
  if (Array.isArray(rec.extra_off_days)) {
    for (const e of rec.extra_off_days) {
      const t = textOf(e).trim();
      if (/^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(t) && !dates.includes(t)) dates.push(t);
    }
  }
  rec.extra_off_days = dates;
  const keys = [];
  if (Array.isArray(rec.ignored_holidays)) {
    for (const e of rec.ignored_holidays) {
      const t = textOf(e).trim();
      if (t && !keys.includes(t)) keys.push(t);
    }
  }
  rec.ignored_holidays = keys;
  let d;
  try { d = wholeNumber(rec.duration_seconds); } catch (e) { d = 12; }
  rec.duration_seconds = Math.min(120, Math.max(5, d));
  let v;
  try { v = realNumber(rec.volume); } catch (e) { v = 0.85; }
  rec.volume = Math.min(1, Math.max(0, v));
  rec.audio_file = truth(rec.audio_file) ? textOf(rec.audio_file) : '';
  for (const k of ['autostart', 'paused', 'skip_holidays', 'tray_hint_shown', 'eula_accepted',
    'schedule_locked']) rec[k] = truth(rec[k]);
  return rec;
}

let config;

function loadConfig() {
  try {
    const parsed = JSON.parse(fs.readFileSync(CONFIG, 'utf8'));
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      config = mergeDefaults(parsed);
      return;
    }
  } catch (e) {
    // Missing or unusable: start from the defaults, as the program does.
  }
  config = defaults();
  saveConfig();
}

function saveConfig() {
  fs.mkdirSync(DATA, { recursive: true });
  const tmp = CONFIG.replace(/\.json$/, '.tmp');
  fs.writeFileSync(tmp, JSON.stringify(config, null, 2));
  fs.renameSync(tmp, CONFIG);
}

function update(changes) {
  config = mergeDefaults(Object.assign({}, config, changes));
  saveConfig();
}

// ---- holidays ----

let ranges = [];
let updatedAt = null;
let syncMessage = '';
let syncTimer = null;

function loadCache() {
  try {
    const doc = JSON.parse(fs.readFileSync(CACHE, 'utf8'));
    ranges = (Array.isArray(doc.ranges) ? doc.ranges : [])
      .filter((r) => r && isDate(textOf(r.start)) && isDate(textOf(r.end)))
      .map((r) => ({
        start: textOf(r.start), end: textOf(r.end),
        summary: truth(r.summary) ? textOf(r.summary) : 'חופשה',
        source: truth(r.source) ? textOf(r.source) : 'cache',
      }));
    updatedAt = typeof doc.updated_at === 'string' && doc.updated_at ? doc.updated_at : null;
  } catch (e) {
    ranges = [];
    updatedAt = null;
  }
}

function isDate(t) {
  const m = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(t);
  if (!m) return false;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getFullYear() === Number(m[1]) && d.getMonth() === Number(m[2]) - 1 &&
    d.getDate() === Number(m[3]);
}

function dateText(d) {
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' +
    String(d.getDate()).padStart(2, '0');
}

function dotted(t) {
  const [y, m, d] = t.split('-');
  return d + '.' + m + '.' + y;
}

function updatedLabel() {
  if (!updatedAt) return 'טרם עודכן';
  const m = /^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T([0-9]{2}):([0-9]{2}))?/.exec(updatedAt);
  if (!m) return 'טרם עודכן';
  return m[3] + '.' + m[2] + '.' + m[1] + ' ' + (m[4] || '00') + ':' + (m[5] || '00');
}

function keyOf(r) {
  return r.start + '|' + r.end + '|' + r.summary;
}

function offDay(date, extra, ignored) {
  if (extra.includes(date)) return [true, 'יום חופשה מקומי'];
  for (const r of ranges) {
    if (ignored.includes(keyOf(r))) continue;
    if (r.start <= date && date <= r.end) return [true, r.summary];
  }
  return [false, null];
}

function upcoming(extra, limit) {
  const today = dateText(new Date());
  const local = extra.filter(isDate).map((d) => ({
    start: d, end: d, summary: 'יום חופשה מקומי', source: 'extra',
  }));
  return ranges.concat(local)
    .filter((r) => r.end >= today)
    .map((r, i) => ({ r, i }))
    .sort((a, b) => (a.r.start < b.r.start ? -1 : a.r.start > b.r.start ? 1
      : a.r.end < b.r.end ? -1 : a.r.end > b.r.end ? 1 : a.i - b.i))
    .slice(0, limit)
    .map((x) => x.r);
}

function startSync() {
  syncMessage = 'מעדכן לוח חופשות...';
  clearTimeout(syncTimer);
  syncTimer = setTimeout(() => {
    syncMessage = 'לא ניתן לעדכן מהרשת. מטמון: ' + updatedLabel() +
      '. שרת הבדיקה אינו מתחבר לרשת';
  }, SYNC_MS);
}

// ---- sound ----

let playing = false;
let playTimer = null;

function resolveAudio() {
  const t = config.audio_file.trim();
  if (t && isFile(t)) return t;
  const bell = path.join(ASSETS, 'default_bell.wav');
  if (isFile(bell)) return bell;
  return t;
}

function isFile(p) {
  try {
    return fs.statSync(p).isFile();
  } catch (e) {
    return false;
  }
}

function ring() {
  const file = resolveAudio();
  if (!file || !isFile(file)) return 'לא נמצא קובץ שיר';
  playing = true;
  clearTimeout(playTimer);
  playTimer = setTimeout(() => { playing = false; }, config.duration_seconds * 1000);
  return null;
}

// ---- next bell ----

function formatDelta(target, now) {
  const seconds = Math.trunc((target - now) / 1000);
  if (seconds <= 0) return 'עכשיו';
  if (seconds < 60) return 'בעוד ' + seconds + ' שניות';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return 'בעוד ' + minutes + ' דקות';
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours < 48) return rest ? 'בעוד ' + hours + ' שעות ו-' + rest + ' דקות' : 'בעוד ' + hours + ' שעות';
  return 'בעוד ' + Math.floor(hours / 24) + ' ימים';
}

function statusOf(now) {
  const st = { kicker: 'הצלצול הבא', day: '', time: '--:--', eta: '', warn: false, muted: false };
  if (config.paused) return Object.assign(st, { kicker: 'מצב', time: 'מושהה', eta: 'הצלצולים מושהים', warn: true });
  if (!resolveAudio()) return Object.assign(st, { eta: 'בחרו קובץ שיר', muted: true });
  const extra = config.extra_off_days;
  const ignored = config.ignored_holidays;
  const skip = config.skip_holidays;
  let todayName = null;
  if (skip) {
    const [off, name] = offDay(dateText(now), extra, ignored);
    if (off) todayName = name || 'חופשה';
  }
  for (let i = 0; i < 21; i++) {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i);
    const key = DAY_KEYS[date.getDay()];
    if (!config.enabled_days[key]) continue;
    if (skip && offDay(dateText(date), extra, ignored)[0]) continue;
    for (const e of config.schedule[key]) {
      if (!e.enabled) continue;
      const [h, m] = e.time.split(':').map(Number);
      const when = new Date(date.getFullYear(), date.getMonth(), date.getDate(), h, m, 0);
      if (when <= now) continue;
      const dayText = 'יום ' + DAY_LABELS[key];
      return Object.assign(st, {
        day: todayName ? 'היום חופשה: ' + todayName + '  ·  ' + dayText : dayText,
        time: e.time,
        eta: formatDelta(when, now),
      });
    }
  }
  if (todayName) return Object.assign(st, { kicker: 'היום חופשה', time: todayName, eta: 'אין צלצולים היום', warn: true });
  return Object.assign(st, { eta: 'אין צלצולים בלוח השבועי', muted: true });
}

function buildState() {
  const now = new Date();
  const audio = config.audio_file;
  const parts = audio.split(/[\\/]+/).filter(Boolean);
  return {
    audioName: audio ? parts[parts.length - 1] || audio : 'צלצול מובנה (ברירת מחדל)',
    volume: Math.round(config.volume * 100),
    duration: config.duration_seconds,
    paused: config.paused,
    autostart: config.autostart,
    locked: config.schedule_locked,
    skipHolidays: config.skip_holidays,
    playing,
    status: statusOf(now),
    days: DAY_KEYS.map((k) => ({
      key: k, label: DAY_LABELS[k], enabled: config.enabled_days[k] === true,
      times: config.schedule[k].map((e) => ({ time: e.time, enabled: e.enabled })),
    })),
    holidays: upcoming(config.extra_off_days, 500).map((r) => ({
      id: keyOf(r),
      summary: r.summary,
      span: r.start === r.end ? dotted(r.start) : dotted(r.start) + ' – ' + dotted(r.end),
      local: r.source === 'extra',
      date: r.start,
      ignored: config.ignored_holidays.includes(keyOf(r)),
    })),
    syncLabel: syncMessage || 'עודכן לאחרונה ב-' + updatedLabel(),
    version: '1.1.0',
    eulaAccepted: config.eula_accepted,
  };
}

// ---- actions ----

function isDay(d) {
  return DAY_KEYS.includes(d);
}

function handleAction(req) {
  const op = textOrEmpty(req.op).trim();
  const locked = config.schedule_locked;
  let error = null;
  switch (op) {
    case 'ring':
      error = ring();
      break;
    case 'toggle_test':
      if (playing) {
        playing = false;
        clearTimeout(playTimer);
      } else {
        error = ring();
      }
      break;
    case 'pick_file':
      if (process.env.MOCK_PICK_FILE) update({ audio_file: process.env.MOCK_PICK_FILE });
      break;
    case 'set_volume': {
      const n = truth(req.value) ? wholeNumber(req.value) : 0;
      update({ volume: Math.min(100, Math.max(0, n)) / 100 });
      break;
    }
    case 'set_duration': {
      const n = truth(req.value) ? wholeNumber(req.value) : 12;
      update({ duration_seconds: Math.min(120, Math.max(5, n)) });
      break;
    }
    case 'set_paused': update({ paused: truth(req.value) }); break;
    case 'set_autostart': update({ autostart: truth(req.value) }); break;
    case 'set_lock': update({ schedule_locked: truth(req.value) }); break;
    case 'set_skip': update({ skip_holidays: truth(req.value) }); break;
    case 'toggle_day': {
      const day = textOf(req.day);
      if (isDay(day)) {
        config.enabled_days[day] = truth(req.enabled);
        saveConfig();
      }
      break;
    }
    case 'add_time': {
      const day = textOf(req.day);
      const t = normalizeTime(textOrEmpty(req.time));
      if (locked) error = LOCKED_EDIT;
      else if (!isDay(day)) break;
      else if (!t || config.schedule[day].some((e) => e.time === t)) {
        error = 'השעה כבר קיימת או שהפורמט אינו תקין';
      } else {
        config.schedule[day] = normalizeTimes(config.schedule[day].concat([{ time: t, enabled: true }]));
        saveConfig();
      }
      break;
    }
    case 'remove_time': {
      const day = textOf(req.day);
      const t = textOrEmpty(req.time);
      if (locked) error = LOCKED_REMOVE;
      else if (isDay(day)) {
        config.schedule[day] = config.schedule[day].filter((e) => e.time !== t);
        saveConfig();
      }
      break;
    }
    case 'toggle_time': {
      const day = textOf(req.day);
      const t = textOrEmpty(req.time);
      if (isDay(day)) {
        const e = config.schedule[day].find((x) => x.time === t);
        if (e) e.enabled = truth(req.enabled);
        saveConfig();
      }
      break;
    }
    case 'copy_day': {
      const source = textOf(req.source);
      const dest = textOf(req.dest);
      if (locked) error = LOCKED_EDIT;
      else if (isDay(source) && isDay(dest) && source !== dest) {
        config.schedule[dest] = config.schedule[source].map((e) => Object.assign({}, e));
        config.enabled_days[dest] = config.enabled_days[source];
        saveConfig();
      }
      break;
    }
    case 'copy_all': {
      const source = textOrEmpty(req.source);
      if (locked) error = LOCKED_EDIT;
      else if (isDay(source)) {
        for (const k of DAY_KEYS) {
          if (k !== source) config.schedule[k] = config.schedule[source].map((e) => Object.assign({}, e));
        }
        saveConfig();
      }
      break;
    }
    case 'add_holiday': {
      const d = textOrEmpty(req.date).trim();
      if (!/^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(d) || config.extra_off_days.includes(d)) {
        error = 'יש לבחור תאריך תקין';
      } else {
        config.extra_off_days = config.extra_off_days.concat([d]).sort();
        saveConfig();
      }
      break;
    }
    case 'remove_holiday': {
      const d = textOrEmpty(req.date);
      config.extra_off_days = config.extra_off_days.filter((x) => x !== d);
      saveConfig();
      break;
    }
    case 'ignore_holiday': {
      const id = textOrEmpty(req.id).trim();
      if (!id) break;
      const list = config.ignored_holidays.filter((x) => x !== id);
      if (truth(req.ignored)) list.push(id);
      config.ignored_holidays = truth(req.ignored) && config.ignored_holidays.includes(id)
        ? config.ignored_holidays : list;
      saveConfig();
      break;
    }
    case 'sync': startSync(); break;
    case 'accept_eula': update({ eula_accepted: true }); break;
    default:
      error = 'פעולה לא מוכרת';
  }
  return { ok: error === null, error, state: buildState() };
}

// ---- HTTP ----

const MIME = {
  '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png',
  '.ico': 'image/x-icon', '.wav': 'audio/x-wav', '.svg': 'image/svg+xml',
};

function send(res, status, headers, body) {
  res.writeHead(status, Object.assign({ 'Content-Length': Buffer.byteLength(body) }, headers));
  res.end(body);
}

function sendJson(res, status, obj) {
  send(res, status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' },
    JSON.stringify(obj));
}

function sendError(res, status) {
  send(res, status, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' },
    '<!DOCTYPE html><title>' + status + '</title><p>' + status + '</p>');
}

const NO_CACHE = { 'Cache-Control': 'no-store, no-cache, must-revalidate', Pragma: 'no-cache' };

function serveFile(res, file) {
  let real;
  try {
    real = fs.realpathSync(file);
    if (!fs.statSync(real).isFile()) return sendError(res, 404);
  } catch (e) {
    return sendError(res, 404);
  }
  const inside = [WEB, ASSETS].some((dir) => {
    try {
      const base = fs.realpathSync(dir);
      return real.startsWith(base + path.sep);
    } catch (e) {
      return false;
    }
  });
  if (!inside) return sendError(res, 404);
  const type = MIME[path.extname(real).toLowerCase()] || 'application/octet-stream';
  send(res, 200, Object.assign({ 'Content-Type': type }, NO_CACHE), fs.readFileSync(real));
}

function servePage(res) {
  const seconds = (f) => Math.floor(fs.statSync(path.join(WEB, f)).mtimeMs / 1000);
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8')
    .split('href="/app.css"').join('href="/app.css?v=' + seconds('app.css') + '"')
    .split('src="/app.js"').join('src="/app.js?v=' + seconds('app.js') + '"');
  send(res, 200, Object.assign({ 'Content-Type': 'text/html; charset=utf-8' }, NO_CACHE), html);
}

function allowed(req) {
  const host = req.headers.host;
  if (!host) return false;
  const name = host.replace(/:[0-9]+$/, '');
  return name === '127.0.0.1' || name === 'localhost';
}

function handle(req, res) {
  if (req.method !== 'GET' && req.method !== 'POST') return sendError(res, 501);
  if (!allowed(req)) return sendError(res, 403);
  const rawPath = req.url.split(/[?#]/)[0];
  if (req.method === 'GET') {
    let p;
    try {
      p = decodeURIComponent(rawPath);
    } catch (e) {
      return sendError(res, 404);
    }
    if (p === '/api/state') return sendJson(res, 200, buildState());
    if (p === '/' || p === '/index.html') return servePage(res);
    if (p.startsWith('/assets/')) return serveFile(res, path.join(ASSETS, p.slice('/assets/'.length)));
    const bare = p.replace(/^\/+/, '');
    if (bare === 'app.js' || bare === 'app.css') return serveFile(res, path.join(WEB, bare));
    return sendError(res, 404);
  }
  if (rawPath !== '/api/action') return sendError(res, 404);
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    if (size < 1000000) chunks.push(c.subarray(0, 1000000 - size));
    size += c.length;
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8') || '{}';
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch (e) {
      parsed = null;
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
      return sendJson(res, 400, { ok: false, error: 'בקשה לא תקינה' });
    }
    try {
      sendJson(res, 200, handleAction(parsed));
    } catch (e) {
      sendJson(res, 500, { ok: false, error: String(e.message || e), state: buildState() });
    }
  });
}

function freePort(port, last) {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', () => {
      if (port >= last) reject(new Error('לא נמצא פורט פנוי לממשק'));
      else resolve(freePort(port + 1, last));
    });
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(port)));
  });
}

async function main() {
  loadConfig();
  loadCache();
  const wanted = process.env.MOCK_PORT ? Number(process.env.MOCK_PORT) : null;
  const port = wanted || await freePort(FIRST_PORT, FIRST_PORT + 11);
  const server = http.createServer(handle);
  server.listen(port, '127.0.0.1', () => {
    process.stdout.write('listening http://127.0.0.1:' + port + '/\n');
  });
  // Like the program, the first synchronisation starts shortly after start-up.
  setTimeout(startSync, 400);
  const quit = () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', quit);
  process.on('SIGINT', quit);
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
