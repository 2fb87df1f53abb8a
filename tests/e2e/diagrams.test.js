// Code blocks and diagrams in a real page, on the user guide's diagram
// gallery: every diagram language draws under the page's CSP, code blocks get
// copy buttons and highlighting only for known languages, and live updates
// leave drawn diagrams alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFolian, tempDir } from './support/folian.js';
import { launchBrowser, watchPage } from './support/browser.js';

const docs = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs');
const WAIT = { timeout: 30000 };

let folian;
let browser;
let dir;

before(async () => {
  dir = tempDir();
  fs.cpSync(docs, dir, { recursive: true });
  folian = await startFolian({ cwd: dir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await folian?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Every Mermaid element of the preview is drawn (or failed and was marked).
const mermaidSettled = () => {
  const nodes = [...document.querySelectorAll('#preview .mermaid')];
  return nodes.length > 0 && nodes.every((n) => n.hasAttribute('data-processed') && n.querySelector('svg'));
};

async function openGallery(context) {
  const page = await context.newPage();
  const seen = watchPage(page);
  await page.goto(`${folian.url}/diagrams.md`);
  await page.waitForSelector('#preview [data-block-index]', WAIT);
  await page.waitForFunction(mermaidSettled, null, WAIT);
  // Finds the first rendered block after the heading with the given text.
  await page.evaluate(() => {
    window.blockAfter = (heading) => {
      const wrappers = [...document.querySelectorAll('#preview > [data-block-index]')];
      const at = wrappers.findIndex((w) => w.querySelector('h1, h2, h3, h4')?.textContent.trim() === heading);
      if (at < 0) throw new Error(`no heading ${heading}`);
      return wrappers.slice(at + 1).find((w) => w.dataset.blockType !== 'empty');
    };
  });
  return { page, seen };
}

const describe = (page, heading) => page.evaluate((h) => {
  const block = window.blockAfter(h);
  const code = block.querySelector('pre code');
  return {
    svg: !!block.querySelector('svg'),
    classes: [...block.querySelectorAll('.mermaid, .jobflow-diagram, .layout-diagram')].map((d) => d.className),
    copyButtons: block.querySelectorAll('.copy-button').length,
    inContainer: !!block.querySelector('.relative.w-full > .copy-button'),
    code: code ? code.textContent : null,
    highlighted: code ? code.classList.contains('hljs') && !!code.querySelector('span') : false,
  };
}, heading);

test('every diagram fence of the gallery is drawn, with no console error and nothing fetched elsewhere', async () => {
  const context = await browser.newContext();
  try {
    const { page, seen } = await openGallery(context);
    const cases = [
      ['Mermaid', 'mermaid my-6'],
      ['Capital M', 'mermaid my-6'],
      ['Job flow', 'jobflow-diagram my-6'],
      ['Layout', 'layout-diagram my-6'],
      ['Navigation', 'navigation-diagram mermaid my-6'],
      ['State', 'state-diagram mermaid my-6'],
    ];
    for (const [heading, className] of cases) {
      const got = await describe(page, heading);
      assert.deepEqual(got.classes, [className], heading);
      if (heading !== 'Layout') assert.ok(got.svg, `${heading} is drawn`);
      assert.equal(got.copyButtons, 0, `${heading}: a top-level diagram has no copy button`);
    }
    // The job flow scales with the page: only its viewBox is kept.
    const root = await page.evaluate(() => {
      const svg = window.blockAfter('Job flow').querySelector('.jobflow-diagram > svg');
      return { attrs: svg.getAttributeNames().sort(), width: svg.getBoundingClientRect().width };
    });
    assert.deepEqual(root.attrs, ['class', 'viewBox']);
    assert.ok(root.width > 0);
    const layout = await page.evaluate(() => window.blockAfter('Layout').querySelector('.layout-preview > .layout-container') !== null);
    assert.ok(layout, 'the layout has its boxes');
    assert.deepEqual(seen.errors, []);
    const origin = new URL(folian.url).origin;
    assert.deepEqual(seen.requests.filter((u) => !u.startsWith(origin) && !u.startsWith('data:')), []);
  } finally {
    await context.close();
  }
});

test('code blocks: copy buttons everywhere, highlighting only for languages the highlighter knows', async () => {
  const context = await browser.newContext();
  try {
    const { page } = await openGallery(context);
    const table = [
      ['Highlighted code', true],
      ['Code without a language', false],
      ['Code in an unknown language', false],
    ];
    for (const [heading, highlighted] of table) {
      const got = await describe(page, heading);
      assert.equal(got.copyButtons, 1, heading);
      assert.ok(got.inContainer, heading);
      assert.equal(got.highlighted, highlighted, heading);
    }
    const inCallout = await describe(page, 'Diagrams inside callouts');
    assert.ok(inCallout.svg, 'the fence inside a directive is drawn');
    assert.deepEqual(inCallout.classes, ['mermaid my-6']);
    assert.equal(inCallout.copyButtons, 1, 'and gets a copy button');

    const source = await describe(page, "Showing a diagram's source");
    assert.equal(source.svg, false);
    assert.match(source.code, /^```mermaid\n[\s\S]*\n```\n$/);

    const failed = await describe(page, 'When a diagram cannot be drawn');
    assert.equal(failed.svg, false);
    assert.deepEqual(failed.classes, []);
    assert.equal(failed.copyButtons, 1);
    assert.match(failed.code, /-->/);
  } finally {
    await context.close();
  }
});

test('Copy puts the exact code on the clipboard, says "Copied!" for a while and announces one manual copy', async () => {
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: folian.url });
  try {
    const { page } = await openGallery(context);
    await page.evaluate(() => {
      window.copies = [];
      document.addEventListener('folian:manualcopy', (e) => window.copies.push({
        text: e.detail.text,
        isButton: e.detail.el instanceof HTMLButtonElement && e.detail.el.classList.contains('copy-button'),
      }));
      window.copyButton = window.blockAfter('Highlighted code').querySelector('.copy-button');
      window.copyButton.id = 'copy-under-test';
    });
    await page.hover('#copy-under-test');
    await page.click('#copy-under-test');
    await page.waitForFunction(() => window.copyButton.textContent === 'Copied!', null, WAIT);
    const { clip, code, copies } = await page.evaluate(async () => ({
      clip: await navigator.clipboard.readText(),
      code: window.blockAfter('Highlighted code').querySelector('pre code').textContent,
      copies: window.copies,
    }));
    assert.equal(clip, code);
    assert.deepEqual(copies, [{ text: code, isButton: true }]);
    await page.waitForFunction(() => window.copyButton.textContent === 'Copy', null, WAIT);
    assert.equal(await page.evaluate(() => window.copies.length), 1);
  } finally {
    await context.close();
  }
});

test('a live update next to a drawn diagram leaves the diagram untouched', async () => {
  const context = await browser.newContext();
  try {
    const { page } = await openGallery(context);
    await page.evaluate(() => {
      window.drawn = ['Mermaid', 'Job flow', 'State'].map((h) => window.blockAfter(h).querySelector('svg'));
      window.drawnBlocks = ['Mermaid', 'Job flow', 'State'].map((h) => window.blockAfter(h));
    });
    const file = path.join(dir, 'diagrams.md');
    const text = fs.readFileSync(file, 'utf8');
    const edited = text.replace(/^## Job flow$/m, '## Job flow\n\nA paragraph written while the page was open.\n');
    assert.notEqual(edited, text);
    fs.writeFileSync(file, edited);
    await page.waitForFunction(() => [...document.querySelectorAll('#preview p')]
      .some((p) => p.textContent === 'A paragraph written while the page was open.'), null, WAIT);
    const kept = await page.evaluate(() => window.drawn.map((svg, i) =>
      svg.isConnected && window.drawnBlocks[i].contains(svg) && window.drawnBlocks[i].isConnected));
    assert.deepEqual(kept, [true, true, true]);
  } finally {
    fs.cpSync(path.join(docs, 'diagrams.md'), path.join(dir, 'diagrams.md'));
    await context.close();
  }
});
