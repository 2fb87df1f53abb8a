// The block renderer in a real page: wrappers and their attributes, element
// reuse across re-renders, table markers, text fences, raw HTML under the CSP.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { launchBrowser, watchPage } from './support/browser.js';

let folian;
let browser;
let dir;

before(async () => {
  dir = writeTree(tempDir(), { 'readme.md': '# Readme\n' });
  folian = await startFolian({ cwd: dir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await folian?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Opens the page in folder mode, waits for the boot, then loads the renderer
// module and gives it a target element of its own.
async function openHarness() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = watchPage(page);
  // The browser's own favicon probe is not the renderer's business.
  page.on('console', (msg) => {
    if (msg.type() === 'error' && msg.location().url.endsWith('/favicon.ico')) {
      const i = seen.errors.indexOf(msg.text());
      if (i >= 0) seen.errors.splice(i, 1);
    }
  });
  await page.goto(folian.url);
  await page.waitForFunction(() => document.body.classList.contains('has-sidebar'), null, { timeout: 30000 });
  await page.evaluate(async () => {
    window.md = await import('/static/js/markdown-renderer.js');
    const target = document.createElement('div');
    target.id = 'md-test';
    document.querySelector('main').append(target);
    window.blocksRef = { current: [], transformed: '' };
  });
  return { context, page, seen };
}

const render = (page, text) =>
  page.evaluate((t) => window.md.renderMarkdown(t, document.getElementById('md-test'), window.blocksRef), text);

// Every wrapper with its attributes, and whether it still carries the mark
// that `markWrappers` put on the element object.
const snapshot = (page) =>
  page.evaluate(() => [...document.getElementById('md-test').children].map((el) => ({
    index: el.dataset.blockIndex,
    line: el.dataset.blockLine,
    type: el.dataset.blockType,
    hash: el.dataset.blockHash,
    mark: el.__mark ?? null,
    html: el.innerHTML,
  })));
const markWrappers = (page) =>
  page.evaluate(() => [...document.getElementById('md-test').children].forEach((el, i) => { el.__mark = i; }));

function longDocument(edited = false) {
  const parts = ['# Long document', ''];
  for (let i = 1; i <= 20; i++) {
    parts.push(`## Section ${i}`, '');
    if (i === 7 && edited) parts.push('Paragraph 7 was edited', 'and grew a line.', '');
    else parts.push(`Paragraph ${i} with **bold** text.`, '');
    if (i % 5 === 0) parts.push('- item a', '- item b', '', '```js', `const n = ${i};`, '```', '');
  }
  return parts.join('\n');
}

test('wrappers follow the block list', async () => {
  const { context, page, seen } = await openHarness();
  try {
    await render(page, '# Title\n\nfirst line\nsecond line\n\n```text\n```mermaid\ngraph TD\n```\n```');
    const wrappers = await snapshot(page);
    const blocks = await page.evaluate(() => window.blocksRef.current);
    assert.deepEqual(wrappers.map((w) => [w.index, w.line, w.type]), [
      ['0', '1', 'heading'], ['1', '2', 'empty'], ['2', '3', 'paragraph'], ['3', '5', 'empty'], ['4', '6', 'code_fence'],
    ]);
    assert.deepEqual(wrappers.map((w) => w.hash), blocks.map((b) => b.hash));
    assert.equal(wrappers[1].html, '');
    assert.match(wrappers[0].html, /<h1 id="title">Title<\/h1>/);
    const code = await page.evaluate(() => document.querySelector('#md-test code.language-text').textContent);
    assert.equal(code, '```mermaid\ngraph TD\n```\n');
    assert.equal(await page.evaluate(() => window.blocksRef.transformed.split('\n').length), 10);

    await render(page, ' \n\t\n');
    assert.deepEqual(await snapshot(page), []);
    assert.deepEqual(await page.evaluate(() => window.blocksRef), { current: [], transformed: '' });
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test('a one-paragraph edit re-renders exactly one wrapper', async () => {
  const { context, page, seen } = await openHarness();
  try {
    await render(page, longDocument());
    const before = await snapshot(page);
    await markWrappers(page);
    await render(page, longDocument(true));
    const after = await snapshot(page);
    const blocks = await page.evaluate(() => window.blocksRef.current);

    assert.equal(after.length, before.length);
    const fresh = after.filter((w) => w.mark === null);
    assert.equal(fresh.length, 1);
    assert.match(fresh[0].html, /Paragraph 7 was edited/);
    // Every other wrapper is the same element as before, in the same order,
    // with its index and start line brought up to date.
    after.forEach((w, i) => {
      assert.equal(w.index, String(i));
      assert.equal(w.line, String(blocks[i].startLine));
      if (w.mark !== null) assert.equal(w.mark, i);
    });
    const lastBefore = before.at(-1);
    const lastAfter = after.at(-1);
    assert.equal(Number(lastAfter.line), Number(lastBefore.line) + 1);
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test('identical paragraphs: the first reuses the old element, the second is new', async () => {
  const { context, page } = await openHarness();
  try {
    await render(page, 'same\n\nother');
    await markWrappers(page);
    await render(page, 'same\n\nsame\n\nother');
    const marks = (await snapshot(page)).map((w) => [w.type, w.mark]);
    assert.deepEqual(marks, [['paragraph', 0], ['empty', 1], ['paragraph', null], ['empty', null], ['paragraph', 2]]);
  } finally {
    await context.close();
  }
});

const TABLE_DOC = [
  '{table caption="표 {n}. 결과" columns=[{align=right}, {width=30% title="Name"}]}',
  '| id | who |',
  '|----|-----|',
  '| 1  | kim |',
  '| 2  | lee |',
  '',
  '{align=center}',
  '| x | y |',
  '|---|---|',
  '| 1 | 2 |',
].join('\n');

const tableState = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#md-test table')].map((table) => ({
    head: [...table.tHead.rows[0].cells].map((c) => [c.textContent, c.style.textAlign, c.style.width]),
    body: [...table.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.style.textAlign)),
  })));

test('table specs and align markers reach the table after them', async () => {
  const { context, page, seen } = await openHarness();
  try {
    await render(page, TABLE_DOC);
    const want = [
      {
        head: [['id', 'right', ''], ['Name', '', '30%']],
        body: [['right', ''], ['right', '']],
      },
      {
        head: [['x', 'center', ''], ['y', 'center', '']],
        body: [['center', 'center']],
      },
    ];
    assert.deepEqual(await tableState(page), want);
    assert.equal(await page.evaluate(() => document.querySelector('#md-test .smart-caption').textContent), '표 결과');

    // The table's block changes while its marker's block does not: the new
    // table still gets its column settings.
    await render(page, TABLE_DOC.replace('| 2  | lee |', '| 2  | park |'));
    assert.deepEqual(await tableState(page), want);
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test('extended markdown renders in the page', async () => {
  const { context, page, seen } = await openHarness();
  try {
    await render(page, [
      '---', 'title: 문서', '---', '## Same', '', '## Same', '',
      ':::tip title="팁"', '**(굵게)**는 강조', '', '```sh', '# comment', '', 'ls', '```',
      // A text fence in a directive keeps its nested fence, on the page's very first render too.
      '```text', '```mermaid', 'graph LR', '```', '```', ':::',
    ].join('\n'));
    const got = await page.evaluate(() => {
      const root = document.getElementById('md-test');
      return {
        banner: root.querySelector('.smart-frontmatter').textContent,
        ids: [...root.querySelectorAll('h2')].map((h) => h.id),
        title: root.querySelector('.smart-callout.info > .smart-callout-title').textContent,
        bold: root.querySelector('.smart-callout strong').textContent,
        code: [...root.querySelectorAll('.smart-callout pre code')].map((c) => c.textContent),
        headingLine: root.querySelector('[data-block-type="heading"]').dataset.blockLine,
      };
    });
    assert.deepEqual(got, {
      banner: 'title: 문서',
      ids: ['same', 'same'],
      title: '팁',
      bold: '(굵게)\u200B',
      code: ['# comment\n\nls\n', '```mermaid\ngraph LR\n```\n'],
      headingLine: '4',
    });
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test('raw HTML is kept but runs nothing', async () => {
  const { context, page } = await openHarness();
  try {
    await render(page, [
      '<img src="data:," onerror="window.pwned = 1">',
      '',
      '<svg onload="window.pwned = 2"></svg>',
      '',
      '<script>window.pwned = 3</script>',
      '',
      '[link](javascript:window.pwned=4)',
    ].join('\n'));
    await page.click('#md-test a');
    const state = await page.evaluate(() => ({
      pwned: window.pwned ?? null,
      img: !!document.querySelector('#md-test img[onerror]'),
      svg: !!document.querySelector('#md-test svg'),
    }));
    assert.deepEqual(state, { pwned: null, img: true, svg: true });
  } finally {
    await context.close();
  }
});
