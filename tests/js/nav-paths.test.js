import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  anchorFromLocation,
  baseName,
  documentAddress,
  pathFromLocation,
  pdfAddress,
  resolveDocumentLink,
} from '../../static/js/nav-paths.js';
import { clampWidth, parseStoredWidth } from '../../static/js/sidebar-resizer.js';

const ORIGIN = 'http://localhost:8642';

test('pathFromLocation reads the document path from the address', () => {
  const cases = [
    ['/', ''],
    ['', ''],
    ['/docs/guide.md', 'docs/guide.md'],
    ['//docs/guide.md', 'docs/guide.md'],
    ['/%ED%95%9C%EA%B8%80/a%20b.md', '한글/a b.md'],
    ['/bad%zz.md', ''],
  ];
  for (const [pathname, want] of cases) {
    assert.equal(pathFromLocation({ pathname }), want, pathname);
  }
});

test('anchorFromLocation decodes the fragment that browsers keep encoded', () => {
  assert.equal(anchorFromLocation({ hash: '' }), '');
  assert.equal(anchorFromLocation({ hash: '#setup' }), 'setup');
  assert.equal(anchorFromLocation({ hash: '#%EC%84%A4%EC%A0%95' }), '설정');
  assert.equal(anchorFromLocation({ hash: '#100%' }), '100%');
});

test('documentAddress encodes each part and round-trips through pathFromLocation', () => {
  assert.equal(documentAddress('docs/guide.md', 'setup'), '/docs/guide.md#setup');
  const odd = 'a #1/b?c/100% 설정.md';
  const address = documentAddress(odd);
  assert.equal(address, '/a%20%231/b%3Fc/100%25%20%EC%84%A4%EC%A0%95.md');
  assert.equal(pathFromLocation(new URL(address, ORIGIN)), odd);
});

test('resolveDocumentLink', () => {
  const cases = [
    // [href, open file, expected]
    ['../other.md#part', 'docs/a.md', { path: 'other.md', anchor: 'part' }],
    ['b.md', 'docs/a.md', { path: 'docs/b.md', anchor: '' }],
    ['./sub/c.py?x=1#L3', 'docs/a.md', { path: 'docs/sub/c.py', anchor: 'L3' }],
    ['/root.md', 'docs/a.md', { path: 'root.md', anchor: '' }],
    ['my%20notes.md#%EC%84%A4', 'a.md', { path: 'my notes.md', anchor: '설' }],
    ['../../../../up.md', 'docs/a.md', { path: 'up.md', anchor: '' }],
    ['other.md', 'dir with space/#hash/a.md', { path: 'dir with space/#hash/other.md', anchor: '' }],
    ['http:same.md', 'docs/a.md', { path: 'docs/same.md', anchor: '' }],
    ['https://example.com/a.md', 'docs/a.md', null],
    ['HTTP://example.com/a.md', 'docs/a.md', null],
    ['//example.com/a.md', 'docs/a.md', null],
    ['mailto:me@example.com', 'docs/a.md', null],
    ['javascript:alert(1)', 'docs/a.md', null],
    ['https:other.md', 'docs/a.md', null],
    ['#part', 'docs/a.md', null],
    ['', 'docs/a.md', null],
    [null, 'docs/a.md', null],
    ['/', 'docs/a.md', null],
  ];
  for (const [href, open, want] of cases) {
    assert.deepEqual(resolveDocumentLink(href, open, ORIGIN), want, String(href));
  }
});

test('PDF addresses use the base name and the cache-busting counter', () => {
  assert.equal(baseName('C:\\docs\\report.pdf'), 'report.pdf');
  assert.equal(baseName('/home/u/docs/report.pdf'), 'report.pdf');
  assert.equal(baseName('report.pdf'), 'report.pdf');
  assert.equal(pdfAddress('papers/a b.pdf', 3), '/papers/a%20b.pdf?v=3');
});

test('sidebar width: stored text and clamping', () => {
  const stored = [
    [null, null], ['', null], ['abc', null], ['12.5', null], ['300px', null],
    ['300', 300], [' 300 ', 300], ['-5', -5],
  ];
  for (const [text, want] of stored) assert.equal(parseStoredWidth(text), want, String(text));

  const clamps = [
    // [width, window width, expected]
    [1000, 800, 560],
    [100, 800, 160],
    [300.6, 800, 301],
    [300, 200, 160], // the bound never drops below the minimum
    [-5, 1200, 160],
  ];
  for (const [width, vw, want] of clamps) assert.equal(clampWidth(width, vw), want, `${width}@${vw}`);
});
