// A WebSocket client for the live-update socket that keeps every text frame,
// so a test can wait for the next one or show that none came.
import WebSocket from 'ws';

export class LiveSocket {
  constructor(ws) {
    this.ws = ws;
    this.inbox = [];
    this.closed = null; // { code, reason } once the connection has ended
    this.wake = () => {};
    ws.on('message', (data, isBinary) => {
      this.inbox.push({ text: data.toString('utf8'), isBinary });
      this.wake();
    });
    ws.on('close', (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.wake();
    });
    ws.on('error', () => {}); // a broken connection shows up as `closed`
  }

  // The next text frame; fails when none arrives within `timeoutMs`.
  async next(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.inbox.length === 0) {
      if (this.closed) throw new Error(`socket closed (${this.closed.code}) while waiting for a message`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no message within ${timeoutMs} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.wake = () => { clearTimeout(timer); resolve(); };
      });
    }
    const { text, isBinary } = this.inbox.shift();
    if (isBinary) throw new Error('expected a text frame, got a binary one');
    return text;
  }

  // Waits `ms` and returns what arrived meanwhile (a test expects []).
  async quiet(ms = 600) {
    await new Promise((resolve) => setTimeout(resolve, ms));
    return this.inbox.splice(0).map((m) => m.text);
  }

  close() {
    this.ws.terminate();
  }
}

function wsAddress(httpUrl) {
  return `${httpUrl.replace(/^http/, 'ws')}/ws`;
}

// Opens /ws of the server at `httpUrl`; resolves once the upgrade succeeded.
export function openLive(httpUrl, { origin, headers } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsAddress(httpUrl), { origin, headers });
    const live = new LiveSocket(ws); // listening before the first frame can arrive
    ws.once('open', () => resolve(live));
    ws.once('unexpected-response', (_req, res) => {
      reject(new Error(`upgrade refused with ${res.statusCode}`));
      ws.terminate();
    });
    ws.once('error', reject);
  });
}

// Tries the upgrade and resolves with the HTTP status it got (101 on success)
// and, for a refusal, the answer's body.
export function upgradeStatus(httpUrl, { origin, headers } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsAddress(httpUrl), { origin, headers });
    ws.on('error', () => {});
    ws.once('open', () => {
      ws.terminate();
      resolve({ status: 101 });
    });
    ws.once('unexpected-response', (_req, res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => {
        ws.terminate();
        resolve({ status: res.statusCode, body });
      });
    });
    setTimeout(() => reject(new Error('no answer to the upgrade')), 10000).unref();
  });
}
