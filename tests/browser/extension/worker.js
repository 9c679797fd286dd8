// The test extension's service worker. It asks the test runner (a local HTTP
// server whose port is in config.json, written by the runner) for one
// scenario after another, plays it against the native host through the
// browser's own native messaging, and posts back what the browser delivered:
// every message as JSON text, the disconnect and its runtime.lastError.
// Every wait is bounded; a scenario that runs out of time reports why.

const HOST = 'com.velmorantix.browser_context';
// Registered to a launcher that passes the browser's own origin through.
const OWN_ORIGIN_HOST = 'com.velmorantix.test_own_origin';
const WAIT_MS = 20000;

let base = '';
// The ports of the scenario that runs; whatever a failed scenario left open
// is disconnected before the next one.
let opened = [];

// -0 survives the report as the string "-0".
function text(value) {
  return JSON.stringify(value, (key, v) => (Object.is(v, -0) ? '-0' : v));
}

// A port with everything it delivered recorded, and a bounded wait on it.
function open(name) {
  const port = chrome.runtime.connectNative(name);
  const seen = { port, messages: [], disconnected: false, lastError: null, wake: null };
  opened.push(seen);
  port.onMessage.addListener((message) => {
    seen.messages.push(message);
    if (seen.wake) seen.wake();
  });
  port.onDisconnect.addListener(() => {
    seen.disconnected = true;
    seen.lastError = chrome.runtime.lastError ? chrome.runtime.lastError.message : null;
    if (seen.wake) seen.wake();
  });
  return seen;
}

function until(seen, done, what) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (done()) {
        clearTimeout(timer);
        seen.wake = null;
        resolve();
      }
    };
    const timer = setTimeout(() => {
      seen.wake = null;
      reject(new Error(`timed out after ${WAIT_MS} ms waiting for ${what}`));
    }, WAIT_MS);
    seen.wake = check;
    check();
  });
}

const messages = (seen, n) => until(seen, () => seen.messages.length >= n || seen.disconnected, `${n} message(s)`);
const disconnect = (seen) => until(seen, () => seen.disconnected, 'the disconnect');

function report(seen) {
  return { messages: seen.messages.map(text), disconnected: seen.disconnected, lastError: seen.lastError };
}

// An object whose JSON text, as the browser writes it, is `length` bytes:
// `count` numbers that the browser writes as 20 integer digits and the host
// (beyond the 64-bit integer range) as a 22-byte float, and ASCII padding.
function growing(count, length) {
  const numbers = new Array(count).fill(19876543210987655000);
  const skeleton = JSON.stringify({ n: numbers, p: '' });
  return { n: numbers, p: 'x'.repeat(length - skeleton.length) };
}

const scenarios = {
  // Several messages both ways, sent in one order and echoed by the application.
  async both_ways(s) {
    const seen = open(HOST);
    for (const m of s.send) seen.port.postMessage(m);
    await messages(seen, s.send.length);
    seen.port.disconnect();
    return report(seen);
  },

  // The application speaks first; the extension only listens.
  async app_first() {
    const seen = open(HOST);
    await messages(seen, 1);
    seen.port.disconnect();
    return report(seen);
  },

  // The largest message the host carries, out and echoed back.
  async largest(s) {
    const seen = open(HOST);
    seen.port.postMessage('L'.repeat(s.length - 2));
    await messages(seen, 1);
    seen.port.disconnect();
    const [m] = seen.messages;
    return {
      ...report(seen),
      messages: [],
      echoLength: typeof m === 'string' ? m.length : -1,
      echoAllL: typeof m === 'string' && /^L*$/.test(m),
    };
  },

  // First a message that the host's compact form brings exactly to the
  // limit (relayed), then one that the browser writes at the limit and the
  // host's form takes beyond it (not relayed: the relay ends).
  async too_long(s) {
    const seen = open(HOST);
    const fits = growing(s.count, s.limit - 2 * s.count);
    const over = growing(s.count, s.limit);
    seen.port.postMessage(fits);
    await messages(seen, 1);
    seen.port.postMessage(over);
    await disconnect(seen);
    return {
      ...report(seen),
      messages: [],
      echoed: seen.messages.length,
      echoMatches: seen.messages.length > 0 && JSON.stringify(seen.messages[0]) === JSON.stringify(fits),
      browserLengths: [JSON.stringify(fits).length, JSON.stringify(over).length],
    };
  },

  // One message, one reply; the browser starts and ends the host itself.
  async send_native(s) {
    let timer;
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${WAIT_MS} ms waiting for the reply`)), WAIT_MS);
    });
    try {
      const reply = await Promise.race([chrome.runtime.sendNativeMessage(HOST, s.send), limit]);
      return { messages: [text(reply)] };
    } finally {
      clearTimeout(timer);
    }
  },

  // The port stays open until the other side ends it.
  async wait_for_disconnect(s) {
    const seen = open(s.own_origin ? OWN_ORIGIN_HOST : HOST);
    await disconnect(seen);
    return report(seen);
  },

  // One message echoed; then the port stays open until the other side ends it.
  async echo_then_wait_for_disconnect(s) {
    const seen = open(HOST);
    seen.port.postMessage(s.send);
    await messages(seen, 1);
    await disconnect(seen);
    return report(seen);
  },

  // One message echoed, then the extension disconnects.
  async disconnect(s) {
    const seen = open(HOST);
    seen.port.postMessage(s.send);
    await messages(seen, 1);
    seen.port.disconnect();
    return report(seen);
  },

  // A name with no manifest: the browser's own failure.
  async unknown_host() {
    const seen = open('com.velmorantix.not_registered');
    await disconnect(seen);
    return report(seen);
  },
};

async function post(path, body) {
  const response = await fetch(base + path, { method: 'POST', body: JSON.stringify(body) });
  return response.json();
}

async function main() {
  const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  base = `http://127.0.0.1:${config.port}`;
  let next = await post('/hello', { id: chrome.runtime.id, userAgent: navigator.userAgent });
  while (next.name !== 'done') {
    let result;
    opened = [];
    try {
      result = await scenarios[next.name](next);
    } catch (e) {
      // What the ports saw until then goes with the reason.
      const seen = opened[0];
      result = { ...(seen ? report(seen) : {}), failure: String(e && e.message) };
    }
    for (const seen of opened) if (!seen.disconnected) seen.port.disconnect();
    next = await post('/report', { name: next.name, ...result });
  }
}

main().catch((e) => console.error('test extension:', e));
