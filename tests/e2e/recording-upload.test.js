// POST /api/recording against the real binary: what lands on disk, byte for
// byte, and what is refused without leaving anything behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startFolian, tempDir, writeTree } from './support/folian.js';

let root;
let folian;
let recordings;

// An EBML header followed by padding: enough for a WebM sniffer.
const audioBytes = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3]), Buffer.alloc(60, 0x42)]);

// Written as text so that the large integer reaches the server unrounded.
// The page's own audio, savedAt and droppedWebEvents must not survive, and
// the events arrive out of order.
const metaText = `{
  "version": 1, "tool": "folian", "mode": "folder", "root": "/srv/docs",
  "startedAt": "2026-01-02T03:04:05.678Z", "durationMs": 4200,
  "device": "USB 마이크 <b>&", "big": 9007199254740993,
  "audio": "page.mp3", "savedAt": "yesterday", "droppedWebEvents": 7,
  "events": [
    {"type": "word", "t": 900, "file": "a.md", "line": 3, "text": "<b>&", "extra": {"z": 1, "a": [2, 0.5]}},
    {"t": 100, "type": "open", "file": "a.md"}
  ]
}`;

before(async () => {
  root = writeTree(tempDir(), { 'a.md': '# a\n' });
  folian = await startFolian({ cwd: root });
  recordings = path.join(folian.home, '.config', 'folian', 'folian-recordings');
});

after(async () => {
  await folian?.stop();
  fs.rmSync(root, { recursive: true, force: true });
  if (folian) fs.rmSync(folian.home, { recursive: true, force: true });
});

// `meta: undefined` leaves the field out.
function form(opts = {}) {
  const meta = 'meta' in opts ? opts.meta : metaText;
  const type = opts.type ?? 'audio/webm;codecs=opus';
  const body = new FormData();
  body.append('audio', new Blob([audioBytes], { type }), 'recording.webm');
  if (meta !== undefined) body.append('meta', meta);
  return body;
}

function upload(body, headers = {}) {
  return fetch(`${folian.url}/api/recording`, { method: 'POST', body, headers });
}

// Everything in the recordings root: rec-* directories and any stray stage files.
function rootEntries() {
  return fs.existsSync(recordings) ? fs.readdirSync(recordings).sort() : [];
}

const mode = (p) => fs.statSync(p).mode & 0o777;

test('an upload is stored with its meta in a private recording directory', async () => {
  const res = await upload(form());
  const text = await res.text();
  assert.equal(res.status, 200, text);
  assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
  const result = JSON.parse(text);
  assert.deepEqual(Object.keys(result).sort(), ['audio', 'dir', 'events', 'id', 'transcribing']);
  assert.match(result.id, /^rec-[0-9]{8}-[0-9]{6}(-[0-9]+)?$/);
  assert.equal(result.dir, path.join(recordings, result.id));
  assert.equal(result.audio, 'audio.webm');
  assert.equal(result.events, 'events.json');
  assert.equal(result.transcribing, true);

  assert.equal(mode(recordings), 0o700);
  assert.equal(mode(result.dir), 0o700);
  const audioFile = path.join(result.dir, 'audio.webm');
  const eventsFile = path.join(result.dir, 'events.json');
  assert.equal(mode(audioFile), 0o600);
  assert.equal(mode(eventsFile), 0o600);
  assert.deepEqual(fs.readFileSync(audioFile), audioBytes);
  assert.deepEqual(rootEntries(), [result.id], 'no stage file is left next to the recording');

  const written = fs.readFileSync(eventsFile, 'utf8');
  const savedAt = JSON.parse(written).savedAt;
  assert.match(savedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
  // The directory is named after the same moment.
  assert.equal(result.id.slice(4, 19), savedAt.slice(0, 19).replace(/[-:]/g, '').replace('T', '-'));

  const expected = `{
  "audio": "audio.webm",
  "big": 9007199254740992,
  "device": "USB 마이크 \\u003cb\\u003e\\u0026",
  "durationMs": 4200,
  "events": [
    {
      "file": "a.md",
      "t": 100,
      "type": "open"
    },
    {
      "extra": {
        "a": [
          2,
          0.5
        ],
        "z": 1
      },
      "file": "a.md",
      "line": 3,
      "t": 900,
      "text": "\\u003cb\\u003e\\u0026",
      "type": "word"
    }
  ],
  "mode": "folder",
  "root": "/srv/docs",
  "savedAt": "${savedAt}",
  "startedAt": "2026-01-02T03:04:05.678Z",
  "tool": "folian",
  "version": 1
}`;
  assert.equal(written, expected);
});

test('a meta that is not a JSON object is refused and nothing is kept', async () => {
  const before = rootEntries();
  const cases = [['null', 'null'], ['array', '[]'], ['empty', ''], ['missing', undefined],
    ['string', '"x"'], ['broken', '{"version": 1']];
  for (const [name, meta] of cases) {
    const res = await upload(form({ meta }));
    assert.equal(res.status, 400, name);
    assert.equal(await res.text(), 'meta must be a JSON object\n', name);
  }
  assert.deepEqual(rootEntries(), before);
});

test('the origin and the method are checked', async () => {
  const before = rootEntries();
  let res = await upload(form(), { Origin: 'http://evil.test' });
  assert.equal(res.status, 403);
  assert.equal(await res.text(), 'forbidden origin\n');

  res = await fetch(`${folian.url}/api/recording`);
  assert.equal(res.status, 405);
  assert.equal(await res.text(), 'method not allowed\n');
  assert.deepEqual(rootEntries(), before);

  // The page's own origin is welcome, and every upload gets a new directory.
  res = await upload(form({ type: 'audio/mp4' }), { Origin: folian.url });
  const result = JSON.parse(await res.text());
  assert.equal(res.status, 200);
  assert.equal(result.audio, 'audio.m4a');
  assert.ok(!before.includes(result.id), `${result.id} reused`);
  assert.deepEqual(fs.readFileSync(path.join(result.dir, 'audio.m4a')), audioBytes);
});
