// Markdown rendering in headless Chromium: a generated 10,000-line document
// (about 2,000 blocks with headings, paragraphs, lists, code fences and
// tables) served in file mode. Measures the first full render, the block
// patch after a one-paragraph change (median of CHANGES runs), and beside it
// a naive full re-render of the same text through marked and innerHTML.
//
//   node bench/render.js [path/to/folian]   (default: build/folian)
import fs from 'node:fs';
import path from 'node:path';

const binary = process.argv[2] || path.resolve('build/folian');
process.env.FOLIAN_BIN = path.resolve(binary);
// Imported after FOLIAN_BIN is set: the support module reads it once.
const { startFolian, tempDir } = await import('../tests/e2e/support/folian.js');
const { launchBrowser, watchPage } = await import('../tests/e2e/support/browser.js');

const CHANGES = Number(process.env.CHANGES || 5);
const SECTIONS = 200; // 50 lines and about 10 blocks each
const MIDDLE = SECTIONS / 2;
const LAST_WORDS = 'end-of-benchmark-document';
const TIMEOUT = 120000;

function paragraph(s, tag) {
  return [
    `Section ${s} paragraph ${tag}: the quick brown fox jumps over the lazy dog, **bold words**,`,
    `*emphasis*, \`inline code\` and a [link](https://example.com/${s}) to keep the inline`,
    `parser busy. 한국어 문장도 조금 섞어 둡니다 (${s}).`,
  ];
}

function section(s, middleText) {
  const lines = [`## Section ${s}`, ''];
  lines.push(...(middleText ?? paragraph(s, 'a')), '');
  for (let i = 1; i <= 5; i++) lines.push(`- item ${i} of section ${s} with *some* text`);
  lines.push('', '```js');
  for (let i = 0; i < 11; i++) lines.push(`const value${i} = compute(${s}, ${i}); // line ${i}`);
  lines.push('```', '');
  lines.push('| name | value | note |', '|:-----|------:|------|');
  for (let i = 0; i < 5; i++) lines.push(`| row ${i} | ${s * 10 + i} | cell text ${i} |`);
  lines.push('');
  lines.push(...paragraph(s, 'b'), '');
  lines.push(`1. first step of ${s}`, `2. second step of ${s}`, `3. third step of ${s}`, '');
  lines.push(...paragraph(s, 'c'), '');
  lines.push(`> A quote in section ${s}.`, '');
  lines.push(`### Notes ${s}`, '');
  return lines;
}

// The middle section's first paragraph carries `token` (null: the original).
function documentText(token) {
  const lines = ['# Render benchmark', ''];
  for (let s = 1; s <= SECTIONS; s++) {
    const changed = s === MIDDLE && token ? paragraph(s, `a ${token}`) : null;
    lines.push(...section(s, changed));
  }
  lines.push(LAST_WORDS, '');
  return lines.join('\n');
}

// Runs in the page before its own scripts (through the DevTools protocol, so
// the page's script policy does not apply). The app patches the preview
// synchronously inside its socket 'message' listener, so:
//  - wrapping WebSocket.prototype.addEventListener stamps the moment the
//    listener is entered (the message arrival as the page sees it) and the
//    moment it returns;
//  - a MutationObserver on the preview fires at the microtask checkpoint
//    right after that listener, with the DOM already patched; it stamps the
//    time, then checks that the expected text is present and counts the
//    wrappers that were added (the re-rendered blocks).
function pageProbe(lastWords) {
  const bench = { messages: [], mutations: [], firstRenderAt: null, expect: null };
  window.__bench = bench;
  const original = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, listener, options) {
    if (type !== 'message' || typeof listener !== 'function') {
      return original.call(this, type, listener, options);
    }
    const wrapped = function (event) {
      const start = performance.now();
      try {
        return listener.call(this, event);
      } finally {
        bench.messages.push({ queuedAt: event.timeStamp, start, end: performance.now(), size: String(event.data).length });
      }
    };
    return original.call(this, type, wrapped, options);
  };

  const watch = () => {
    const preview = document.getElementById('preview');
    if (!preview) return;
    new MutationObserver((records) => {
      const at = performance.now();
      let added = 0;
      for (const r of records) {
        for (const n of r.addedNodes) if (n.nodeType === 1 && n.hasAttribute('data-block-index')) added += 1;
      }
      const text = preview.textContent;
      if (bench.firstRenderAt === null && text.includes(lastWords)) bench.firstRenderAt = at;
      if (bench.expect && text.includes(bench.expect)) {
        bench.mutations.push({ token: bench.expect, at, added });
        bench.expect = null;
      }
    }).observe(preview, { childList: true, subtree: true, characterData: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

const ms = (v) => `${v.toFixed(1)} ms`;

const dir = tempDir('folian-bench-');
const file = path.join(dir, 'doc.md');
const original = documentText(null);
fs.writeFileSync(file, original);
const app = await startFolian({ cwd: dir, args: ['doc.md'] });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const seen = watchPage(page);
  await page.addInitScript(pageProbe, LAST_WORDS);

  // performance.now() counts from the navigation start of the page.
  await page.goto(app.url);
  await page.waitForFunction(() => window.__bench.firstRenderAt !== null, null, { timeout: TIMEOUT });
  const first = await page.evaluate(() => ({
    at: window.__bench.firstRenderAt,
    wrappers: document.querySelectorAll('#preview > [data-block-index]').length,
    blocks: document.querySelectorAll('#preview > [data-block-index]:not([data-block-type="empty"])').length,
    message: window.__bench.messages.at(-1),
  }));

  const patch = [];
  const handler = [];
  const full = [];
  let added = [];
  for (let i = 1; i <= CHANGES; i++) {
    const token = `changed-paragraph-${i}-${Date.now()}`;
    const text = documentText(token);
    await page.evaluate((t) => { window.__bench.expect = t; }, token);
    fs.writeFileSync(file, text);
    await page.waitForFunction((t) => window.__bench.mutations.some((m) => m.token === t), token, { timeout: TIMEOUT });
    const r = await page.evaluate((t) => {
      const m = window.__bench.mutations.find((x) => x.token === t);
      // The message whose handling produced this mutation.
      const msg = window.__bench.messages.filter((x) => x.start <= m.at).at(-1);
      return { patch: m.at - msg.start, handler: msg.end - msg.start, added: m.added };
    }, token);
    patch.push(r.patch);
    handler.push(r.handler);
    added.push(r.added);

    // The naive alternative: the whole new text through marked into a
    // detached element (the same marked instance and options the page uses).
    full.push(await page.evaluate(async (whole) => {
      const { marked } = await import('/static/vendor/marked/marked.esm.js');
      const target = document.createElement('div');
      const start = performance.now();
      target.innerHTML = marked.parse(whole);
      return performance.now() - start;
    }, text));
  }

  const p = median(patch);
  const f = median(full);
  console.log(`document: ${original.split('\n').length - 1} lines, ${(original.length / 1024).toFixed(0)} KB, ${first.wrappers} block wrappers (${first.blocks} not blank)`);
  console.log(`first full render (navigation -> all wrappers): ${ms(first.at)} (its message handler: ${ms(first.message.end - first.message.start)})`);
  console.log(`one-paragraph patch (message -> patched DOM), median of ${CHANGES}: ${ms(p)}  [runs: ${patch.map((v) => v.toFixed(1)).join(', ')}; handler ${ms(median(handler))}; wrappers re-rendered: ${added.join(', ')}]`);
  console.log(`naive full re-render (marked.parse + innerHTML), median of ${CHANGES}: ${ms(f)}  [runs: ${full.map((v) => v.toFixed(1)).join(', ')}]`);
  console.log(`ratio patch / full: ${(p / f).toFixed(3)}`);
  if (seen.errors.length) console.log(`page errors: ${seen.errors.join(' | ')}`);
  await context.close();
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
