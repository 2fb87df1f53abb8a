// Ending a run: a signal with pages still connected, and a file argument
// that does not exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { folianBinary, startFolian, tempDir, writeTree } from './support/folian.js';
import { parseResponse } from './support/raw-http.js';
import { openLive } from './support/ws.js';

// A keep-alive connection that has had one answer and now waits idle.
async function idleKeepAlive(port) {
  const socket = net.connect(port, '127.0.0.1');
  await once(socket, 'connect');
  let received = Buffer.alloc(0);
  const ended = new Promise((resolve) => socket.on('close', resolve));
  socket.on('data', (d) => { received = Buffer.concat([received, d]); });
  socket.on('error', () => {});
  socket.write(`GET /api/mode HTTP/1.1\r\nHost: localhost:${port}\r\n\r\n`);
  const deadline = Date.now() + 10000;
  while (!parseResponse(received)) {
    assert.ok(Date.now() < deadline, 'no answer on the keep-alive connection');
    await new Promise((r) => setTimeout(r, 20));
  }
  const res = parseResponse(received);
  assert.equal(res.status, 200);
  assert.notEqual(res.headers.connection, 'close');
  return { socket, ended };
}

for (const [signal, name] of [['SIGINT', 'interrupt'], ['SIGTERM', 'terminated']]) {
  test(`${signal} with an open page and an idle connection ends the run at once`, async () => {
    const root = writeTree(tempDir(), { 'doc.md': '# doc\n' });
    const folian = await startFolian({ cwd: root, env: { DEBUG_MODE: 'true' } });
    try {
      const page = await openLive(folian.url);
      const pageClosed = new Promise((resolve) => page.ws.on('close', resolve));
      const idle = await idleKeepAlive(folian.port);

      const start = Date.now();
      folian.proc.kill(signal);
      const { code } = await folian.exited;
      const took = Date.now() - start;

      assert.equal(code, 0, folian.stderr());
      assert.ok(folian.stdout().endsWith(`\n${name} 수신 — 종료합니다\n`), folian.stdout());
      // An idle connection is closed at once instead of holding the stop to its limit.
      assert.doesNotMatch(folian.stdout(), /HTTP 종료 대기 초과/);
      assert.ok(took < 5000, `took ${took} ms`);
      // Both connections end with the process.
      await idle.ended;
      await pageClosed;
    } finally {
      await folian.stop('SIGKILL');
    }
  });
}

// A download the client has stopped reading: a request that stays in progress.
async function stalledDownload(port) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  await once(socket, 'connect');
  let head = '';
  socket.once('data', (d) => { head = d.toString('latin1'); socket.pause(); });
  socket.write(`GET /big.bin HTTP/1.1\r\nHost: localhost:${port}\r\n\r\n`);
  while (!head) await new Promise((r) => setTimeout(r, 20));
  assert.match(head, /^HTTP\/1\.1 200 /);
  return socket;
}

test('a request still in progress gets two seconds; a second signal ends the run at once', async () => {
  const root = tempDir();
  fs.writeFileSync(path.join(root, 'big.bin'), '');
  fs.truncateSync(path.join(root, 'big.bin'), 512 * 1024 * 1024); // sparse: no disk used
  const sockets = [];

  const patient = await startFolian({ cwd: root, env: { DEBUG_MODE: 'true' } });
  try {
    sockets.push(await stalledDownload(patient.port));
    patient.proc.kill('SIGINT');
    const { code } = await patient.exited;
    assert.equal(code, 0, patient.stderr());
    assert.match(patient.stdout(), /WARN  \[Server\] HTTP 종료 대기 초과: .+\n/);
  } finally {
    await patient.stop('SIGKILL');
  }

  const impatient = await startFolian({ cwd: root });
  try {
    sockets.push(await stalledDownload(impatient.port));
    impatient.proc.kill('SIGINT');
    while (!impatient.stdout().includes('interrupt 수신')) await new Promise((r) => setTimeout(r, 20));
    impatient.proc.kill('SIGINT');
    const { code } = await impatient.exited;
    assert.equal(code, 1);
    assert.match(impatient.stderr(), /강제 종료\n$/);
  } finally {
    await impatient.stop('SIGKILL');
    for (const s of sockets) s.destroy();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a file argument that does not exist is named exactly as typed; no session starts', async () => {
  const cwd = tempDir();
  const home = tempDir('folian-home-');
  const logDir = path.join(home, 'logs');
  const arg = './nope/../missing file.md';
  const proc = spawn(folianBinary, ['-port', '0', arg], {
    cwd,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      DEBUG_MODE: 'true',
      LOG_TO_FILE: 'true',
      LOG_DIR: logDir,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { err += d; });
  const [code] = await once(proc, 'close');
  assert.equal(code, 1);
  assert.equal(err, `file not found: ${arg}\n`);
  assert.equal(out, '');
  assert.equal(fs.existsSync(logDir), false, 'no log session was opened');
});
