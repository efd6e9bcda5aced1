// Runs the program for the browser tests: each test gets a data folder of its own, a fake browser
// for the program to start, and a loopback proxy that stands between the program and the network.
// run.sh puts all of it in a network namespace of its own; the harness refuses to run outside one.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const FAKETIME_LIB = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';

const ROOT = path.resolve(__dirname, '..', '..');
const SCREENSHOTS = path.join(ROOT, 'build', 'screenshots');
const GUARD_PORT = 47351;
const FIRST_PORT = 47352;
const LAST_PORT = 47363;

// ---- waiting for conditions ----

// Polls fn until it returns a truthy value; fails with what was last seen.
async function until(fn, what, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error('timed out waiting for ' + what + '; last seen: ' +
        (last instanceof Error ? last.message : JSON.stringify(last)));
    }
    await new Promise((r) => setTimeout(r, 40));
  }
}

function get(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: 2000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timeout')));
  });
}

// ---- the proxy the program's feed requests go to ----

// Refuses every tunnel at once, or holds them until released, so a test decides when a
// synchronisation ends and nothing leaves the machine.
class FeedProxy {
  constructor() {
    this.holding = false;
    this.held = [];
    this.requests = [];
    this.sockets = new Set();
    this.server = net.createServer((socket) => this._accept(socket));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = 'http://127.0.0.1:' + this.server.address().port;
  }

  _accept(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    let head = '';
    socket.on('data', (chunk) => {
      if (head.includes('\r\n\r\n')) return;
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      this.requests.push(head.split('\r\n')[0]);
      if (this.holding) this.held.push(socket);
      else FeedProxy._refuse(socket);
    });
  }

  static _refuse(socket) {
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  }

  hold() {
    this.holding = true;
  }

  release() {
    this.holding = false;
    for (const s of this.held.splice(0)) FeedProxy._refuse(s);
  }

  async close() {
    this.release();
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// ---- one run: folders shared by every program start ----

class Run {
  constructor() {
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'veltano-e2e-'));
    this.fakeBin = path.join(this.tmp, 'fake-bin');
    fs.mkdirSync(this.fakeBin);
    // The program opens its control window in the first browser it finds; these stand in for
    // all of them and leave when the program is gone.
    for (const name of ['microsoft-edge', 'google-chrome', 'chromium', 'chromium-browser']) {
      const file = path.join(this.fakeBin, name);
      fs.writeFileSync(file, '#!/bin/sh\nparent=$PPID\n' +
        'while kill -0 "$parent" 2>/dev/null; do sleep 0.5; done\n');
      fs.chmodSync(file, 0o755);
    }
    // The program's file dialog: answers with the path a test put in dialog-answer, or is
    // cancelled when there is none.
    this.dialogAnswer = path.join(this.tmp, 'dialog-answer');
    const zenity = path.join(this.fakeBin, 'zenity');
    fs.writeFileSync(zenity, '#!/bin/sh\n[ -f "' + this.dialogAnswer + '" ] || exit 1\n' +
      'cat "' + this.dialogAnswer + '"\n');
    fs.chmodSync(zenity, 0o755);
    this.count = 0;
    // Every program this run started and that may still run: a test that timed out leaves its
    // body behind, so the next start (and the run's end) ends whatever is left.
    this.live = new Set();
    this.proxy = new FeedProxy();
    this._copyProgram();
  }

  // A private copy of the build with the page files beside it: the program writes its icon files
  // into its own folder, and this way serves the page files of the working tree.
  _copyProgram() {
    const bin = process.env.VELTANO_BIN || path.join(ROOT, 'build', 'linux', 'Veltano');
    assert.ok(fs.existsSync(bin), 'no program at ' + bin + ' (build the linux preset first)');
    this.programDir = path.join(this.tmp, 'program');
    fs.mkdirSync(this.programDir);
    this.binary = path.join(this.programDir, 'Veltano');
    fs.copyFileSync(bin, this.binary);
    fs.chmodSync(this.binary, 0o755);
    fs.cpSync(path.join(ROOT, 'web'), path.join(this.programDir, 'web'), { recursive: true });
    fs.cpSync(path.join(ROOT, 'assets'), path.join(this.programDir, 'assets'), { recursive: true });
  }

  async start() {
    assertOwnNetwork();
    await this.proxy.start();
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    this.browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  }

  // What the next file dialogs answer: a path, or null for a cancelled dialog.
  answerDialogs(file) {
    if (file === null) fs.rmSync(this.dialogAnswer, { force: true });
    else fs.writeFileSync(this.dialogAnswer, file + '\n');
  }

  program(seed) {
    this.count++;
    return new Program(this, path.join(this.tmp, 'data-' + this.count), seed || {});
  }

  // Ends every program still running and waits until their fixed ports are free again.
  async stopAll() {
    await Promise.all([...this.live].map((p) => p.stop()));
    await until(() => !fixedPortsInUse(), 'the fixed ports of the earlier programs to be free', 10000);
  }

  async close() {
    await this.stopAll();
    if (this.browser) await this.browser.close();
    await this.proxy.close();
    if (!process.env.E2E_KEEP) fs.rmSync(this.tmp, { recursive: true, force: true });
  }
}

// ---- one program with its data folder ----

class Program {
  constructor(run, dataRoot, seed) {
    this.run = run;
    this.dataRoot = dataRoot;
    this.dataDir = path.join(dataRoot, 'Veltano');
    this.configPath = path.join(this.dataDir, 'config.json');
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.mkdirSync(path.join(dataRoot, 'home'), { recursive: true });
    if (seed.config) fs.writeFileSync(this.configPath, JSON.stringify(seed.config, null, 2));
    if (seed.ringLog) {
      fs.writeFileSync(path.join(this.dataDir, 'ring_log.jsonl'),
        seed.ringLog.map((e) => JSON.stringify(e) + '\n').join(''));
    }
    // A clock for the program alone ("2026-12-21 10:00:05"): it starts there and runs on.
    this.clock = seed.clock || null;
    if (seed.cache) {
      fs.writeFileSync(path.join(this.dataDir, 'holidays_cache.json'),
        JSON.stringify(withThisYearsFeed(seed.cache), null, 2));
    }
    this.child = null;
  }

  readConfig() {
    return JSON.parse(fs.readFileSync(this.configPath, 'utf8'));
  }

  _env() {
    const proxy = this.run.proxy.url;
    const env = Object.assign({}, process.env, {
      APPDATA: this.dataRoot,
      HOME: path.join(this.dataRoot, 'home'),
      XDG_CONFIG_HOME: path.join(this.dataRoot, 'home', '.config'),
      PATH: this.run.fakeBin + path.delimiter + process.env.PATH,
      SDL_AUDIODRIVER: 'dummy',
      https_proxy: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, HTTP_PROXY: proxy,
      all_proxy: proxy, ALL_PROXY: proxy,
    });
    delete env.no_proxy;
    delete env.NO_PROXY;
    if (this.clock) {
      assert.ok(fs.existsSync(FAKETIME_LIB), 'libfaketime is missing (scripts/setup test installs faketime)');
      env.LD_PRELOAD = FAKETIME_LIB;
      env.FAKETIME = '@' + this.clock;
      // Timers and the event loop keep the machine's own steady clock.
      env.FAKETIME_DONT_FAKE_MONOTONIC = '1';
    }
    return env;
  }

  async start() {
    assert.equal(this.child, null, 'program already running');
    // A build that never serves would make every test wait out the same time.
    if (this.run.startFailure) throw this.run.startFailure;
    try {
      return await this._start();
    } catch (e) {
      await this.stop();
      if (!/before serving/.test(e.message)) this.run.startFailure = e;
      throw e;
    }
  }

  async _start() {
    await this.run.stopAll();
    const child = spawn(this.run.binary, [], {
      env: this._env(), cwd: this.dataRoot, stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    this.run.live.add(this);
    this.output = '';
    child.stdout.on('data', (c) => { this.output += c; });
    child.stderr.on('data', (c) => { this.output += c; });
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
      this.exitCode = code;
      this.exitSignal = signal;
      resolve();
    }));
    child.on('exit', () => {
      if (this.child === child) this.child = null;
      this.run.live.delete(this);
    });
    const port = await until(() => {
      if (this.child !== child) {
        throw new Error('program ended with ' + this.exitCode + ' before serving (did an earlier ' +
          'program of this run keep 127.0.0.1:47351?): ' + this.output);
      }
      return listeningPort(child.pid);
    }, 'the program to listen', 15000);
    await until(async () => (await get('http://127.0.0.1:' + port + '/api/state')).status === 200,
      'GET /api/state to answer', 10000);
    if (this.port !== undefined && this.port !== port) {
      throw new Error('program came back on port ' + port + ' instead of ' + this.port);
    }
    this.port = port;
    this.url = 'http://127.0.0.1:' + port + '/';
    return this;
  }

  async stop() {
    const child = this.child;
    if (!child) return;
    child.kill('SIGTERM');
    const done = await Promise.race([this.exited.then(() => true),
      new Promise((r) => setTimeout(() => r(false), 5000))]);
    if (!done) {
      child.kill('SIGKILL');
      await this.exited;
    }
    this.child = null;
  }
}

// Whether anything still listens on the guard port or the control server's twelve.
function fixedPortsInUse() {
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch (e) {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10 || f[3] !== '0A') continue;
      const port = parseInt(f[1].split(':').pop(), 16);
      if (port >= GUARD_PORT && port <= LAST_PORT) return true;
    }
  }
  return false;
}

// The listening socket of the given process within the control server's twelve ports.
function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync('/proc/' + pid + '/fd')) {
    try {
      const m = /^socket:\[([0-9]+)\]$/.exec(fs.readlinkSync('/proc/' + pid + '/fd/' + fd));
      if (m) inodes.add(m[1]);
    } catch (e) {
      // The descriptor closed while we looked.
    }
  }
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10 || f[3] !== '0A' || !inodes.has(f[9])) continue;
    const port = parseInt(f[1].split(':')[1], 16);
    if (port >= FIRST_PORT && port <= LAST_PORT) return port;
  }
  return null;
}

// The fixed ports are only ours inside a namespace nobody else shares: run.sh records the
// machine's network namespace before leaving it.
function assertOwnNetwork() {
  const host = process.env.VELTANO_E2E_HOST_NETNS;
  assert.ok(host, 'run the browser tests through tests/e2e/run.sh, which gives them a network ' +
    'namespace of their own');
  assert.notEqual(fs.readlinkSync('/proc/self/ns/net'), host,
    'the browser tests are on the machine\'s own network');
}

// ---- pages ----

// A fresh browser context on the program's page, with every page error and every request
// that leaves the program's own address recorded.
async function openPage(run, program, opts) {
  const o = Object.assign({ width: 1240, height: 860 }, opts);
  const context = await run.browser.newContext({
    viewport: { width: o.width, height: o.height },
    locale: o.locale || 'he-IL',
  });
  const page = await context.newPage();
  page.errors = [];
  page.foreign = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('request', (r) => {
    if (!r.url().startsWith('http://127.0.0.1:' + program.port + '/')) page.foreign.push(r.url());
  });
  await page.goto(program.url);
  return page;
}

async function closePage(page) {
  const errors = page.errors;
  const foreign = page.foreign;
  await page.context().close();
  assert.deepEqual(errors, [], 'the page raised errors');
  assert.deepEqual(foreign, [], 'the page asked for something outside the program');
}

// ---- seeds ----

// The program computes the Israeli holidays for a year whose online holidays the cache lacks; a
// test run on one of them would find today a day off. A past online range of this year (not
// listed, not today) keeps the tests the same on every date. On 1 January none is needed: no
// day off of the Hebrew calendar falls then.
function withThisYearsFeed(cache) {
  const yesterday = localDate(-1);
  if (yesterday.slice(0, 4) !== localDate(0).slice(0, 4)) return cache;
  const ranges = Array.isArray(cache.ranges) ? cache.ranges : [];
  return Object.assign({}, cache, {
    ranges: [{ start: yesterday, end: yesterday, summary: 'יום קודם', source: 'hebcal' }].concat(ranges),
  });
}

function localDate(offsetDays) {
  const now = new Date();
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + (offsetDays || 0));
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' +
    String(d.getDate()).padStart(2, '0');
}

function dotted(dateText) {
  const [y, m, d] = dateText.split('-');
  return d + '.' + m + '.' + y;
}

// A sound file that exists, so the program has something to ring and reports the next bell.
function writeSilentWav(file) {
  const samples = 800;
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(samples * 2, 40);
  fs.writeFileSync(file, b);
  return file;
}

module.exports = {
  Run, SCREENSHOTS, until, openPage, closePage, localDate, dotted, writeSilentWav,
};
