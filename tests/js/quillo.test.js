import './support/vendor-loader.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { preprocessQuillo, parseColumnsSpec } = await import('/static/js/quillo.js');
const { parseMarkdownToBlocks } = await import('/static/js/block-parser.js');

const specComment = (out) => {
  const m = /<!--SMART_TABLE_SPEC:([^>]*)-->/.exec(out);
  return m && JSON.parse(decodeURIComponent(m[1]));
};

test('empty input gives the empty string', () => {
  assert.equal(preprocessQuillo(''), '');
});

test('front matter becomes a banner on line 1 and keeps the line numbers after it', async (t) => {
  const cases = [
    {
      name: 'known keys in order, quotes removed, empty values skipped, HTML escaped',
      raw: "---\nauthor: Kim\ntitle: 'A <b> & \"c\"'\ndate:\n  title: nested\n---\n# After\ntext",
      banner: '<div class="smart-frontmatter"><div><strong>title</strong>: A &lt;b&gt; &amp; &quot;c&quot;</div>' +
        '<div><strong>author</strong>: Kim</div></div>',
      headingLine: 7,
    },
    {
      name: 'no known key',
      raw: '---\ntags: [a]\n---\n# After',
      banner: '<div class="smart-frontmatter"><em>front matter</em></div>',
      headingLine: 4,
    },
    {
      name: 'CRLF lines',
      raw: '---\r\ntitle: T\r\n---\r\n# After\r\n',
      banner: '<div class="smart-frontmatter"><div><strong>title</strong>: T</div></div>',
      headingLine: 4,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const out = preprocessQuillo(c.raw);
      const lines = out.split('\n');
      assert.equal(lines[0], c.banner);
      assert.equal(out.split('\n').length, c.raw.split('\n').length);
      const heading = parseMarkdownToBlocks(out).find((b) => b.type === 'heading');
      assert.equal(heading.startLine, c.headingLine);
    });
  }
  await t.test('a document without a closing line is left alone', () => {
    assert.equal(preprocessQuillo('---\ntitle: T\ntext'), '---\ntitle: T\ntext');
  });
});

test('attribute blocks become captions and table markers or vanish', async (t) => {
  await t.test('table spec with caption, as in a column-aligned table', () => {
    const raw = '{table caption="표 {n}. 매출 <요약>" columns=[{align=right}, {width=30% title="Name"}]}\n| a | b |\n|---|---|\n| 1 | 2 |';
    const out = preprocessQuillo(raw);
    assert.match(out, /^\n\n<div class="smart-caption">표 매출 &lt;요약&gt;<\/div>\n\n\n\n<!--SMART_TABLE_SPEC:[^>]*-->\n\n\| a \| b \|/);
    assert.deepEqual(specComment(out), [
      { align: 'right', width: '', title: '' },
      { align: '', width: '30%', title: 'Name' },
    ]);
  });
  const cases = [
    ['align marker', '{align=center}\n| a |', '\n\n<!--SMART_TABLE_ALIGN:center-->\n\n| a |'],
    ['other attributes are dropped with their line feed', 'a\n{#id .class}\nb', 'a\nb'],
    ['a block spans lines; braces in strings do not count', '{table title="}{"\n  x={1}}\nnext', 'next'],
    ['no matching brace leaves the line', '{open\ntext', '{open\ntext'],
    ['only a line that starts with a brace', 'a {b} c', 'a {b} c'],
    ['text after the block stays on its line', '{x} tail\nnext', ' tail\nnext'],
    ['image attributes are removed', '![alt](img.png){width=50%} and more', '![alt](img.png) and more'],
    ['placeholders are not attribute blocks and show as code', '{{name}} and {{!x.y-z}}',
      '<code>{{name}}</code> and <code>{{!x.y-z}}</code>'],
    ['a code fence keeps its brace lines, directives and placeholders',
      '```json\n{\n  "a": "{{x}}"\n}\n:::note\nx\n:::\n```\n{y}\nz', '```json\n{\n  "a": "{{x}}"\n}\n:::note\nx\n:::\n```\nz'],
    ['an unterminated code fence runs to the end', '~~~\n{a}\n{{b}}', '~~~\n{a}\n{{b}}'],
    ['a text fence keeps it', '```text\n{\n  "a": 1\n}\n:::note\nx\n:::\n```', '```text\n{\n  "a": 1\n}\n:::note\nx\n:::\n```'],
  ];
  for (const [name, raw, want] of cases) {
    await t.test(name, () => assert.equal(preprocessQuillo(raw), want));
  }
  await t.test('a table block without a columns list emits no spec', () => {
    assert.equal(preprocessQuillo('{table}\n|a|'), '|a|');
  });
});

test('parseColumnsSpec reads top-level brace groups', () => {
  assert.deepEqual(parseColumnsSpec('{table columns = [{align="center" width=12.5 title="a } ] b"}, {}]}'), [
    { align: 'center', width: '12.5', title: 'a } ] b' },
    { align: '', width: '', title: '' },
  ]);
  assert.deepEqual(parseColumnsSpec('{table columns=[{align=right}'), []);
});

test('::: directives render callouts, figures and unknown names', async (t) => {
  const cases = [
    ['warning', ':::warning title="조심"\n**(주의)**는 *x*\n:::',
      '<div class="smart-callout warning"><div class="smart-callout-title">조심</div><p><strong>(주의)\u200B</strong>는 <em>x</em></p>&#10;</div>'],
    ['success without title', '::: success\nok\n:::', '<div class="smart-callout success"><p>ok</p>&#10;</div>'],
    ['danger', ':::danger\nx\n:::', '<div class="smart-callout danger"><p>x</p>&#10;</div>'],
    ['info', ':::info\nx\n:::', '<div class="smart-callout info"><p>x</p>&#10;</div>'],
    ['note uses info', ':::note title="N"\nx\n:::',
      '<div class="smart-callout info"><div class="smart-callout-title">N</div><p>x</p>&#10;</div>'],
    ['tip uses info', ':::tip\nx\n:::', '<div class="smart-callout info"><p>x</p>&#10;</div>'],
    ['figure with caption', ':::figure caption="그림 <1>"\n![a](a.png)\n:::',
      '<div class="smart-figure"><p><img src="a.png" alt="a"></p>&#10;<div class="smart-figure-caption">그림 &lt;1&gt;</div></div>'],
    ['unknown name with title', ':::custom title="T & U"\nx\n:::',
      '<div class="smart-callout info"><div class="smart-callout-title">custom — T &amp; U</div><p>x</p>&#10;</div>'],
    ['unknown name without title', ':::Note\n\n:::', '<div class="smart-callout info"><div class="smart-callout-title">Note</div></div>'],
  ];
  for (const [name, raw, html] of cases) {
    await t.test(name, () => assert.equal(preprocessQuillo(raw), `\n\n${html}\n\n`));
  }
  await t.test('an unterminated directive stays text', () => {
    assert.equal(preprocessQuillo(':::note\ntext'), ':::note\ntext');
  });
});

test('directive HTML stays one block even around blank and markdown-like code lines', () => {
  const raw = 'before\n\n:::info\n```sh\n# comment\n\n- item\n| a | b |\n```\n:::\n\nafter';
  const out = preprocessQuillo(raw);
  const blocks = parseMarkdownToBlocks(out).filter((b) => b.type !== 'empty');
  assert.deepEqual(blocks.map((b) => b.type), ['paragraph', 'paragraph', 'paragraph']);
  assert.match(blocks[1].content,
    /<pre><code class="language-sh"># comment&#10;&#10;- item&#10;\| a \| b \|&#10;<\/code><\/pre>/);
});

test('a text fence inside a directive is shown literally', () => {
  const out = preprocessQuillo(':::note\n```text\n{a}\n:::x\n```\n:::');
  assert.match(out, /<pre><code class="language-text">\{a\}&#10;:::x&#10;<\/code><\/pre>/);
});

test('text fences come back unchanged, unterminated ones to the end', () => {
  const cases = [
    '# T\n\n```text\n```mermaid\ngraph TD\n```\n{{x}} ![a](b){c}\n---\n```\nafter {{y}}',
    'a\n~~~text\n---\ntitle: x\n---\n:::note\nb\n:::',
  ];
  const outs = cases.map(preprocessQuillo);
  assert.equal(outs[0], '# T\n\n```text\n```mermaid\ngraph TD\n```\n{{x}} ![a](b){c}\n---\n```\nafter <code>{{y}}</code>');
  assert.equal(outs[1], cases[1]);
});
