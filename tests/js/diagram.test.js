// The code-fence hook: which fences become drawings, and the exact markup
// they are wrapped in. The DOM stage is exercised in the browser tests.
import './support/vendor-loader.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { renderCodeFence } = await import('/static/js/diagram.js');
const { stateToMermaid } = await import('/static/js/state.js');
const { navigationToMermaid } = await import('/static/js/navigation.js');
const { LayoutToHTML } = await import('/static/js/layout.js');

const PLAIN = '<pre><code>plain</code></pre>';
const hook = (code, language) => renderCodeFence(code, language, () => PLAIN);

test('diagram languages are wrapped, with only &, < and > escaped in Mermaid text', () => {
  const mermaidSource = 'graph LR\n  A["a & <b>"] --> B\'s';
  const state = '<s> --> Idle : go & "run"';
  const navigation = 'Home --> <Done> : x < y';
  const cases = [
    [mermaidSource, 'mermaid', `<div class="mermaid my-6">graph LR\n  A["a &amp; &lt;b&gt;"] --&gt; B's</div>`],
    [mermaidSource, ' Mermaid ', `<div class="mermaid my-6">graph LR\n  A["a &amp; &lt;b&gt;"] --&gt; B's</div>`],
    [mermaidSource, 'MERMAID', `<div class="mermaid my-6">graph LR\n  A["a &amp; &lt;b&gt;"] --&gt; B's</div>`],
    [state, 'state', `<div class="state-diagram mermaid my-6">${escape(stateToMermaid(state))}</div>`],
    [navigation, 'Navigation', `<div class="navigation-diagram mermaid my-6">${escape(navigationToMermaid(navigation))}</div>`],
    ['Page V Header, Body', 'layout', `<div class="layout-diagram my-6">${LayoutToHTML.generateHTML('Page V Header, Body')}</div>`],
  ];
  for (const [code, language, want] of cases) assert.equal(hook(code, language), want, language);
  // The translated text really holds characters that need the escape.
  assert.match(stateToMermaid(state), /-->/);
});

function escape(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

test('a job flow keeps only the viewBox on its root so it scales with the page', () => {
  const html = hook('Object: A, B\nA.request --> B.handle', 'jobflow');
  assert.match(html, /^<div class="jobflow-diagram my-6"><svg viewBox="0 0 480 182" class="w-full">/);
  assert.doesNotMatch(html.slice(0, html.indexOf('>', html.indexOf('<svg'))), /width=|height=|xmlns/);
  assert.match(html, /<\/svg><\/div>$/);
});

test('everything else, and a job flow the generator refuses, is the plain code block', () => {
  for (const [code, language] of [
    ['.orphan --> B.charge', 'jobflow'],
    ['```mermaid\ngraph LR\n```', 'text'],
    ['const a = 1;', 'js'],
    ['x', 'foo'],
    ['x', ''],
    ['x', undefined],
    ['graph LR', 'mermaidx'],
  ]) {
    assert.equal(hook(code, language), PLAIN, `${language}`);
  }
});
