// End to end with the host's real client: a headless Chromium loads the test
// extension (tests/browser/extension), finds the host's manifest in its
// user-data directory and starts the Windows host under Wine through
// launch-host.sh; the app simulator plays the desktop application. The
// extension fetches each scenario from this runner over local HTTP and posts
// back what the browser delivered; the runner checks that and the frames the
// simulator logged.
//
//   node chromium_end_to_end.mjs --bin <dir of the .exe files> --prefix <wine prefix> [--chromium <path>]
//
// Exit code 0 when every scenario passed, 1 otherwise; nothing is skipped:
// a browser that does not start or an extension that does not load is a
// failure with its reason. Every wait is bounded.

import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = parseArguments(process.argv.slice(2));
const wine = '/usr/lib/wine/wine64';
const wineRun = path.resolve(here, '../../cmake/wine-run');
const hostExe = path.join(options.bin, 'browser-context-host.exe');
const simulatorExe = path.join(options.bin, 'app-simulator.exe');
const wineEnv = { ...process.env, WINEPREFIX: options.prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

const LIMIT = 524288;
const START_LIMIT_MS = 90000; // the browser starting and the extension calling in
const STEP_LIMIT_MS = 60000; // one scenario, as the extension reports it
const END_LIMIT_MS = 20000; // a host, the simulator or the browser ending
const ERROR_REPLY = '{"error":"Open Velmorantix and enable Browser connection","protocol":{"major":1,"minor":0},"type":"error"}';
const HOST_EXITED = 'Native host has exited.';

function parseArguments(args) {
  const out = { chromium: '/usr/bin/chromium' };
  for (let i = 0; i < args.length; i += 2) out[args[i].replace(/^--/, '')] = args[i + 1];
  if (!out.bin || !out.prefix) {
    console.error('usage: node chromium_end_to_end.mjs --bin <dir> --prefix <wine prefix> [--chromium <path>]');
    process.exit(2);
  }
  out.bin = path.resolve(out.bin);
  out.prefix = path.resolve(out.prefix);
  return out;
}

function fail(reason) {
  throw new Error(reason);
}

// Resolves when check() holds, polled every 50 ms; rejects after limit ms.
async function waitFor(check, limit, what) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) fail(`timed out after ${limit} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The extension id that a manifest key gives: the first 16 bytes of the
// SHA-256 of the key, each hex digit as a letter from a to p.
function extensionId(keyBase64) {
  const hex = createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex').slice(0, 32);
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

function fnv1a(bytes) {
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
  return h.toString(16).padStart(16, '0');
}

// The simulator's log line for a frame it received.
function recvLine(body) {
  const bytes = Buffer.from(body, 'utf8');
  const shown = bytes.length <= 2048 && !/[\r\n]/.test(body) ? body : `fnv1a=${fnv1a(bytes)}`;
  return `recv ${bytes.length} ${shown}`;
}

function frameHex(body) {
  const bytes = Buffer.from(body, 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32LE(bytes.length);
  return Buffer.concat([header, bytes]).toString('hex');
}

// What the extension reports for a message whose JSON text the browser
// received: the same text parsed and written again by JavaScript.
function asExtensionSees(canonical) {
  return JSON.stringify(JSON.parse(canonical), (key, v) => (Object.is(v, -0) ? '-0' : v));
}

// The simulator, started from Linux like the host, so that both use the
// prefix's own APPDATA folder: it publishes its runtime file where the host
// looks for it.
class Simulator {
  constructor(args) {
    this.args = args;
    this.text = '';
    this.exited = null;
    this.child = spawn(wine, [simulatorExe, ...args], { env: wineEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (d) => (this.text += d));
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => (this.text += `stderr: ${d}`));
    this.child.on('exit', (code, signal) => (this.exited = { code, signal }));
    this.child.on('error', (e) => (this.exited = { error: String(e) }));
  }
  lines() {
    return this.text.split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l !== '');
  }
  // Everything after "ready" and the handshake line.
  async ready() {
    await waitFor(() => this.lines().length > 0 || this.exited, END_LIMIT_MS, 'the simulator to get ready');
    if (!this.lines()[0]?.startsWith('ready ')) fail(`the simulator did not get ready: ${this.text}`);
  }
  async ended() {
    await waitFor(() => this.exited, END_LIMIT_MS, `the simulator (${this.args[0]}) to end; its log: ${this.lines().join(' | ')}`);
  }
  stop() {
    if (!this.exited) this.child.kill('SIGKILL');
  }
}

// The launcher's log, read afresh for each look.
class LaunchLog {
  constructor(file) {
    this.file = file;
    fs.writeFileSync(file, '');
  }
  lines() {
    return fs.readFileSync(this.file, 'utf8').split('\n').filter((l) => l !== '');
  }
  // The hosts started since line `from`, and which of them ended.
  launches(from = 0) {
    const lines = this.lines().slice(from);
    const started = lines.filter((l) => l.startsWith('start ')).map((l) => Number(l.split(' ')[1]));
    const ended = new Map(lines.filter((l) => l.startsWith('end ')).map((l) => [Number(l.split(' ')[1]), Number(l.split(' ')[2])]));
    const args = lines.filter((l) => l.startsWith('args'));
    return { started, ended, args };
  }
}

// One request from the extension at a time: the runner answers it with the
// next scenario when it is ready.
class Channel {
  constructor() {
    this.waiting = [];
    this.queue = [];
    this.server = http.createServer((request, response) => {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (d) => (body += d));
      request.on('end', () => {
        const item = { path: request.url, body, answer: (value) => response.end(JSON.stringify(value)) };
        response.setHeader('content-type', 'application/json');
        const waiter = this.waiting.shift();
        if (waiter) waiter(item);
        else this.queue.push(item);
      });
    });
  }
  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }
  next(limit, what, onTimeout) {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting = this.waiting.filter((w) => w !== take);
        reject(new Error(`timed out after ${limit} ms waiting for ${what}${onTimeout ? onTimeout() : ''}`));
      }, limit);
      const take = (item) => {
        clearTimeout(timer);
        resolve(item);
      };
      this.waiting.push(take);
    });
  }
}

function expectEqual(failures, actual, expected, what) {
  const a = String(JSON.stringify(actual));
  const e = String(JSON.stringify(expected));
  if (a !== e) failures.push(`${what}: expected ${e.slice(0, 400)}, got ${a.slice(0, 400)}`);
}

// ---------------------------------------------------------------------------
// The scenarios: what the runner sets up, what it hands the extension, and
// what it expects the extension and the simulator to have seen.

const bothWaysSent = [
  { z: 1, a: [1.5, 1e21, 0.000001, 19876543210987655000], m: { y: true, b: null } },
  { text: 'café 😀 \u2028 <tag> "q" \\ \u0001' },
  [3, 'two', { k: [] }],
];
// As the application receives them: members sorted, the host's number forms,
// non-ASCII as raw UTF-8 (the browser escapes U+2028; the host does not).
const bothWaysCanonical = [
  '{"a":[1.5,1e+21,1e-6,1.9876543210987655e+19],"m":{"b":null,"y":true},"z":1}',
  '{"text":"café 😀 \u2028 <tag> \\"q\\" \\\\ \\u0001"}',
  '[3,"two",{"k":[]}]',
];

// The application's first message, in forms the host writes differently.
const appFirstBody = '{"z":"caf\\u00e9 \\ud83d\\ude00","n":[1e2,-0,18446744073709551615,1.0,2.50],"a":true}';
const appFirstCanonical = '{"a":true,"n":[100.0,-0.0,18446744073709551615,1.0,2.5],"z":"café 😀"}';

// The too-long scenario: `count` numbers of 20 digits as the browser writes
// them, 22 bytes as the host does.
const growCount = 100;
function growingCanonical(count, browserLength) {
  const numbers = new Array(count).fill(19876543210987655000);
  const pad = 'x'.repeat(browserLength - JSON.stringify({ n: numbers, p: '' }).length);
  return `{"n":[${new Array(count).fill('1.9876543210987655e+19').join(',')}],"p":"${pad}"}`;
}

function scenarios(ctx) {
  const handshakeThen = (sim, rest, failures) => {
    const lines = sim.lines().slice(1);
    // "handshake ok": the first frame was exactly the transportAuth message
    // with the simulator's nonce and the approved origin.
    expectEqual(failures, lines, ['handshake ok', ...rest], 'the application saw');
  };
  return [
    {
      name: 'both_ways',
      title: 'connectNative: three messages both ways (key order, numbers, non-ASCII), handshake',
      simulator: ['echo'],
      request: { send: bothWaysSent },
      check(report, sim, failures) {
        expectEqual(failures, report.messages, bothWaysCanonical.map(asExtensionSees), 'the extension received');
        expectEqual(failures, report.disconnected, false, 'the port was disconnected by the other side');
        const expectedLog = [];
        for (const c of bothWaysCanonical) expectedLog.push(recvLine(c), `sent ${Buffer.byteLength(c)}`);
        handshakeThen(sim, [...expectedLog, 'closed eof'], failures);
      },
    },
    {
      name: 'app_first',
      title: 'the application speaks first',
      simulator: ['send-hex', frameHex(appFirstBody)],
      request: {},
      check(report, sim, failures) {
        expectEqual(failures, report.messages, [asExtensionSees(appFirstCanonical)], 'the extension received');
        handshakeThen(sim, [`sent-raw ${4 + Buffer.byteLength(appFirstBody)}`, 'closed eof'], failures);
      },
    },
    {
      name: 'largest',
      title: `a ${LIMIT}-byte message each way`,
      simulator: ['echo'],
      request: { length: LIMIT },
      check(report, sim, failures) {
        expectEqual(failures, [report.echoLength, report.echoAllL], [LIMIT - 2, true], 'the echo the extension received');
        const body = `"${'L'.repeat(LIMIT - 2)}"`;
        handshakeThen(sim, [recvLine(body), `sent ${LIMIT}`, 'closed eof'], failures);
      },
    },
    {
      name: 'too_long',
      title: `a message that the host re-encodes above ${LIMIT} bytes`,
      simulator: ['echo'],
      request: { count: growCount, limit: LIMIT },
      check(report, sim, failures) {
        expectEqual(
          failures,
          [report.browserLengths, report.echoed, report.echoMatches, report.disconnected, report.lastError],
          [[LIMIT - 2 * growCount, LIMIT], 1, true, true, HOST_EXITED],
          'the extension saw (lengths as the browser writes them, echoes, disconnect)',
        );
        const fits = growingCanonical(growCount, LIMIT - 2 * growCount);
        if (Buffer.byteLength(fits) !== LIMIT) failures.push(`test error: the fitting message is ${fits.length} bytes`);
        // Only the first message reaches the application; then its pipe closes.
        handshakeThen(sim, [recvLine(fits), `sent ${LIMIT}`, 'closed eof'], failures);
      },
    },
    {
      name: 'send_native',
      title: 'sendNativeMessage: one message, one reply',
      simulator: ['echo'],
      request: { send: { q: 'ping', n: 2 } },
      check(report, sim, failures) {
        expectEqual(failures, report.messages, [asExtensionSees('{"n":2,"q":"ping"}')], 'the reply');
        handshakeThen(sim, [recvLine('{"n":2,"q":"ping"}'), 'sent 18', 'closed eof'], failures);
      },
    },
    {
      name: 'app_closes',
      title: 'the application closes its pipe after one echo: the port disconnects',
      extension: 'echo_then_wait_for_disconnect',
      simulator: ['echo-then-close', '1'],
      request: { send: { before: 'close' } },
      check(report, sim, failures) {
        expectEqual(
          failures,
          [report.messages, report.disconnected, report.lastError],
          [[asExtensionSees('{"before":"close"}')], true, HOST_EXITED],
          'the extension saw',
        );
        handshakeThen(sim, [recvLine('{"before":"close"}'), 'sent 18', 'closed self'], failures);
      },
    },
    {
      name: 'no_runtime_file',
      title: 'no runtime file: the error reply, then the disconnect',
      extension: 'wait_for_disconnect',
      simulator: null,
      request: {},
      check(report, sim, failures) {
        expectEqual(
          failures,
          [report.messages, report.disconnected, report.lastError],
          [[asExtensionSees(ERROR_REPLY)], true, HOST_EXITED],
          'the extension saw',
        );
      },
    },
    {
      name: 'own_origin',
      title: "the browser's own origin passed through: the error reply, then the disconnect",
      extension: 'wait_for_disconnect',
      simulator: ['echo'],
      // The application is running, so only the origin check can stop the host.
      keepSimulatorRunning: true,
      request: { own_origin: true },
      check(report, sim, failures) {
        expectEqual(
          failures,
          [report.messages, report.disconnected, report.lastError],
          [[asExtensionSees(ERROR_REPLY)], true, HOST_EXITED],
          'the extension saw',
        );
        expectEqual(failures, sim.lines().slice(1), [], 'the application saw (no connection at all)');
      },
    },
    {
      name: 'disconnect',
      title: 'disconnect() from the extension: the host ends, the application sees its pipe close',
      simulator: ['echo'],
      request: { send: { step: 'last' } },
      check(report, sim, failures) {
        expectEqual(failures, [report.messages, report.disconnected], [[asExtensionSees('{"step":"last"}')], false], 'the extension saw');
        handshakeThen(sim, [recvLine('{"step":"last"}'), 'sent 15', 'closed eof'], failures);
      },
    },
    {
      name: 'unknown_host',
      title: "a name with no manifest: the browser's own error",
      simulator: null,
      noLaunch: true,
      request: {},
      check(report, sim, failures) {
        expectEqual(
          failures,
          [report.messages, report.disconnected, report.lastError],
          [[], true, 'Specified native messaging host not found.'],
          'the extension saw',
        );
      },
    },
  ].map((s) => ({ extension: s.name, ...s }));
}

// ---------------------------------------------------------------------------

function chromiumVersion() {
  const r = spawnSync(options.chromium, ['--version'], { encoding: 'utf8', timeout: 30000 });
  if (r.error || r.status !== 0) {
    fail(`Chromium cannot run at ${options.chromium} (${r.error ? r.error.message : `exit ${r.status}`}); ./dev test installs Debian's chromium`);
  }
  return r.stdout.trim();
}

// The prefix made if needed, and one Windows process kept alive for the run
// so that Wine's server and its background processes stay up: they are
// started here on /dev/null, never on a pipe of the browser's.
function prepareWine() {
  for (const file of [hostExe, simulatorExe]) if (!fs.existsSync(file)) fail(`missing ${file}: build the windows preset first`);
  const first = spawnSync(wineRun, [options.prefix, 'cmd', '/c', 'exit'], { env: process.env, stdio: 'ignore', timeout: 300000 });
  if (first.status !== 0) fail(`Wine does not run in ${options.prefix} (wine-run exit ${first.status})`);
  const keeper = spawn(wine, ['cmd'], { env: wineEnv, stdio: ['pipe', 'ignore', 'ignore'] });
  const appdata = spawnSync(wine, ['cmd', '/c', 'echo', '%APPDATA%'], { env: wineEnv, encoding: 'utf8', timeout: 60000 });
  const windowsPath = appdata.stdout.trim();
  const unix = spawnSync(wine, ['winepath', '-u', windowsPath], { env: wineEnv, encoding: 'utf8', timeout: 60000 });
  const folder = unix.stdout.trim();
  if (!windowsPath || !folder) fail(`cannot find Wine's APPDATA folder: ${appdata.stdout}${appdata.stderr} ${unix.stderr}`);
  return { keeper, runtimeFile: path.join(folder, 'com.velmorantix.lab', 'browser-context-runtime.json') };
}

function writeProfile(work, port, log) {
  const extension = path.join(work, 'extension');
  fs.cpSync(path.join(here, 'extension'), extension, { recursive: true });
  fs.writeFileSync(path.join(extension, 'config.json'), JSON.stringify({ port }));
  const manifest = JSON.parse(fs.readFileSync(path.join(extension, 'manifest.json'), 'utf8'));
  const id = extensionId(manifest.key);

  const profile = path.join(work, 'profile');
  const hosts = path.join(profile, 'NativeMessagingHosts');
  fs.mkdirSync(hosts, { recursive: true });
  const register = (name, mode) => {
    const wrapper = path.join(work, `launch-${mode}`);
    fs.writeFileSync(
      wrapper,
      `#!/bin/sh\nexec /bin/bash '${path.join(here, 'launch-host.sh')}' '${log}' '${options.prefix}' '${hostExe}' ${mode} "$@"\n`,
      { mode: 0o755 },
    );
    const hostManifest = {
      name,
      description: 'test registration',
      path: wrapper,
      type: 'stdio',
      allowed_origins: [`chrome-extension://${id}/`],
    };
    fs.writeFileSync(path.join(hosts, `${name}.json`), JSON.stringify(hostManifest, null, 2));
  };
  register('com.velmorantix.browser_context', 'approved');
  register('com.velmorantix.test_own_origin', 'own');
  return { extension, profile, id };
}

function startChromium(profile, extension, logFile) {
  const out = fs.openSync(logFile, 'w');
  const child = spawn(
    options.chromium,
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
      `--user-data-dir=${profile}`,
      `--load-extension=${extension}`,
      '--enable-logging=stderr',
      'about:blank',
    ],
    { stdio: ['ignore', out, out], detached: true },
  );
  const state = { child, exited: null };
  child.on('exit', (code, signal) => (state.exited = { code, signal }));
  child.on('error', (e) => (state.exited = { error: String(e) }));
  return state;
}

function tail(file, n = 30) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').filter((l) => !/dbus|D-Bus|UPower/.test(l)).slice(-n).join('\n');
  } catch {
    return '';
  }
}

async function main() {
  const began = Date.now();
  const version = chromiumVersion();
  console.log(`browser: ${version}`);
  const { keeper, runtimeFile } = prepareWine();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-e2e-'));
  const launchLog = new LaunchLog(path.join(work, 'launches.log'));
  const channel = new Channel();
  const port = await channel.listen();
  const { extension, profile, id } = writeProfile(work, port, launchLog.file);
  const chromiumLog = path.join(work, 'chromium.log');
  const browser = startChromium(profile, extension, chromiumLog);
  const results = [];
  let simulator = null;

  const cleanup = async () => {
    if (simulator) simulator.stop();
    if (!browser.exited) {
      try {
        process.kill(-browser.child.pid, 'SIGTERM');
      } catch {}
      try {
        await waitFor(() => browser.exited, END_LIMIT_MS, 'the browser to end');
      } catch {
        try {
          process.kill(-browser.child.pid, 'SIGKILL');
        } catch {}
      }
    }
    keeper.stdin.end();
    fs.rmSync(runtimeFile, { force: true });
    channel.server.close();
    channel.server.closeAllConnections?.();
  };

  const browserState = () =>
    `${browser.exited ? `; the browser ended (${JSON.stringify(browser.exited)})` : ''}; browser log:\n${tail(chromiumLog)}`;

  try {
    // The extension's first call, or the browser's own word that it could
    // not load it, or the browser's end, whichever comes first.
    let calledIn = false;
    const refused = waitFor(
      () => calledIn || browser.exited || /Failed to load extension|Extension error/.test(tail(chromiumLog, 1000)),
      START_LIMIT_MS + 1000,
      'the browser',
    ).then(() => calledIn || fail(`the browser did not load the extension or did not run${browserState()}`));
    refused.catch(() => {});
    let request = await Promise.race([
      channel.next(START_LIMIT_MS, 'the extension to call in (not loaded, or its service worker did not start)', browserState),
      refused,
    ]);
    calledIn = true;
    const hello = JSON.parse(request.body);
    if (hello.id !== id) fail(`the extension loaded with id ${hello.id}, not ${id} from its key`);
    console.log(`extension ${id} loaded; ${hello.userAgent}`);

    for (const scenario of scenarios()) {
      const failures = [];
      const started = Date.now();
      fs.rmSync(runtimeFile, { force: true });
      const logFrom = launchLog.lines().length;
      simulator = scenario.simulator ? new Simulator(scenario.simulator) : null;
      if (simulator) await simulator.ready();

      request.answer({ name: scenario.extension, ...scenario.request });
      request = await channel.next(STEP_LIMIT_MS, `the extension's report on ${scenario.name}`, browserState);
      if (request.path !== '/report') fail(`the extension's service worker started again during ${scenario.name}`);
      const report = JSON.parse(request.body);
      if (report.failure) failures.push(`the extension: ${report.failure}`);

      // Every host started for the scenario ends by itself.
      if (!scenario.noLaunch) {
        try {
          await waitFor(() => launchLog.launches(logFrom).started.length > 0, END_LIMIT_MS, 'the browser to start the host');
          await waitFor(
            () => {
              const l = launchLog.launches(logFrom);
              return l.started.every((pid) => l.ended.has(pid));
            },
            END_LIMIT_MS,
            'every host of the scenario to end',
          );
        } catch (e) {
          failures.push(e.message);
          // Ended now, so that the next scenario starts clean.
          const l = launchLog.launches(logFrom);
          for (const pid of l.started.filter((p) => !l.ended.has(p))) {
            try {
              process.kill(pid, 'SIGKILL');
            } catch {}
          }
        }
        // What the browser passes on Linux: its own origin, nothing else.
        const { args } = launchLog.launches(logFrom);
        for (const a of args) expectEqual(failures, a, `args [chrome-extension://${id}/]`, 'the arguments from the browser');
      }
      if (simulator) {
        if (scenario.keepSimulatorRunning) simulator.stop();
        try {
          await simulator.ended();
        } catch (e) {
          failures.push(e.message);
          simulator.stop();
        }
      }
      try {
        scenario.check(report, simulator, failures);
      } catch (e) {
        failures.push(`checking the results: ${e.stack}`);
      }
      simulator = null;
      const l = launchLog.launches(logFrom);
      results.push({
        name: scenario.name,
        title: scenario.title,
        ms: Date.now() - started,
        failures,
        exits: l.started.map((pid) => l.ended.get(pid)),
      });
    }
    request.answer({ name: 'done' });
  } catch (e) {
    results.push({ name: 'setup', title: 'the browser and the extension', ms: 0, failures: [e.message], exits: [] });
  } finally {
    await cleanup();
  }

  let failed = 0;
  for (const r of results) {
    const status = r.failures.length ? 'FAIL' : 'ok  ';
    if (r.failures.length) failed++;
    console.log(`${status} ${String(r.ms).padStart(6)} ms  ${r.name}: ${r.title}  (host exit status from Linux: ${r.exits.join(',') || '-'})`);
    for (const f of r.failures) console.log(`       ${f}`);
  }
  console.log(`${results.length} scenarios, ${failed} failed, ${Date.now() - began} ms in all; work folder ${work}`);
  if (!failed) fs.rmSync(work, { recursive: true, force: true });
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
