// The page shell in Chromium against the real binary: boot in both modes,
// opening and clearing files, history and deep links, links between
// documents, live updates and reconnecting.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { launchBrowser, watchPage } from './support/browser.js';

const WAIT = { timeout: 20000 };

function paragraphs(prefix, count) {
  const out = [];
  for (let i = 0; i < count; i += 1) {
    out.push(`${prefix} paragraph ${i}: the quick brown fox jumps over the lazy dog, `
      + 'again and again, so that every paragraph takes a few lines of the page.');
  }
  return out.join('\n\n');
}

const longDoc = (edit = '') => `# Long\n\n${paragraphs('Long', 60)}\n\nTarget paragraph ${edit || 'original'}.\n\n${paragraphs('Tail', 140)}\n`;

let browser;
let server;
let root;

before(async () => {
  root = tempDir();
  writeTree(root, {
    'README.md': '# Readme\n\nWelcome text.\n',
    'first.md': '# First file\n',
    'second.md': '# Second file\n',
    'long.md': longDoc(),
    'other.md': `# Other\n\n${paragraphs('Other', 60)}\n\n## Part\n\nPart text.\n\n${paragraphs('After', 30)}\n`,
    'docs/guide.md': `# Guide\n\n${paragraphs('Guide', 60)}\n\n## Setup\n\nSetup text.\n\n${paragraphs('More', 30)}\n`,
    'docs/a.md': '# A\n\n[to other](../other.md#part)\n\n[web page](https://example.com/page.md)\n',
    'shell-names.md': `# Shell names\n\n${['Layout', 'Sidebar', 'Tree', 'Content', 'Header bar', 'Empty state', 'Preview',
      'Settings button'].map((h) => `## ${h}\n\n${paragraphs(h, 6)}`).join('\n\n')}\n\n${paragraphs('End', 40)}\n`,
  });
  server = await startFolian({ cwd: root });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A fresh context and page that records errors, requests and CSP reports.
// `allowErrors` names console errors the test causes on purpose.
async function openPage(t, { base = server.url, allowErrors = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await context.addInitScript(() => {
    window.__initialHistoryLength = history.length;
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const page = await context.newPage();
  const seen = watchPage(page);
  t.after(async () => {
    const csp = await page.evaluate(() => window.__csp).catch(() => []);
    await context.close();
    const { host } = new URL(base);
    const foreign = seen.requests.filter((u) => !u.startsWith(`${base}/`) && !u.startsWith(`ws://${host}/`));
    assert.deepEqual(foreign, [], 'every request goes to the folian server');
    const errors = seen.errors.filter((e) => !(allowErrors && allowErrors.test(e)));
    assert.deepEqual(errors, [], 'no console errors');
    assert.deepEqual(csp, [], 'no CSP violations');
  });
  return page;
}

async function bootFolder(page, address = '/') {
  await page.goto(server.url + address);
  await page.waitForSelector('#tree .tree-file[data-path="README.md"]', WAIT);
}

const treeFile = (p) => `#tree .tree-file[data-path="${p}"]`;
const headerText = (page) => page.textContent('#filename-display');

async function waitForHeading(page, text) {
  await page.waitForFunction(
    (want) => [...document.querySelectorAll('#preview h1')].some((h) => h.textContent === want),
    text, WAIT);
}

// Lets the page run the continuations of answers that have just arrived.
async function settle(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
}

test('folder mode boot shows the tree, the root and the empty state', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  assert.equal(await page.isVisible('#sidebar'), true);
  assert.equal(await page.isVisible('#sidebar-resizer'), true);
  assert.equal(await page.isVisible('#empty-state'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-sidebar')), true);
  assert.equal(await page.getAttribute('html', 'lang'), 'ko');
  assert.equal(await headerText(page), fs.realpathSync(root));
  assert.equal(await page.title(), fs.realpathSync(root));
  const rootDir = await page.$eval('#tree > details.tree-dir', (d) => ({
    open: d.open, path: d.dataset.path, label: d.querySelector('summary').textContent,
  }));
  assert.deepEqual(rootDir, { open: true, path: '', label: `${path.basename(root)}/` });
  assert.equal(await page.isVisible('#tree details.tree-dir[data-path="docs"]'), true);
  assert.equal(await page.$(treeFile('docs/guide.md')), null, 'subdirectories load lazily');
});

test('a click opens a markdown file and pushes its address', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  const before = await page.evaluate(() => history.length);
  await page.click(treeFile('README.md'));
  await waitForHeading(page, 'Readme');
  assert.equal(await headerText(page), 'README.md');
  assert.equal(await page.title(), 'README.md');
  assert.equal(await page.isVisible('#empty-state'), false);
  assert.equal(await page.evaluate(() => location.pathname), '/README.md');
  assert.equal(await page.evaluate(() => history.length), before + 1);
  assert.deepEqual(await page.evaluate(() => history.state), { path: 'README.md' });
  assert.equal(await page.$eval(treeFile('README.md'), (b) => b.classList.contains('active')), true);
});

test('of two quick clicks the second wins even when the first answer comes last', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  let release;
  const gate = new Promise((r) => { release = r; });
  const isFirstFile = (u) => u.pathname === '/api/file' && u.searchParams.get('path') === 'first.md';
  await page.route(isFirstFile, async (route) => {
    await gate;
    await route.continue();
  });
  const firstAsked = page.waitForRequest((r) => isFirstFile(new URL(r.url())), WAIT);
  await page.click(treeFile('first.md'));
  await firstAsked;
  await page.click(treeFile('second.md'));
  await waitForHeading(page, 'Second file');

  const firstDone = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/file?path=first.md'));
  release();
  await firstDone;
  await settle(page);
  assert.deepEqual(await page.$$eval('#preview h1', (hs) => hs.map((h) => h.textContent)), ['Second file']);
  assert.equal(await headerText(page), 'second.md');
  assert.equal(await page.evaluate(() => location.pathname), '/second.md');
  assert.deepEqual(await page.$$eval('#tree .tree-file.active', (bs) => bs.map((b) => b.dataset.path)),
    ['second.md']);
});

test('clicking the open file clears the selection and pushes /', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  await page.click(treeFile('README.md'));
  await waitForHeading(page, 'Readme');
  const before = await page.evaluate(() => history.length);
  const cleared = page.waitForRequest((r) => r.url().endsWith('/api/select?path='));
  await page.click(treeFile('README.md'));
  await cleared;
  await page.waitForSelector('#empty-state', { state: 'visible', ...WAIT });
  assert.equal(await page.evaluate(() => location.pathname), '/');
  assert.equal(await page.evaluate(() => history.length), before + 1);
  assert.deepEqual(await page.evaluate(() => history.state), { path: null });
  assert.equal(await page.$eval('#preview', (p) => p.childNodes.length), 0);
  assert.equal(await page.$('#tree .tree-file.active'), null);
  assert.equal(await headerText(page), fs.realpathSync(root));
});

test('a deep link opens the file at its anchor without a history entry', async (t) => {
  const page = await openPage(t);
  await page.goto(`${server.url}/docs/guide.md#setup`);
  await waitForHeading(page, 'Guide');
  await page.waitForFunction(() => {
    const target = document.querySelector('#preview #setup');
    if (!target) return false;
    const top = target.getBoundingClientRect().top;
    return window.scrollY > 200 && top >= 0 && top < 120;
  }, null, WAIT);
  assert.equal(await headerText(page), 'docs/guide.md');
  assert.equal(await page.evaluate(() => history.length === window.__initialHistoryLength), true);
  // The sidebar opened docs to show the file.
  await page.waitForSelector(`${treeFile('docs/guide.md')}.active`, WAIT);
  assert.equal(await page.$eval('#tree details[data-path="docs"]', (d) => d.open), true);
});

test("headings named like the page's own parts keep the document look and take anchors", async (t) => {
  const page = await openPage(t);
  await page.goto(`${server.url}/shell-names.md#settings-button`);
  await waitForHeading(page, 'Shell names');
  const looks = await page.evaluate(() => [...document.querySelectorAll('#preview h2')].map((h) => {
    const style = getComputedStyle(h);
    return [h.id, style.display, style.position, h.getBoundingClientRect().height < 80];
  }));
  assert.deepEqual(looks, ['layout', 'sidebar', 'tree', 'content', 'header-bar', 'empty-state', 'preview',
    'settings-button'].map((id) => [id, 'block', 'static', true]));
  await page.waitForFunction(() => {
    const top = document.querySelector('#preview #settings-button').getBoundingClientRect().top;
    return window.scrollY > 200 && top >= 0 && top < 120;
  }, null, WAIT);
  // The page's own parts are still themselves.
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('body > #settings-button')).position), 'fixed');
});

test('back and forward move between files and the empty state', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  await page.click(treeFile('README.md'));
  await waitForHeading(page, 'Readme');
  await page.click(treeFile('second.md'));
  await waitForHeading(page, 'Second file');

  const showing = (file) => page.waitForFunction(
    (want) => document.getElementById('filename-display').textContent === want
      && location.pathname === `/${want}`
      && document.querySelector('#preview h1') !== null,
    file, WAIT);

  await page.evaluate(() => history.back());
  await showing('README.md');
  await waitForHeading(page, 'Readme');
  await page.evaluate(() => history.back());
  await page.waitForSelector('#empty-state', { state: 'visible', ...WAIT });
  assert.equal(await page.evaluate(() => location.pathname), '/');
  assert.equal(await page.$('#tree .tree-file.active'), null);
  await page.evaluate(() => history.forward());
  await showing('README.md');
  await page.evaluate(() => history.forward());
  await showing('second.md');
  await waitForHeading(page, 'Second file');
});

test('each file reopens at the scroll position it was left at', async (t) => {
  const page = await openPage(t);
  await bootFolder(page);
  await page.click(treeFile('long.md'));
  await waitForHeading(page, 'Long');
  await page.evaluate(() => window.scrollTo(0, 3000));
  await page.click(treeFile('README.md'));
  await waitForHeading(page, 'Readme');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.click(treeFile('long.md'));
  await waitForHeading(page, 'Long');
  await page.waitForFunction(() => window.scrollY === 3000, null, WAIT);
});

test('links to documents are opened in the page, web links are left alone', async (t) => {
  const page = await openPage(t);
  await page.goto(`${server.url}/docs/a.md`);
  await waitForHeading(page, 'A');
  // Records whether the page took the click over, then keeps the browser
  // from leaving (the web link must not be followed in an offline test).
  await page.evaluate(() => {
    window.addEventListener('click', (e) => {
      window.__prevented = e.defaultPrevented;
      e.preventDefault();
    });
  });
  const before = await page.evaluate(() => history.length);

  await page.click('#preview a[href^="https:"]');
  assert.equal(await page.evaluate(() => window.__prevented), false);
  assert.equal(await page.evaluate(() => location.pathname), '/docs/a.md');

  await page.click('#preview a[href^="../other.md"]');
  assert.equal(await page.evaluate(() => window.__prevented), true);
  await waitForHeading(page, 'Other');
  assert.equal(await headerText(page), 'other.md');
  assert.equal(await page.evaluate(() => location.pathname + location.hash), '/other.md#part');
  assert.equal(await page.evaluate(() => history.length), before + 1);
  await page.waitForFunction(() => {
    const target = document.querySelector('#preview #part');
    const top = target?.getBoundingClientRect().top;
    return target && window.scrollY > 200 && top >= 0 && top < 120;
  }, null, WAIT);
});

test('live updates patch the open file in place and ignore other files', async (t) => {
  const page = await openPage(t);
  const frames = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(String(f.payload))));
  await bootFolder(page, '/long.md');
  await waitForHeading(page, 'Long');

  const mark = () => page.evaluate(() => {
    [...document.getElementById('preview').children].forEach((el, i) => { el.__mark = i; });
  });
  // Blank-line wrappers all share one hash, so only their first is reused;
  // the blocks with content are the ones that must survive.
  const unmarked = () => page.$$eval('#preview > *', (els) => els
    .map((el, i) => (el.__mark === i || el.dataset.blockType === 'empty' ? null : i))
    .filter((i) => i !== null));
  await page.evaluate(() => {
    const target = [...document.querySelectorAll('#preview p')]
      .find((p) => p.textContent.startsWith('Target paragraph'));
    window.scrollTo(0, target.getBoundingClientRect().top + window.scrollY - 300);
  });
  const scrollBefore = await page.evaluate(() => window.scrollY);
  assert.ok(scrollBefore > 500);
  await mark();

  fs.writeFileSync(path.join(root, 'long.md'), longDoc('EDITED'));
  await page.waitForFunction(() => document.getElementById('preview').textContent
    .includes('Target paragraph EDITED.'), null, WAIT);
  assert.equal(await page.evaluate(() => window.scrollY), scrollBefore);
  assert.equal((await unmarked()).length, 1, 'exactly one block is rendered again');

  // A second page selects other.md, so the server now pushes other.md's
  // changes to every page; this one still shows long.md and must ignore them.
  await mark();
  const other = await page.context().newPage();
  await other.goto(`${server.url}/other.md`);
  await waitForHeading(other, 'Other');
  fs.appendFileSync(path.join(root, 'other.md'), '\nAppended line.\n');
  await other.waitForFunction(() => document.getElementById('preview').textContent
    .includes('Appended line.'), null, WAIT);
  const deadline = Date.now() + 20000;
  while (!frames.some((f) => f.includes('"other.md"')) && Date.now() < deadline) await settle(page);
  assert.ok(frames.some((f) => f.includes('"other.md"')), 'the message for other.md reached the page');
  await settle(page);
  assert.deepEqual(await unmarked(), []);
  assert.equal(await headerText(page), 'long.md');
  assert.equal(await page.evaluate(() => window.scrollY), scrollBefore);
});

test('file mode shows the file without a sidebar and reconnects after a restart', async (t) => {
  const dir = tempDir();
  const file = path.join(dir, 'notes.md');
  fs.writeFileSync(file, '# Notes\n\nFirst version.\n');
  let fileServer = await startFolian({ cwd: dir, args: [file] });
  t.after(() => fileServer.stop());
  // Reconnect attempts while the server is down are logged by the browser.
  const page = await openPage(t, { base: fileServer.url, allowErrors: /WebSocket connection to .* failed/ });
  await page.goto(fileServer.url);
  await waitForHeading(page, 'Notes');
  const shown = fs.realpathSync(file);
  assert.equal(await headerText(page), shown);
  assert.equal(await page.title(), shown);
  assert.equal(await page.isVisible('#sidebar'), false);
  assert.equal(await page.isVisible('#sidebar-resizer'), false);
  assert.equal(await page.isVisible('#empty-state'), false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-sidebar')), false);

  fs.writeFileSync(file, '# Notes\n\nSecond version.\n');
  await page.waitForFunction(() => document.getElementById('preview').textContent
    .includes('Second version.'), null, WAIT);

  // Same port again: the page reconnects and the server sends the content.
  const { port } = fileServer;
  await fileServer.stop();
  fs.writeFileSync(file, '# Notes\n\nWritten while the server was down.\n');
  fileServer = await startFolian({ cwd: dir, args: ['-port', String(port), file] });
  assert.equal(fileServer.port, port);
  await page.waitForFunction(() => document.getElementById('preview').textContent
    .includes('Written while the server was down.'), null, WAIT);
});
