// A document from the viewed folder must not run script in the page: the
// page's Content-Security-Policy admits only our own scripts under /static/.
// The HTML itself is still shown.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startFolian, tempDir, writeTree } from './support/folian.js';
import { launchBrowser } from './support/browser.js';

let browser;
let server;

before(async () => {
  const root = tempDir();
  writeTree(root, {
    // A script file in the served folder: reachable by URL, never run.
    'evil.js': 'window.pwned = "script src";\n',
    'hostile.md': [
      '# Hostile',
      '',
      '<img src="/missing.png" onerror="window.pwned = \'img onerror\'">',
      '',
      '<a id="js-link" href="javascript:window.pwned = \'javascript link\'">click me</a>',
      '',
      '<script src="/evil.js"></script>',
      '',
      '<iframe id="doc-frame" srcdoc="<script>parent.pwned = \'iframe srcdoc\'</script><p>inner</p>"></iframe>',
      '',
      '<svg id="doc-svg" onload="window.pwned = \'svg onload\'"><circle r="4"></circle></svg>',
      '',
      'The end.',
      '',
    ].join('\n'),
  });
  server = await startFolian({ cwd: root });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a hostile markdown file is shown but none of its scripts run', async () => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const violations = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error' && /Content Security Policy/i.test(msg.text())) violations.push(msg.text());
    });
    await page.goto(`${server.url}/hostile.md`);
    await page.waitForFunction(() => document.querySelector('#preview')?.textContent.includes('The end.'),
      null, { timeout: 20000 });
    // Give every vector its chance: the image error, the frame, the link.
    await page.waitForFunction(() => document.querySelector('#doc-frame')?.contentDocument?.readyState === 'complete',
      null, { timeout: 20000 }).catch(() => {});
    await page.click('#js-link').catch(() => {});
    await page.waitForTimeout(500);

    const state = await page.evaluate(() => ({
      pwned: window.pwned ?? null,
      img: !!document.querySelector('#preview img[onerror]'),
      link: !!document.querySelector('#js-link'),
      script: !!document.querySelector('#preview script[src="/evil.js"]'),
      frame: !!document.querySelector('#doc-frame'),
      svg: !!document.querySelector('#doc-svg'),
    }));
    assert.deepEqual(state, { pwned: null, img: true, link: true, script: true, frame: true, svg: true });
    // The browser says why: the policy refused them.
    assert.ok(violations.length > 0, 'expected CSP refusals in the console');
  } finally {
    await context.close();
  }
});
