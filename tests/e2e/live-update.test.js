// Live updates over /ws: what a page receives on connect and after each way
// an editor saves the open file, in file mode and in folder mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { openLive } from './support/ws.js';

const pdfBytes = Buffer.from('%PDF-1.4\n1 0 obj\n<<>>\nendobj\n', 'latin1');

let fileDir; // file mode serves fileDir/doc.md, and a second run fileDir/paper.pdf
let root; // folder mode
let fileMode;
let pdfMode;
let folderMode;
const sockets = [];

async function live(server) {
  const socket = await openLive(server.url);
  sockets.push(socket);
  return socket;
}

before(async () => {
  fileDir = fs.realpathSync(writeTree(tempDir(), {
    'doc.md': 'first content\n',
    'paper.pdf': pdfBytes,
    'neighbour.md': 'n\n',
  }));
  root = fs.realpathSync(writeTree(tempDir(), {
    'docs/doc.md': 'folder content\n',
    'docs/other.md': 'other\n',
    'docs/guide.pdf': pdfBytes,
    'elsewhere/x.md': 'x\n',
  }));
  [fileMode, pdfMode, folderMode] = await Promise.all([
    startFolian({ cwd: fileDir, args: ['doc.md'] }),
    startFolian({ cwd: fileDir, args: ['paper.pdf'] }),
    startFolian({ cwd: root }),
  ]);
});

after(async () => {
  for (const s of sockets) s.close();
  await Promise.all([fileMode, pdfMode, folderMode].map((s) => s?.stop()));
  for (const dir of [fileDir, root]) fs.rmSync(dir, { recursive: true, force: true });
});

async function select(rel) {
  const res = await fetch(`${folderMode.url}/api/select?path=${encodeURIComponent(rel)}`);
  assert.equal(res.status, 204, `select ${rel}: ${await res.text()}`);
}

// The next folder-mode message, decoded; the members must come in this order.
async function nextFileMessage(socket) {
  const text = await socket.next();
  const message = JSON.parse(text);
  assert.deepEqual(Object.keys(message), ['path', 'content'], text);
  return message;
}

// Ways editors replace a file's content. Each leaves `file` holding `text`,
// which is one line ending in a line feed.
const saves = {
  'a plain write': (file, text) => fs.writeFileSync(file, text),
  'sed -i': (file, text) => execFileSync('sed', ['-i', `s/^.*$/${text.trimEnd()}/`, file]),
  "vim's rename and write": (file, text) => {
    const probe = path.join(path.dirname(file), '4913');
    fs.writeFileSync(probe, '');
    fs.unlinkSync(probe);
    fs.renameSync(file, `${file}~`);
    fs.writeFileSync(file, text);
    fs.unlinkSync(`${file}~`);
  },
  "JetBrains' safe write": (file, text) => {
    fs.writeFileSync(`${file}___jb_tmp___`, text);
    fs.renameSync(file, `${file}___jb_old___`);
    fs.renameSync(`${file}___jb_tmp___`, file);
    fs.unlinkSync(`${file}___jb_old___`);
  },
  'a temporary file renamed over it': (file, text) => {
    const temp = path.join(path.dirname(file), `.${path.basename(file)}.tmp-1234`);
    fs.writeFileSync(temp, text);
    fs.renameSync(temp, file);
  },
  'delete and recreate': (file, text) => {
    fs.unlinkSync(file);
    fs.writeFileSync(file, text);
  },
};

// Ten writes within 50 ms must give one message with the last text. A
// loaded machine can stall the writer for longer than the debounce delay;
// such a burst proves nothing, so it is tried again.
async function burstGivesOneMessage(t, socket, file, receive) {
  for (let attempt = 0; attempt < 6; attempt++) {
    const start = performance.now();
    let text;
    for (let i = 0; i < 10; i++) {
      text = `burst ${attempt}.${i}\n`;
      fs.writeFileSync(file, text);
    }
    if (performance.now() - start > 50) {
      await socket.quiet(400);
      continue;
    }
    assert.equal(await receive(), text);
    assert.deepEqual(await socket.quiet(), [], 'ten quick writes give one message');
    return;
  }
  t.skip('the machine was too busy to write ten times within 50 ms');
}

// ---- file mode ----

test('file mode: a page gets the content at once, then one message per save', async (t) => {
  const socket = await live(fileMode);
  assert.equal(await socket.next(), 'first content\n');
  assert.deepEqual(await socket.quiet(), []);

  fs.writeFileSync(path.join(fileDir, 'neighbour.md'), 'changed\n');
  assert.deepEqual(await socket.quiet(), [], 'another file of the folder sends nothing');

  await burstGivesOneMessage(t, socket, path.join(fileDir, 'doc.md'), () => socket.next());
});

test('file mode: every way of saving gives exactly one message and the watch goes on', async () => {
  const file = path.join(fileDir, 'doc.md');
  const socket = await live(fileMode);
  await socket.next(); // the content on connect
  for (const [way, save] of Object.entries(saves)) {
    const text = `saved by ${way.replace(/\W+/g, ' ')}\n`;
    save(file, text);
    assert.equal(await socket.next(), text, way);
    assert.deepEqual(await socket.quiet(), [], `${way}: one message`);
    fs.writeFileSync(file, `after ${way}\n`);
    assert.equal(await socket.next(), `after ${way}\n`, `${way}: still watched`);
  }
  assert.deepEqual(await socket.quiet(), []);
});

test('file mode: invalid UTF-8 arrives with replacement characters and the page stays connected', async () => {
  const file = path.join(fileDir, 'doc.md');
  const socket = await live(fileMode);
  await socket.next();
  fs.writeFileSync(file, Buffer.from('caf\xe9 na\xefve \xff\n', 'latin1'));
  assert.equal(await socket.next(), 'caf\ufffd na\ufffdve \ufffd\n');

  const late = await live(fileMode);
  assert.equal(await late.next(), 'caf\ufffd na\ufffdve \ufffd\n', 'the first message too');

  fs.writeFileSync(file, 'valid again\n');
  assert.equal(await socket.next(), 'valid again\n');
  assert.equal(await late.next(), 'valid again\n');
  assert.equal(socket.closed, null);
});

test('file mode: a large file arrives whole, on change and on connect', async () => {
  const file = path.join(fileDir, 'doc.md');
  const socket = await live(fileMode);
  await socket.next();
  const big = `${'# heading\n\n'}${'한글 text line\n'.repeat(200000)}`;
  fs.writeFileSync(`${file}.tmp`, big);
  fs.renameSync(`${file}.tmp`, file);
  assert.ok((await socket.next()) === big, 'the changed content, byte for byte');
  const late = await live(fileMode);
  assert.ok((await late.next()) === big, 'the content on connect');
});

test('file mode with a PDF: nothing on connect, an empty message per change', async () => {
  const socket = await live(pdfMode);
  assert.deepEqual(await socket.quiet(), []);
  fs.appendFileSync(path.join(fileDir, 'paper.pdf'), '% more\n');
  assert.equal(await socket.next(), '');
  assert.deepEqual(await socket.quiet(), []);
});

// ---- folder mode ----

test('folder mode: nothing on connect; the selected file\'s changes reach every page', async (t) => {
  const one = await live(folderMode);
  const two = await live(folderMode);
  await select('docs/doc.md');
  assert.deepEqual(await one.quiet(), []);

  fs.writeFileSync(path.join(root, 'docs/doc.md'), 'changed in folder mode\n');
  for (const socket of [one, two]) {
    assert.deepEqual(await nextFileMessage(socket), { path: 'docs/doc.md', content: 'changed in folder mode\n' });
  }

  // A page that goes away leaves the others connected.
  two.close();
  fs.writeFileSync(path.join(root, 'docs/doc.md'), 'after a page left\n');
  assert.deepEqual(await nextFileMessage(one), { path: 'docs/doc.md', content: 'after a page left\n' });

  fs.writeFileSync(path.join(root, 'docs/other.md'), 'other changed\n');
  fs.writeFileSync(path.join(root, 'docs/notes.txt~'), 'backup\n');
  assert.deepEqual(await one.quiet(), [], 'other files of the folder send nothing');

  await burstGivesOneMessage(t, one, path.join(root, 'docs/doc.md'), async () => {
    const message = await nextFileMessage(one);
    assert.equal(message.path, 'docs/doc.md');
    return message.content;
  });
});

test('folder mode: the watch follows the selection and stops when it is cleared', async () => {
  const socket = await live(folderMode);
  await select('elsewhere/x.md');
  fs.writeFileSync(path.join(root, 'docs/doc.md'), 'not selected any more\n');
  assert.deepEqual(await socket.quiet(), []);
  fs.writeFileSync(path.join(root, 'elsewhere/x.md'), 'x changed\n');
  assert.deepEqual(await nextFileMessage(socket), { path: 'elsewhere/x.md', content: 'x changed\n' });

  await select('docs/guide.pdf');
  fs.appendFileSync(path.join(root, 'docs/guide.pdf'), '% more\n');
  assert.deepEqual(await nextFileMessage(socket), { path: 'docs/guide.pdf', content: '' });

  await select('');
  fs.writeFileSync(path.join(root, 'docs/guide.pdf'), pdfBytes);
  fs.writeFileSync(path.join(root, 'elsewhere/x.md'), 'x again\n');
  assert.deepEqual(await socket.quiet(), [], 'nothing selected, nothing sent');
});

test('folder mode: every way of saving gives exactly one message and the watch goes on', async () => {
  const file = path.join(root, 'docs/doc.md');
  fs.writeFileSync(file, 'start\n');
  const socket = await live(folderMode);
  await select('docs/doc.md');
  for (const [way, save] of Object.entries(saves)) {
    const text = `saved by ${way.replace(/\W+/g, ' ')}\n`;
    save(file, text);
    assert.deepEqual(await nextFileMessage(socket), { path: 'docs/doc.md', content: text }, way);
    assert.deepEqual(await socket.quiet(), [], `${way}: one message`);
    fs.writeFileSync(file, `after ${way}\n`);
    assert.deepEqual(await nextFileMessage(socket), { path: 'docs/doc.md', content: `after ${way}\n` });
  }
  assert.deepEqual(await socket.quiet(), []);
});

test('folder mode: invalid UTF-8 arrives with replacement characters and the page stays connected', async () => {
  const file = path.join(root, 'docs/doc.md');
  const socket = await live(folderMode);
  await select('docs/doc.md');
  fs.writeFileSync(file, Buffer.from('\xc0\xaf r\xe9sum\xe9\n', 'latin1'));
  assert.deepEqual(await nextFileMessage(socket), { path: 'docs/doc.md', content: '\ufffd\ufffd r\ufffdsum\ufffd\n' });
  fs.writeFileSync(file, 'valid again\n');
  assert.deepEqual(await nextFileMessage(socket), { path: 'docs/doc.md', content: 'valid again\n' });
  assert.equal(socket.closed, null);
});
