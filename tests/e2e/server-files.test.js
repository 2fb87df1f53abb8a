// Deep links and files of the served tree, path escapes, conditional and
// range requests, and the folder-mode document routes.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { parseResponse, rawRequest } from './support/raw-http.js';

const SECRET = 'outside the served tree';
const pdfBytes = Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n', 'latin1');
const pngBytes = Buffer.from('89504e470d0a1a0a0000000d4948445200000001', 'hex');
const binBytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));

let outer; // holds secret.txt and the served folder
let root;
let folder; // folder mode on root
let file; // file mode on root/notes.md

before(async () => {
  outer = fs.realpathSync(tempDir());
  fs.writeFileSync(path.join(outer, 'secret.txt'), SECRET);
  fs.writeFileSync(path.join(outer, 'secret.md'), SECRET);
  root = path.join(outer, 'served');
  writeTree(root, {
    'notes.md': '# notes\n',
    'a.py': 'print("a")\n',
    'image.png': pngBytes,
    'data.bin': binBytes,
    'docs/guide.md': '# guide\n',
    'docs/guide.pdf': pdfBytes,
    'list/b.md': 'b',
    'list/A.md': 'a',
    'list/README.md': 'upper',
    'list/readme.md': 'lower',
    'list/.env': 'X=1',
    'list/Makefile': 'all:',
    'list/image.png': pngBytes,
    'list/src/x.go': 'package x',
    'list/Zeta/z.md': 'z',
    'list/.github/ci.yml': 'on: push',
    'list/.git/HEAD': 'ref',
    'list/node_modules/m/index.js': '',
    'node_modules/pkg/readme.md': 'hidden from the tree, not from the file route',
  });
  fs.mkdirSync(path.join(root, 'empty'));
  fs.mkdirSync(path.join(root, 'folder.md'));
  fs.symlinkSync(path.join(root, 'notes.md'), path.join(root, 'list', 'link.md'));
  fs.symlinkSync(path.join(root, 'docs'), path.join(root, 'list', 'linkdir'));

  [folder, file] = await Promise.all([
    startFolian({ cwd: root }),
    startFolian({ cwd: outer, args: ['served/notes.md'] }),
  ]);
});

after(async () => {
  await Promise.all([folder?.stop(), file?.stop()]);
  fs.rmSync(outer, { recursive: true, force: true });
});

async function get(server, target, headers = {}) {
  const res = await fetch(`${server.url}${target}`, { headers });
  return { status: res.status, headers: res.headers, body: Buffer.from(await res.arrayBuffer()) };
}

function isIndex(res) {
  return res.status === 200 && res.headers.get('content-type') === 'text/html; charset=utf-8' &&
    res.headers.get('content-security-policy')?.includes('script-src');
}

describe('deep links and served files', () => {
  test('folder mode: markdown is always the page; other viewable files only for navigations', async () => {
    const cases = [
      // [target, request headers, expected: 'index' | Buffer]
      ['/notes.md', { 'Sec-Fetch-Dest': 'empty' }, 'index'],
      ['/docs/GUIDE.MD', { Accept: '*/*' }, 'index'],
      ['/docs/missing.md', {}, 'index'],
      ['/docs/guide.pdf?v=3', { 'Sec-Fetch-Dest': 'empty' }, pdfBytes],
      ['/docs/guide.pdf?v=3', { 'Sec-Fetch-Dest': 'document' }, 'index'],
      ['/docs/guide.pdf', { Accept: 'application/pdf' }, pdfBytes],
      ['/a.py', { Accept: 'text/html,application/xhtml+xml' }, 'index'],
      ['/a.py', { 'Sec-Fetch-Dest': 'script', Accept: 'text/html' }, Buffer.from('print("a")\n')],
      ['/image.png', { 'Sec-Fetch-Dest': 'document' }, pngBytes],
    ];
    for (const [target, headers, expected] of cases) {
      const res = await get(folder, target, headers);
      const what = `${target} ${JSON.stringify(headers)}`;
      if (expected === 'index') {
        assert.ok(isIndex(res), `${what} gives the page`);
      } else {
        assert.equal(res.status, 200, what);
        assert.deepEqual(res.body, expected, what);
        assert.equal(res.headers.get('content-security-policy'),
          'sandbox allow-scripts allow-popups allow-forms allow-modals');
      }
    }
    assert.equal((await get(folder, '/docs/guide.pdf')).headers.get('content-type'), 'application/pdf');
  });

  test('file mode: another markdown file is the page, anything else beside it is the file', async () => {
    assert.ok(isIndex(await get(file, '/')));
    assert.ok(isIndex(await get(file, '/notes.md')));
    assert.ok(isIndex(await get(file, '/other.md', { 'Sec-Fetch-Dest': 'empty' })));
    const image = await get(file, '/image.png');
    assert.equal(image.status, 200);
    assert.equal(image.headers.get('content-type'), 'image/png');
    assert.deepEqual(image.body, pngBytes);
    // Only markdown is a deep link here, even for a navigation.
    const py = await get(file, '/a.py', { 'Sec-Fetch-Dest': 'document' });
    assert.deepEqual(py.body, Buffer.from('print("a")\n'));
  });

  test('missing files, directories and every path escape answer 404 and read nothing outside', async () => {
    const targets = [
      '/nothing.png',
      '/docs',
      '/docs/',
      '/empty',
      '/../secret.txt',
      '/%2e%2e/secret.txt',
      '/%2E%2E%2Fsecret.txt',
      '/..%2fsecret.txt',
      '/..%2f..%2fetc/passwd',
      '/docs/..%2f..%2fsecret.txt',
      '/docs/../../secret.txt',
      '/./../secret.txt',
      '//etc/passwd',
      '///../secret.txt',
      '/docs/#/../../secret.txt',
      '/#/../../secret.txt',
      '/..\\secret.txt',
      '/docs\\..\\..\\secret.txt',
      '/%5c..%5csecret.txt',
      '/static/../../secret.txt',
      '/notes.md%00.png',
      `http://localhost:${folder.port}/../secret.txt`,
    ];
    for (const server of [folder, file]) {
      for (const target of targets) {
        const res = await rawRequest(server.port, target.replace(String(folder.port), String(server.port)));
        assert.equal(res.status, 404, `${target} (${server === folder ? 'folder' : 'file'} mode)`);
        assert.equal(res.body, '404 page not found\n', target);
      }
      // Markdown outside the tree is only ever answered with the page.
      const md = await rawRequest(server.port, '/../secret.md');
      assert.equal(md.status, 200);
      assert.ok(!md.body.includes(SECRET));
    }
  });
});

describe('conditional and range requests', () => {
  test('a single byte range gives 206 with its bytes; an unsatisfiable one 416', async () => {
    const ranges = [
      ['bytes=10-19', 10, 19],
      ['bytes=990-', 990, 999],
      ['bytes=-5', 995, 999],
      ['bytes=995-5000', 995, 999],
      ['bytes=0-0', 0, 0],
    ];
    for (const [range, first, last] of ranges) {
      const res = await get(folder, '/data.bin', { Range: range });
      assert.equal(res.status, 206, range);
      assert.equal(res.headers.get('content-range'), `bytes ${first}-${last}/1000`, range);
      assert.equal(res.headers.get('content-length'), String(last - first + 1));
      assert.deepEqual(res.body, binBytes.subarray(first, last + 1), range);
    }
    for (const range of ['bytes=1000-', 'bytes=5000-6000', 'bytes=20-10', 'bytes=x-y', 'bytes=-0', 'pages']) {
      const res = await get(folder, '/data.bin', { Range: range });
      assert.equal(res.status, 416, range);
      assert.equal(res.headers.get('content-range'), 'bytes */1000', range);
    }
    const whole = await get(folder, '/data.bin', { Range: 'items=1-2' });
    assert.equal(whole.status, 200);
    assert.deepEqual(whole.body, binBytes);
  });

  test('If-Modified-Since answers 304 until the file changes', async () => {
    const first = await get(folder, '/image.png');
    const stamp = first.headers.get('last-modified');
    assert.match(stamp, /^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$/);

    const same = await rawRequest(folder.port, '/image.png', { headers: { 'If-Modified-Since': stamp } });
    assert.equal(same.status, 304);
    assert.equal(same.body, '');
    assert.equal(same.headers['content-length'], undefined);

    const older = new Date(Date.parse(stamp) - 60000).toUTCString();
    assert.equal((await get(folder, '/image.png', { 'If-Modified-Since': older })).status, 200);

    const later = new Date(Date.parse(stamp) + 120000);
    fs.utimesSync(path.join(root, 'image.png'), later, later);
    const changed = await get(folder, '/image.png', { 'If-Modified-Since': stamp });
    assert.equal(changed.status, 200);
    assert.deepEqual(changed.body, pngBytes);
  });

  test('one keep-alive connection carries answers of every shape, pipelined', async () => {
    const host = `Host: localhost:${folder.port}`;
    const requests = [
      ['GET', '/api/mode', [], 200],
      ['GET', '/image.png', ['If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT'], 304],
      ['GET', '/data.bin', ['Range: bytes=5000-'], 416],
      ['HEAD', '/data.bin', [], 200],
      ['GET', '/data.bin', ['Range: bytes=1-3'], 206],
      ['POST', '/api/select?path=missing.md', ['Content-Length: 5'], 400, 'hello'],
      ['GET', '/nothing.png', [], 404],
      ['GET', '/api/mode', ['Connection: close'], 200],
    ];
    const socket = net.connect(folder.port, '127.0.0.1');
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    await once(socket, 'connect');
    socket.write(requests.map(([method, target, headers, , body = '']) =>
      `${method} ${target} HTTP/1.1\r\n${[host, ...headers].join('\r\n')}\r\n\r\n${body}`).join(''));
    await once(socket, 'close');
    let rest = Buffer.concat(chunks);
    const answers = [];
    for (const [method] of requests) {
      const res = parseResponse(rest, { head: method === 'HEAD' });
      assert.ok(res?.complete, `answer ${answers.length + 1} is whole`);
      answers.push(res);
      rest = rest.subarray(res.size);
    }
    assert.equal(rest.length, 0, 'nothing after the last answer');
    assert.deepEqual(answers.map((a) => a.status), requests.map((r) => r[3]));
    assert.equal(answers[3].headers['content-length'], '1000');
    assert.deepEqual(answers[4].body, binBytes.subarray(1, 4));
  });
});

describe('document routes', () => {
  test('/api/mode names the mode and its path, nothing else', async () => {
    const folderMode = await (await fetch(`${folder.url}/api/mode`)).json();
    assert.deepEqual(Object.entries(folderMode), [['mode', 'folder'], ['root', root]]);
    const fileMode = await (await fetch(`${file.url}/api/mode`)).json();
    assert.deepEqual(Object.entries(fileMode), [['mode', 'file'], ['filename', path.join(root, 'notes.md')]]);
  });

  test('/api/tree lists one level: directories first, then by lowered name', async () => {
    const res = await fetch(`${folder.url}/api/tree?path=list`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
    const top = await res.json();
    assert.deepEqual(Object.keys(top), ['name', 'path', 'isDir', 'children']);
    assert.equal(top.name, 'list');
    assert.equal(top.path, 'list');
    assert.equal(top.isDir, true);
    assert.deepEqual(
      top.children.map((c) => [c.name, c.path, c.isDir, 'children' in c]),
      [
        ['.github', 'list/.github', true, false],
        ['src', 'list/src', true, false],
        ['Zeta', 'list/Zeta', true, false],
        ['.env', 'list/.env', false, false],
        ['A.md', 'list/A.md', false, false],
        ['b.md', 'list/b.md', false, false],
        ['Makefile', 'list/Makefile', false, false],
        ['README.md', 'list/README.md', false, false],
        ['readme.md', 'list/readme.md', false, false],
      ],
    );

    const rootLevel = await (await fetch(`${folder.url}/api/tree`)).json();
    assert.equal(rootLevel.name, 'served');
    assert.equal(rootLevel.path, '');
    assert.deepEqual(rootLevel.children.map((c) => c.name),
      ['docs', 'empty', 'folder.md', 'list', 'a.py', 'notes.md']);

    const empty = await (await fetch(`${folder.url}/api/tree?path=empty`)).json();
    assert.deepEqual(empty, { name: 'empty', path: 'empty', isDir: true });
  });

  test('/api/tree refuses what it may not list', async () => {
    for (const rel of ['node_modules', 'list/node_modules', 'list/.git', '../x', '..', 'notes.md', 'missing', 'list/linkdir/..%2f..%2f..']) {
      const res = await fetch(`${folder.url}/api/tree?path=${rel}`);
      assert.equal(res.status, 400, rel);
      assert.equal(await res.text(), 'invalid path\n', rel);
    }
  });

  test('/api/file answers the bytes or the resolver\'s error', async () => {
    const ok = [
      ['docs/guide.md', Buffer.from('# guide\n')],
      ['docs/guide.pdf', pdfBytes],
      ['node_modules/pkg/readme.md', Buffer.from('hidden from the tree, not from the file route')],
      ['docs/../notes.md', Buffer.from('# notes\n')],
    ];
    for (const [rel, bytes] of ok) {
      const res = await fetch(`${folder.url}/api/file?path=${encodeURIComponent(rel)}`);
      assert.equal(res.status, 200, rel);
      assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), bytes, rel);
    }
    const refused = [
      ['', 'empty path'],
      ['../secret.md', 'path escapes root'],
      ['docs/../../secret.md', 'path escapes root'],
      ['docs', 'file type not allowed'],
      ['image.png', 'file type not allowed'],
      ['folder.md', 'path is a directory'],
      ['missing.md', `stat ${path.join(root, 'missing.md')}: no such file or directory`],
      // An absolute path stays below the root.
      [path.join(outer, 'secret.md'), `stat ${root}${path.join(outer, 'secret.md')}: no such file or directory`],
    ];
    for (const [rel, message] of refused) {
      const res = await fetch(`${folder.url}/api/file?path=${encodeURIComponent(rel)}`);
      assert.equal(res.status, 400, rel);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
      assert.equal(await res.text(), `${message}\n`, rel);
    }
    // A missing key counts as empty.
    assert.equal(await (await fetch(`${folder.url}/api/file?other=notes.md`)).text(), 'empty path\n');
  });

  test('/api/select answers 204 or the resolver\'s error', async () => {
    for (const rel of ['notes.md', 'docs/guide.pdf', '']) {
      const res = await fetch(`${folder.url}/api/select?path=${encodeURIComponent(rel)}`, { method: 'POST' });
      assert.equal(res.status, 204, rel);
      assert.equal(await res.text(), '');
    }
    const refused = [
      ['../secret.md', 'path escapes root'],
      ['docs', 'file type not allowed'],
      ['folder.md', 'path is a directory'],
      ['missing.md', `stat ${path.join(root, 'missing.md')}: no such file or directory`],
    ];
    for (const [rel, message] of refused) {
      const res = await fetch(`${folder.url}/api/select?path=${encodeURIComponent(rel)}`);
      assert.equal(res.status, 400, rel);
      assert.equal(await res.text(), `${message}\n`, rel);
    }
  });

  test('in file mode the three routes answer with their mode message', async () => {
    const routes = [
      ['/api/tree', 'tree is only available in folder mode'],
      ['/api/file?path=notes.md', 'file API is only available in folder mode'],
      ['/api/select?path=notes.md', 'select API is only available in folder mode'],
    ];
    for (const [target, message] of routes) {
      const res = await fetch(`${file.url}${target}`);
      assert.equal(res.status, 400, target);
      assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
      assert.equal(await res.text(), `${message}\n`);
    }
  });
});
