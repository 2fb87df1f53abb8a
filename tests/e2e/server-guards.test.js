// The local-host guard, the origin test of the WebSocket upgrade, and the
// security headers of the page and of files served from the folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { rawRequest } from './support/raw-http.js';
import { upgradeStatus } from './support/ws.js';

let root;
let folian;

before(async () => {
  root = writeTree(tempDir(), {
    'docs/guide.md': '# guide\n',
    'page.html': '<script>document.title = "x"</script>\n',
    'image.png': Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'),
  });
  folian = await startFolian({ cwd: root, env: { DEBUG_MODE: 'true', LOG_LEVEL: 'debug' } });
});

after(async () => {
  await folian?.stop();
  fs.rmSync(root, { recursive: true, force: true });
});

async function waitFor(condition, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`${what}; stdout:\n${folian.stdout()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('the host guard admits only the loopback names', async () => {
  const p = folian.port;
  const admitted = ['LOCALHOST:8642', '[::1]:8642', `127.0.0.1:${p}`, 'localhost', '[::1]'];
  for (const host of admitted) {
    const res = await rawRequest(p, '/api/mode', { headers: { Host: host } });
    assert.equal(res.status, 200, `Host ${host}`);
    assert.equal(JSON.parse(res.body).mode, 'folder');
  }

  const refused = [
    ['', '/api/mode'],
    ['localhost.', '/api/mode'],
    ['evil.test', '/docs/guide.md'],
    ['localhost.evil.test', '/ws'],
    [`evil.test:${p}`, '/'],
    ['127.0.0.2', '/image.png'],
  ];
  for (const [host, path] of refused) {
    const res = await rawRequest(p, path, { headers: { Host: host } });
    assert.equal(res.status, 403, `Host ${JSON.stringify(host)}`);
    assert.equal(res.body, 'forbidden host\n');
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(res.headers['x-content-type-options'], 'nosniff');
    // The raw value in Go's quoted form, then the URL path.
    const line = `WARN  [Server] 로컬이 아닌 Host 거부: ${JSON.stringify(host)} path=${path}\n`;
    await waitFor(() => folian.stdout().includes(line), `no line ${line}`);
  }
});

test('a request without any Host header is refused', async () => {
  // undefined leaves the header out altogether.
  const res = await rawRequest(folian.port, '/api/mode', { headers: { Host: undefined } });
  assert.equal(res.status, 403);
  assert.equal(res.body, 'forbidden host\n');
});

test('the WebSocket upgrade refuses foreign origins and registers no client for them', async () => {
  const p = folian.port;
  const cases = [
    // [Origin, Host header (default localhost:p), status]
    [undefined, undefined, 101],
    [`http://localhost:${p}`, undefined, 101],
    [`http://LOCALHOST:${p}`, undefined, 101],
    [`http://127.0.0.1:${p}`, `127.0.0.1:${p}`, 101],
    [`http://[::1]:${p}`, `[::1]:${p}`, 101],
    ['null', undefined, 403],
    [`http://127.0.0.1:${p}`, undefined, 403], // names the same machine, but not the Host
    [`http://localhost:${p + 1}`, undefined, 403],
    ['http://evil.test', undefined, 403],
    [`http://evil.test:${p}`, undefined, 403],
    [`http://localhost.evil.test:${p}`, undefined, 403],
    ['not a url', undefined, 403],
  ];
  const registered = () => (folian.stdout().match(/\[Hub\] 클라이언트 등록/g) || []).length;
  const before = registered();
  for (const [origin, host, status] of cases) {
    const res = await upgradeStatus(folian.url, { origin, headers: host ? { Host: host } : {} });
    assert.equal(res.status, status, `Origin ${origin} Host ${host}`);
  }
  const accepted = cases.filter((c) => c[2] === 101).length;
  await waitFor(() => registered() - before >= accepted, 'accepted clients were not registered');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(registered() - before, accepted);
});

test('the mode route makes no origin test', async () => {
  const res = await fetch(`${folian.url}/api/mode`, {
    method: 'POST',
    headers: { Origin: 'http://evil.test', 'Sec-Fetch-Site': 'cross-site' },
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
  assert.equal(await res.text(), `{"mode":"folder","root":${JSON.stringify(root)}}\n`);
});

test('the page carries a script policy; files from the folder are sandboxed', async () => {
  const p = folian.port;
  const pages = [
    ['/', { Accept: 'text/html' }],
    ['/docs/guide.md', { 'Sec-Fetch-Dest': 'empty' }],
    ['/docs/missing.md', {}],
    ['/page.html', { 'Sec-Fetch-Dest': 'document' }],
  ];
  for (const [path, headers] of pages) {
    const res = await fetch(`${folian.url}${path}`, { headers });
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8', path);
    assert.match(await res.text(), /<html/i);
    const csp = res.headers.get('content-security-policy');
    assert.ok(csp, `${path} has a policy`);
    const directives = Object.fromEntries(
      csp.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...values]) => [name, values]),
    );
    assert.deepEqual(directives['script-src'], [`http://localhost:${p}/static/`], path);
    assert.deepEqual(directives['object-src'], ["'none'"]);
    assert.deepEqual(directives['base-uri'], ["'none'"]);
    assert.deepEqual(directives['frame-ancestors'], ["'none'"]);
    assert.deepEqual(directives['form-action'], ["'self'"]);
    assert.deepEqual(directives['img-src'], ['*', 'data:', 'blob:']);
    assert.doesNotMatch(csp, /unsafe-eval/);
  }

  // The script source follows the address the page was loaded from.
  const v4 = await rawRequest(p, '/', { headers: { Host: `127.0.0.1:${p}` } });
  assert.match(v4.headers['content-security-policy'], new RegExp(`script-src http://127\\.0\\.0\\.1:${p}/static/;`));

  const files = [
    ['/page.html', 'text/html; charset=utf-8'],
    ['/image.png', 'image/png'],
  ];
  for (const [path, type] of files) {
    const res = await fetch(`${folian.url}${path}`, { headers: { 'Sec-Fetch-Dest': 'empty' } });
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), type);
    assert.equal(
      res.headers.get('content-security-policy'),
      'sandbox allow-scripts allow-popups allow-forms allow-modals',
    );
    assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
  }
});

test('embedded assets are served under /static/ and nothing else is', async () => {
  const lib = await fetch(`${folian.url}/static/vendor/marked/marked.esm.js`);
  assert.equal(lib.status, 200);
  assert.equal(lib.headers.get('content-type'), 'text/javascript; charset=utf-8');
  assert.equal(lib.headers.get('x-content-type-options'), 'nosniff');
  assert.match(await lib.text(), /export/);

  for (const path of ['/static/no-such.js', '/static/../static/index.html']) {
    const res = await rawRequest(folian.port, path);
    assert.equal(res.status, 404, path);
    assert.equal(res.body, '404 page not found\n');
  }
});
