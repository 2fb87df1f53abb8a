// Path tests, language choice and line handling of the code viewer.
import './support/vendor-loader.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const {
  isMarkdownPath, isCodeViewerPath, isPdfPath, detectLanguage,
  normalizeContent, countLines, escapeHtml, highlightCode, MAX_HIGHLIGHT_CHARS,
} = await import('../../static/js/code-viewer.js');

test('path tests choose the viewer', () => {
  const cases = [
    // path, markdown, code viewer, pdf
    ['README.MD', true, false, false],
    ['docs/notes.markdown', true, false, false],
    ['a.mdown', true, false, false],
    ['a.MKD', true, false, false],
    ['report.PDF', false, false, true],
    ['Dockerfile', false, true, false],
    ['sub\\dir\\Makefile', false, true, false],
    ['.env', false, true, false],
    ['config/.env.local', false, true, false],
    ['.environment', false, false, false],
    ['.gitignore', false, true, false],
    ['.bashrc', false, false, false],
    ['src/main.go', false, true, false],
    ['x.R', false, true, false],
    ['go.sum', false, true, false],
    ['server.log', false, false, false],
    ['Makefile.bak', false, false, false],
    ['noext', false, false, false],
    ['dir.d/noext', false, false, false],
  ];
  for (const [path, md, code, pdf] of cases) {
    assert.equal(isMarkdownPath(path), md, `isMarkdownPath(${path})`);
    assert.equal(isCodeViewerPath(path), code, `isCodeViewerPath(${path})`);
    assert.equal(isPdfPath(path), pdf, `isPdfPath(${path})`);
  }
});

test('language from the file name', () => {
  const cases = [
    ['.env.local', 'ini'],
    ['.ENV', 'ini'],
    ['Dockerfile', 'dockerfile'],
    ['a/b/makefile', 'makefile'],
    ['.editorconfig', 'ini'],
    ['app.config.ts', 'typescript'],
    ['App.TSX', 'typescript'],
    ['lib.cjs', 'javascript'],
    ['x.h', 'c'],
    ['x.hpp', 'cpp'],
    ['run.fish', 'bash'],
    ['page.svelte', 'xml'],
    ['Cargo.toml', 'ini'],
    ['build.gradle', 'gradle'],
    ['yarn.lock', 'plaintext'],
    ['notes.txt', 'plaintext'],
    ['.bashrc', 'plaintext'],
    ['LICENSE', 'plaintext'],
    ['archive.tar.gz', 'plaintext'],
    ['win\\path\\main.rs', 'rust'],
  ];
  for (const [path, language] of cases) {
    assert.equal(detectLanguage(path), language, path);
  }
});

test('line endings and line counts', () => {
  const cases = [
    // text, normalised, lines
    ['', '', 1],
    ['\n', '', 1],
    ['a', 'a', 1],
    ['a\n', 'a', 1],
    ['a\n\n', 'a\n', 2],
    ['a\r\nb\r\n', 'a\nb', 2],
    ['a\rb\r', 'a\nb', 2],
    ['a\r\n\r\n', 'a\n', 2],
    ['a\r\r\nb', 'a\n\nb', 3],
  ];
  for (const [text, normalised, lines] of cases) {
    assert.equal(normalizeContent(text), normalised, JSON.stringify(text));
    assert.equal(countLines(normalizeContent(text)), lines, JSON.stringify(text));
  }
  const unix = 'one\ntwo\n\nfour\n';
  assert.equal(normalizeContent(unix.replace(/\n/g, '\r\n')), normalizeContent(unix));
});

test('escaping for plain text', () => {
  assert.equal(escapeHtml('a<b> && "c" \'d\''), 'a&lt;b&gt; &amp;&amp; "c" \'d\'');
  assert.equal(escapeHtml('&lt;'), '&amp;lt;');
});

test('highlighting falls back to escaped plain text', () => {
  const dockerfile = highlightCode('FROM debian\nRUN echo <x>', 'dockerfile');
  assert.equal(dockerfile.language, 'dockerfile');
  assert.match(dockerfile.html, /<span class="hljs-keyword">FROM<\/span>/);
  assert.match(dockerfile.html, /&lt;x&gt;/);

  assert.deepEqual(highlightCode('a < b', 'plaintext'), { html: 'a &lt; b', language: 'plaintext' });
  assert.deepEqual(highlightCode('a < b', 'no-such-language'), { html: 'a &lt; b', language: 'plaintext' });

  const line = 'x = 12;\n';
  const atLimit = line.repeat(MAX_HIGHLIGHT_CHARS / line.length);
  assert.equal(atLimit.length, MAX_HIGHLIGHT_CHARS);
  assert.equal(highlightCode(atLimit, 'python').language, 'python');
  const over = highlightCode(`${atLimit}<`, 'python');
  assert.equal(over.language, 'plaintext');
  assert.ok(over.html.endsWith('x = 12;\n&lt;'));
});
