// The sidebar tree and its resizer in Chromium against the real binary.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { launchBrowser, watchPage } from './support/browser.js';

const WAIT = { timeout: 20000 };
const KEY = 'folian:sidebar-width';

let browser;
let server;
let root;

before(async () => {
  root = tempDir();
  writeTree(root, {
    'index.md': '# Index\n',
    'a/one.md': '# One\n',
    'a/b/c.md': '# C\n\nDeep file.\n',
    'a/b/d.md': '# D\n',
  });
  server = await startFolian({ cwd: root });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A fresh page; `stored` is put into local storage before the page runs.
// `allowErrors` names console errors the test causes on purpose.
async function openPage(t, { width = 1200, stored, allowErrors = null } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 700 } });
  await context.addInitScript(([key, value]) => {
    if (value == null || location.protocol !== 'http:') return;
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem(key, value);
      sessionStorage.setItem('seeded', '1');
    }
  }, [KEY, stored]);
  const page = await context.newPage();
  const seen = watchPage(page);
  const treeRequests = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/tree') treeRequests.push(u.searchParams.get('path'));
  });
  t.after(async () => {
    await context.close();
    const { host } = new URL(server.url);
    const foreign = seen.requests.filter((u) => !u.startsWith(`${server.url}/`) && !u.startsWith(`ws://${host}/`));
    assert.deepEqual(foreign, [], 'every request goes to the folian server');
    assert.deepEqual(seen.errors.filter((e) => !(allowErrors && allowErrors.test(e))), [], 'no console errors');
  });
  return { page, treeRequests };
}

async function boot(page, address = '/') {
  await page.goto(server.url + address);
  await page.waitForSelector('#tree details.tree-dir[data-path="a"]', WAIT);
}

const sidebarWidth = (page) => page.$eval('#sidebar', (el) => el.getBoundingClientRect().width);
const storedWidth = (page) => page.evaluate((key) => localStorage.getItem(key), KEY);
const dir = (p) => `#tree details.tree-dir[data-path="${p}"]`;

test('stored widths are clamped to the window, or ignored when unreadable', async (t) => {
  const cases = [
    // [window width, stored text, expected sidebar width]
    [800, '1000', 560],
    [1200, '100', 160],
    [1200, '333', 333],
    [1200, 'abc', 260],
    [1200, undefined, 260],
  ];
  for (const [width, stored, want] of cases) {
    const { page } = await openPage(t, { width, stored });
    await boot(page);
    assert.equal(await sidebarWidth(page), want, `${stored} in ${width}px`);
    assert.equal(await storedWidth(page), stored ?? null, 'nothing is stored at start');
  }
});

test('dragging sets and stores the width; a double-click resets it to 260', async (t) => {
  const { page } = await openPage(t, { stored: '400' });
  await boot(page);
  assert.equal(await sidebarWidth(page), 400);
  const box = await page.$eval('#sidebar-resizer', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + 100 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(300, box.y, { steps: 4 });
  assert.equal(await page.evaluate(() => document.body.classList.contains('resizing-sidebar')), true);
  assert.equal(await page.$eval('#sidebar-resizer', (el) => el.classList.contains('dragging')), true);
  await page.mouse.move(1100, box.y);
  assert.equal(await sidebarWidth(page), 840);
  await page.mouse.move(300, box.y);
  await page.mouse.up();
  assert.equal(await sidebarWidth(page), 300);
  assert.equal(await storedWidth(page), '300');
  assert.equal(await page.evaluate(() => document.body.classList.contains('resizing-sidebar')), false);

  await page.dblclick('#sidebar-resizer');
  assert.equal(await sidebarWidth(page), 260);
  assert.equal(await storedWidth(page), '260');

  // A narrower window clamps the width without storing it.
  await page.setViewportSize({ width: 300, height: 700 });
  await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().width === 210, null, WAIT);
  assert.equal(await storedWidth(page), '260');
});

test('a deep link opens the ancestors top down and marks the file', async (t) => {
  const { page, treeRequests } = await openPage(t);
  await page.goto(`${server.url}/a/b/c.md`);
  await page.waitForSelector('#tree .tree-file.active[data-path="a/b/c.md"]', WAIT);
  assert.deepEqual(treeRequests, ['', 'a', 'a/b']);
  assert.equal(await page.$eval(dir('a'), (d) => d.open), true);
  assert.equal(await page.$eval(dir('a/b'), (d) => d.open), true);
  assert.deepEqual(await page.$$eval('#tree .tree-file.active', (bs) => bs.map((b) => b.dataset.path)),
    ['a/b/c.md']);
  await page.waitForFunction(() => document.querySelector('#preview h1')?.textContent === 'C', null, WAIT);
});

test('reopening a directory lists it anew and expands what was expanded', async (t) => {
  const { page, treeRequests } = await openPage(t);
  await boot(page);
  await page.click(`${dir('a')} > summary`);
  await page.waitForSelector(`${dir('a/b')}`, WAIT);
  await page.click(`${dir('a/b')} > summary`);
  await page.waitForSelector('#tree .tree-file[data-path="a/b/c.md"]', WAIT);
  assert.deepEqual(treeRequests, ['', 'a', 'a/b']);

  fs.writeFileSync(path.join(root, 'a', 'new.md'), '# New\n');
  t.after(() => fs.rmSync(path.join(root, 'a', 'new.md'), { force: true }));
  await page.click(`${dir('a')} > summary`);
  assert.equal(await page.$eval(dir('a'), (d) => d.open), false);
  await page.click(`${dir('a')} > summary`);
  await page.waitForSelector('#tree .tree-file[data-path="a/new.md"]', WAIT);
  await page.waitForFunction((sel) => document.querySelector(sel)?.open === true
    && document.querySelector('#tree .tree-file[data-path="a/b/c.md"]') !== null, dir('a/b'), WAIT);
  assert.deepEqual(treeRequests, ['', 'a', 'a/b', 'a', 'a/b']);
});

test('a directory being loaded is fetched once however often it is asked for', async (t) => {
  const { page, treeRequests } = await openPage(t);
  let release;
  const gate = new Promise((r) => { release = r; });
  await page.route((u) => u.pathname === '/api/tree' && u.searchParams.get('path') === 'a', async (route) => {
    await gate;
    await route.continue();
  });
  await boot(page);
  // Two reveals and the user all ask for a while its listing is on the way.
  await page.evaluate(() => import('/static/js/sidebar.js').then((m) => {
    m.revealFile('a/one.md');
    m.revealFile('a/b/c.md');
  }));
  await page.click(`${dir('a')} > summary`);
  release();
  await page.waitForSelector('#tree .tree-file.active[data-path="a/b/c.md"]', WAIT);
  assert.deepEqual(treeRequests, ['', 'a', 'a/b']);
  assert.equal(await page.$eval(dir('a'), (d) => d.open), true);
});

test('listing failures show their messages', async (t) => {
  {
    const { page } = await openPage(t, { allowErrors: /status of 500/ });
    await page.route((u) => u.pathname === '/api/tree', (route) => route.fulfill({ status: 500, body: 'no' }));
    await page.goto(server.url);
    await page.waitForSelector('#tree > .tree-error', WAIT);
    assert.equal(await page.textContent('#tree'), '트리를 불러오지 못했습니다.');
  }
  {
    const { page } = await openPage(t, { allowErrors: /status of 500/ });
    await page.route((u) => u.pathname === '/api/tree' && u.searchParams.get('path') === 'a',
      (route) => route.fulfill({ status: 500, body: 'no' }));
    await boot(page);
    await page.click(`${dir('a')} > summary`);
    await page.waitForSelector(`${dir('a')} > ul.tree-list > li > .tree-error`, WAIT);
    assert.equal(await page.textContent(`${dir('a')} > ul.tree-list`), '목록을 불러오지 못했습니다.');
    assert.equal(await page.isVisible('#tree .tree-file[data-path="index.md"]'), true);
  }
});
