// The code, PDF and media viewers in Chromium, driven through the page
// against the real binary.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, watchPage } from './support/browser.js';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { makePdf } from './support/pdf.js';

const WAIT = { timeout: 30000 };

let browser;
const servers = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await Promise.all(servers.map((s) => s.stop()));
  await browser?.close();
});

async function serve(files, args = []) {
  const dir = writeTree(tempDir(), files);
  const server = await startFolian({ cwd: dir, args });
  servers.push(server);
  return { dir, server };
}

// A fresh context per test; records the page's CSP violations as well.
async function openPage(server, address = '/') {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const seen = watchPage(page);
  await page.goto(server.url + address);
  return { context, page, seen };
}

async function assertClean(page, seen, server) {
  assert.deepEqual(await page.evaluate(() => window.__csp), [], 'CSP violations');
  assert.deepEqual(seen.errors, [], 'console errors');
  const foreign = seen.requests.filter((u) => !u.startsWith(`${server.url}/`) && !u.startsWith('data:'));
  assert.deepEqual(foreign, [], 'requests outside the folian server');
}

async function clickFile(page, relPath) {
  await page.locator(`#tree button.tree-file[data-path="${relPath}"]`).click(WAIT);
}

function codeState(page) {
  return page.evaluate(() => {
    const preview = document.getElementById('preview');
    const viewer = preview.querySelector(':scope > .code-viewer');
    if (!viewer) return null;
    const [gutter, pre] = viewer.children;
    const code = pre?.firstElementChild;
    return {
      only: preview.children.length === 1,
      lineCount: viewer.dataset.lineCount,
      gutter: gutter.textContent,
      gutterClass: `${gutter.className} ${gutter.getAttribute('aria-hidden')}`,
      preClass: pre.className,
      codeClass: code.className,
      highlighted: code.querySelector('span') !== null,
      content: code.textContent,
    };
  });
}

const CODE_CASES = [
  // name, text, line count, language, content shown
  ['unix.py', 'a = 1\n\nb = 2\n', 3, 'python', 'a = 1\n\nb = 2'],
  ['win.py', 'a = 1\r\n\r\nc = 3\r\n', 3, 'python', 'a = 1\n\nc = 3'],
  ['one-lf.txt', 'only one\n', 1, 'plaintext', 'only one'],
  ['two-lf.txt', 'only two\n\n', 2, 'plaintext', 'only two\n'],
  ['empty.go', '', 1, 'go', ''],
  ['.env.local', 'KEY=value\n', 1, 'ini', 'KEY=value'],
  ['Dockerfile', 'FROM debian\nRUN true\n', 2, 'dockerfile', 'FROM debian\nRUN true'],
  ['page.html', '<script>window.__ran = 1</script>\n', 1, 'xml', '<script>window.__ran = 1</script>'],
];

test('code viewer: line numbers, line endings and languages', async () => {
  const { server } = await serve(Object.fromEntries(CODE_CASES.map(([n, t]) => [n, t])));
  const { context, page, seen } = await openPage(server);
  for (const [name, , lines, language, content] of CODE_CASES) {
    await clickFile(page, name);
    await page.waitForFunction((n) => document.getElementById('filename-display').textContent === n
      && document.querySelector('#preview > .code-viewer'), name, WAIT);
    // The code viewer renders synchronously once the file's text arrives.
    await page.waitForFunction(([c, l]) => {
      const code = document.querySelector('#preview > .code-viewer code');
      return code?.textContent === c && code.className.endsWith(`language-${l}`);
    }, [content, language], WAIT);
    const got = await codeState(page);
    const label = JSON.stringify(name);
    assert.ok(got.only, label);
    assert.equal(got.lineCount, String(lines), label);
    assert.equal(got.gutter, Array.from({ length: lines }, (_, i) => i + 1).join('\n'), label);
    assert.equal(got.gutterClass, 'code-gutter true', label);
    assert.equal(got.preClass, 'code-content', label);
    assert.equal(got.codeClass, `hljs language-${language}`, label);
    assert.equal(got.highlighted, language !== 'plaintext' && content !== '', label);
  }
  assert.equal(await page.evaluate(() => window.__ran), undefined);

  // The recorder maps clicks to lines through these computed values.
  const metrics = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('#preview .code-content'));
    const g = getComputedStyle(document.querySelector('#preview .code-gutter'));
    return [s.fontSize, s.lineHeight, s.paddingTop, s.whiteSpace,
      g.fontSize, g.lineHeight, g.paddingTop, g.position, g.userSelect, g.textAlign];
  });
  assert.deepEqual(metrics, ['13px', '19.5px', '16px', 'pre', '13px', '19.5px', '16px', 'sticky', 'none', 'right']);
  await assertClean(page, seen, server);
  await context.close();
});

test('file mode: unknown types render as markdown, known ones as code', async () => {
  const cases = [
    // file, text, expect code viewer language or markdown
    ['server.log', '# Log title\n\nline one\n', null],
    ['.bashrc', '# Shell setup\n', null],
    ['.env.local', 'A=1\n# comment\n', 'ini'],
    ['Dockerfile', 'FROM scratch\n', 'dockerfile'],
  ];
  for (const [name, text, language] of cases) {
    const { server } = await serve({ [name]: text }, [name]);
    const { context, page, seen } = await openPage(server);
    if (language) {
      await page.waitForSelector(`#preview > .code-viewer code.language-${language}`, WAIT);
    } else {
      await page.waitForSelector('#preview h1', WAIT);
      assert.equal(await page.locator('#preview .code-viewer').count(), 0, name);
      assert.equal(await page.textContent('#preview h1'), text.slice(2, text.indexOf('\n')), name);
    }
    await assertClean(page, seen, server);
    await context.close();
  }
});

const TALL = [612, 2400];

test('PDF viewer: page 1 drawn, placeholders for the rest, pages drawn on scroll', async () => {
  const { server } = await serve({
    'doc.pdf': makePdf({ pages: 30, size: () => TALL, text: (n) => `Fixture page ${n}` }),
  });
  const { context, page, seen } = await openPage(server);
  await clickFile(page, 'doc.pdf');
  await page.waitForSelector('#preview > .pdf-viewer > .pdf-page[data-page-number="1"] > .pdf-text-layer span', WAIT);
  const state = await page.evaluate(() => {
    const viewer = document.querySelector('#preview > .pdf-viewer');
    const pages = [...viewer.children];
    const first = pages[0];
    return {
      only: document.getElementById('preview').children.length === 1,
      numbers: pages.map((p) => p.dataset.pageNumber).join(','),
      classes: [...new Set(pages.slice(1).map((p) => p.className))],
      empty: pages.slice(1).every((p) => p.childElementCount === 0),
      sizes: [...new Set(pages.map((p) => `${p.style.width}x${p.style.height}`))],
      scale: first.style.getPropertyValue('--scale-factor'),
      first: [...first.children].map((c) => `${c.tagName}.${c.className}`),
      canvas: [first.firstElementChild.style.width, first.firstElementChild.style.height],
      text: first.querySelector('.pdf-text-layer').textContent,
      viewerWidth: viewer.clientWidth,
    };
  });
  assert.ok(state.only);
  assert.equal(state.numbers, Array.from({ length: 30 }, (_, i) => i + 1).join(','));
  assert.deepEqual(state.classes, ['pdf-page pdf-page-pending']);
  assert.ok(state.empty, 'placeholders have no children');
  const scale = state.viewerWidth / TALL[0];
  const size = `${Math.floor(TALL[0] * scale)}px`;
  assert.deepEqual(state.sizes, [`${size}x${Math.floor(TALL[1] * scale)}px`], 'placeholders take page 1 size');
  assert.equal(Number(state.scale), scale);
  assert.deepEqual(state.first, ['CANVAS.', 'DIV.pdf-text-layer']);
  assert.deepEqual(state.canvas, [size, `${Math.floor(TALL[1] * scale)}px`]);
  assert.match(state.text, /Fixture page 1/);

  await page.evaluate(() => document.querySelector('.pdf-page[data-page-number="12"]').scrollIntoView());
  await page.waitForFunction(() => {
    const p = document.querySelector('.pdf-page[data-page-number="12"]');
    return !p.classList.contains('pdf-page-pending') && /Fixture page 12/.test(p.textContent);
  }, null, WAIT);
  const far = await page.evaluate(() => ['2', '20', '30'].map((n) => document
    .querySelector(`.pdf-page[data-page-number="${n}"]`).classList.contains('pdf-page-pending')));
  assert.deepEqual(far, [true, true, true], 'pages far from the viewport stay placeholders');
  await assertClean(page, seen, server);
  await context.close();
});

test('PDF viewer: fit to width, at most twice the size', async () => {
  const sizes = { 1: [612, 792], 2: [200, 200], 3: [3000, 600] };
  const { server } = await serve({ 'sizes.pdf': makePdf({ pages: 3, size: (n) => sizes[n] }) });
  const { context, page, seen } = await openPage(server);
  await clickFile(page, 'sizes.pdf');
  await page.waitForSelector('.pdf-page[data-page-number="1"] canvas', WAIT);
  await page.evaluate(() => document.querySelector('.pdf-page[data-page-number="3"]').scrollIntoView());
  await page.waitForFunction(() => document.querySelectorAll('.pdf-page canvas').length === 3, null, WAIT);
  const got = await page.evaluate(() => ({
    width: document.querySelector('.pdf-viewer').clientWidth,
    pages: [...document.querySelectorAll('.pdf-page')].map((p) => [p.style.width, p.style.height]),
  }));
  const fit = (w, h) => {
    const s = Math.min(got.width / w, 2);
    return [`${Math.floor(w * s)}px`, `${Math.floor(h * s)}px`];
  };
  assert.deepEqual(got.pages, [fit(612, 792), ['400px', '400px'], fit(3000, 600)]);
  assert.equal(got.pages[2][0], `${got.width}px`);
  await assertClean(page, seen, server);
  await context.close();
});

test('PDF viewer: switching files mid-load leaves nothing behind; a broken file shows a notice', async () => {
  const { server } = await serve({
    'doc.pdf': makePdf({ pages: 5 }),
    'bad.pdf': 'this is not a PDF\n',
    'other.md': '# Other document\n',
  });
  const { context, page, seen } = await openPage(server);

  let release;
  const held = new Promise((resolve) => { release = resolve; });
  // Ends once the held PDF request has been answered in full, or was dropped
  // by the page (the browser may not report a request it aborted while held,
  // hence the cap).
  let pdfEnded;
  const pdfDone = new Promise((resolve) => {
    pdfEnded = resolve;
    setTimeout(resolve, 10000);
  });
  const settled = (r) => { if (/\/doc\.pdf\?/.test(r.url())) pdfEnded(); };
  page.on('requestfinished', settled);
  page.on('requestfailed', settled);
  await page.route(/\/doc\.pdf\?v=\d+$/, async (route) => {
    await held;
    await route.continue().catch(() => pdfEnded());
  });
  await clickFile(page, 'doc.pdf');
  await page.waitForSelector('#preview > .pdf-viewer > .pdf-loading', WAIT);
  assert.equal(await page.textContent('#preview .pdf-loading'), 'PDF 불러오는 중…');
  await clickFile(page, 'other.md');
  await page.waitForSelector('#preview h1', WAIT);
  release();
  await pdfDone;
  // Give a stale render every chance to write: a few frames and tasks.
  for (let i = 0; i < 5; i += 1) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
  }
  const after = await page.evaluate(() => ({
    pdf: document.querySelectorAll('.pdf-viewer, .pdf-page, .pdf-loading, .pdf-error').length,
    heading: document.querySelector('#preview h1')?.textContent,
  }));
  assert.deepEqual(after, { pdf: 0, heading: 'Other document' });

  await clickFile(page, 'bad.pdf');
  await page.waitForSelector('#preview > .pdf-viewer > .pdf-error', WAIT);
  assert.match(await page.textContent('#preview .pdf-error'), /^PDF를 불러오지 못했습니다: \S/);
  await assertClean(page, seen, server);
  await context.close();
});

test('PDF viewer: a failed library load is tried again on the next PDF', async () => {
  const { server } = await serve({ 'a.pdf': makePdf({ pages: 1 }), 'b.pdf': makePdf({ pages: 1 }) });
  const { context, page, seen } = await openPage(server);
  let calls = 0;
  await page.route(/\/static\/vendor\/pdfjs\/build\/pdf\.min\.mjs(\?.*)?$/, (route) => {
    calls += 1;
    return calls === 1 ? route.abort() : route.continue();
  });
  await clickFile(page, 'a.pdf');
  await page.waitForSelector('#preview > .pdf-viewer > .pdf-error', WAIT);
  assert.match(await page.textContent('#preview .pdf-error'), /^PDF를 불러오지 못했습니다: \S/);
  await clickFile(page, 'b.pdf');
  await page.waitForSelector('#preview .pdf-page[data-page-number="1"] canvas', WAIT);
  assert.equal(calls, 2);
  // Only the refused library request itself may be reported.
  seen.errors = seen.errors.filter((e) => !/ERR_FAILED|Failed to load resource/.test(e));
  await assertClean(page, seen, server);
  await context.close();
});

test('PDF viewer: a change on disk reloads from a higher v, in both modes', async () => {
  for (const mode of ['folder', 'file']) {
    const { dir, server } = await serve({ 'doc.pdf': makePdf({ pages: 2, text: () => 'First version' }) },
      mode === 'file' ? ['doc.pdf'] : []);
    const { context, page, seen } = await openPage(server);
    const versions = [];
    page.on('request', (r) => {
      const m = r.url().match(/\/doc\.pdf\?v=(\d+)$/);
      if (m) versions.push(Number(m[1]));
    });
    if (mode === 'folder') await clickFile(page, 'doc.pdf');
    const pageOneText = (re) => page.waitForFunction((source) => new RegExp(source).test(
      document.querySelector('.pdf-page[data-page-number="1"] .pdf-text-layer')?.textContent || ''),
    re, WAIT);
    await pageOneText('First version');
    fs.writeFileSync(path.join(dir, 'doc.pdf'), makePdf({ pages: 2, text: () => 'Second version' }));
    await pageOneText('Second version');
    assert.ok(versions.length >= 2, `${mode}: requests ${versions}`);
    assert.ok(versions.at(-1) > versions[0], `${mode}: requests ${versions}`);
    assert.equal(await page.locator('#preview > .pdf-viewer').count(), 1, mode);
    await assertClean(page, seen, server);
    await context.close();
  }
});

const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="120">'
  + '<rect width="240" height="120" fill="#39c"/></svg>';

test('media viewer: full screen image, focus trap, Escape restores image and focus', async () => {
  const { server } = await serve({
    'pic.md': '# Pictures\n\nSome text.\n\n![A picture](pic.svg)\n\nMore text.\n',
    'pic.svg': PICTURE,
  });
  const { context, page, seen } = await openPage(server);
  await clickFile(page, 'pic.md');
  const wrapper = page.locator('#preview .preview-media.preview-media-image');
  await wrapper.waitFor(WAIT);
  const decorated = await page.evaluate(() => {
    const img = document.querySelector('#preview img');
    const button = img.nextElementSibling;
    return [img.parentElement.tagName, button.className, button.getAttribute('aria-label'), button.title];
  });
  assert.deepEqual(decorated, ['SPAN', 'preview-media-expand', '이미지 전체 화면 보기', '이미지 전체 화면 보기']);

  await wrapper.hover();
  await wrapper.locator('.preview-media-expand').click();
  await page.waitForSelector('dialog.preview-media-dialog[open]', WAIT);
  const open = await page.evaluate(() => {
    const dialog = document.querySelector('dialog.preview-media-dialog');
    const close = dialog.querySelector('.preview-media-close');
    const wrap = document.querySelector('#preview .preview-media');
    return {
      label: dialog.getAttribute('aria-label'),
      inBody: dialog.parentElement === document.body,
      children: [...dialog.children].map((c) => c.className),
      staged: document.querySelector('.preview-media-stage > img')?.alt,
      wrapperEmpty: wrap.querySelector('img') === null && wrap.style.minHeight !== '',
      focus: document.activeElement === close,
      close: [close.getAttribute('aria-label'), close.title],
    };
  });
  assert.deepEqual(open, {
    label: '이미지 전체 화면',
    inBody: true,
    children: ['preview-media-close', 'preview-media-stage'],
    staged: 'A picture',
    wrapperEmpty: true,
    focus: true,
    close: ['전체 화면 닫기', '닫기 (Esc)'],
  });

  // Focus cycles inside the dialog; key presses do not reach the page.
  await page.evaluate(() => {
    window.__keys = 0;
    window.addEventListener('keydown', () => { window.__keys += 1; });
  });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('preview-media-close')));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.preview-media-dialog'), null, WAIT);
  const closed = await page.evaluate(() => {
    const img = document.querySelector('#preview img');
    const wrap = img.parentElement;
    return {
      first: wrap.firstElementChild === img && wrap.classList.contains('preview-media-image'),
      focus: document.activeElement === wrap.querySelector('.preview-media-expand'),
      sizes: wrap.style.minWidth + wrap.style.minHeight,
      keys: window.__keys,
    };
  });
  assert.deepEqual(closed, { first: true, focus: true, sizes: '', keys: 0 });
  await assertClean(page, seen, server);
  await context.close();
});

test('media viewer: a drawn diagram is decorated; replacing its block closes the view', async () => {
  const { dir, server } = await serve({ 'd.md': '# Diagrams\n\nDiagram here.\n\nAfter.\n' });
  const { context, page, seen } = await openPage(server);
  await clickFile(page, 'd.md');
  await page.waitForSelector('#preview h1', WAIT);
  // Stand-in for a diagram renderer: an empty diagram first, its SVG later.
  await page.evaluate(() => {
    const para = [...document.querySelectorAll('#preview p')].find((p) => p.textContent === 'Diagram here.');
    const diagram = document.createElement('div');
    diagram.className = 'jobflow-diagram';
    diagram.id = 'flow';
    para.after(diagram);
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  assert.equal(await page.locator('#preview .preview-media').count(), 0, 'an undrawn diagram stays bare');
  await page.evaluate(() => {
    document.getElementById('flow').innerHTML = '<svg id="flow-svg" width="100" height="40"><rect width="100" height="40"/></svg>';
  });
  const button = page.locator('div.preview-media > #flow + .preview-media-expand');
  await button.waitFor({ state: 'attached', ...WAIT });
  assert.equal(await button.getAttribute('aria-label'), '다이어그램 전체 화면 보기');
  await button.focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('dialog.preview-media-dialog[open] .preview-media-stage > #flow #flow-svg', WAIT);
  assert.equal(await page.getAttribute('dialog.preview-media-dialog', 'aria-label'), '다이어그램 전체 화면');

  fs.writeFileSync(path.join(dir, 'd.md'), '# Diagrams\n\nDiagram changed.\n\nAfter.\n');
  await page.waitForFunction(() => [...document.querySelectorAll('#preview p')]
    .some((p) => p.textContent === 'Diagram changed.'), null, WAIT);
  await page.waitForFunction(() => !document.querySelector('.preview-media-dialog'), null, WAIT);
  assert.equal(await page.locator('#flow-svg').count(), 0);
  await assertClean(page, seen, server);
  await context.close();
});
