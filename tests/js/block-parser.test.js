import './support/vendor-loader.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { parseMarkdownToBlocks, generateBlockHash, isTextFenceOpener, findTextFenceClose } =
  await import('/static/js/block-parser.js');

// [type, startLine, endLine] and, for code fences, the language.
const shape = (blocks) =>
  blocks.map((b) => (b.type === 'code_fence' ? [b.type, b.startLine, b.endLine, b.language] : [b.type, b.startLine, b.endLine]));

const cases = [
  {
    name: 'heading, blank line and two text lines',
    text: '# Title\n\nfirst line\nsecond line',
    want: [['heading', 1, 1], ['empty', 2, 2], ['paragraph', 3, 4]],
  },
  {
    name: 'text fence holding a mermaid fence stays one block',
    text: '```text\n```mermaid\ngraph TD\n  A --> B\n```\n```\nafter',
    want: [['code_fence', 1, 6, 'text'], ['paragraph', 7, 7]],
  },
  {
    name: 'unterminated text fence runs to the end',
    text: 'intro\n~~~ TEXT\n```js\nx\n```\n\n# not a heading',
    want: [['paragraph', 1, 1], ['code_fence', 2, 7, '']],
  },
  {
    name: 'a tilde line closes a backtick fence',
    text: '```js\ncode\n~~~\nafter',
    want: [['code_fence', 1, 3, 'js'], ['paragraph', 4, 4]],
  },
  {
    name: 'a fence line with an info string closes an ordinary fence',
    text: '````md\n```js\nx',
    want: [['code_fence', 1, 2, 'md'], ['paragraph', 3, 3]],
  },
  {
    name: 'an unterminated ordinary fence runs to the end',
    text: '```\n\n# inside\n- inside',
    want: [['code_fence', 1, 4, '']],
  },
  {
    name: 'three dashes under a paragraph are a rule, not an underline',
    text: 'Heading?\n---\ntext',
    want: [['paragraph', 1, 1], ['hr', 2, 2], ['paragraph', 3, 3]],
  },
  {
    name: 'rules of stars and underscores; spaced stars are a list',
    text: '***\n___\n* * *',
    want: [['hr', 1, 1], ['hr', 2, 2], ['list', 3, 3]],
  },
  {
    name: 'consecutive blank lines form one empty block',
    text: 'a\n\n  \n\t\nb',
    want: [['paragraph', 1, 1], ['empty', 2, 4], ['paragraph', 5, 5]],
  },
  {
    name: 'list keeps indented lines and ends at an unindented one',
    text: '- one\n  more\n2. two\nplain',
    want: [['list', 1, 3], ['paragraph', 4, 4]],
  },
  {
    name: 'table lines, then a paragraph line ends the table',
    text: '| a | b |\n|:--|--:|\n| 1 | 2 |\nafter',
    want: [['table', 1, 3], ['paragraph', 4, 4]],
  },
  {
    name: 'blockquote lines group; a heading interrupts a paragraph',
    text: '> a\n> b\ntext\n## h\ntext',
    want: [['blockquote', 1, 2], ['paragraph', 3, 3], ['heading', 4, 4], ['paragraph', 5, 5]],
  },
  {
    name: 'seven hashes or no blank after the hashes is a paragraph',
    text: '####### x\n#x',
    want: [['paragraph', 1, 2]],
  },
  {
    name: 'a blank line ends a list, a fence closes flags',
    text: '- a\n\n```\ncode\n```\n- b',
    want: [['list', 1, 1], ['empty', 2, 2], ['code_fence', 3, 5, ''], ['list', 6, 6]],
  },
  {
    name: 'language is the word right after the fence characters',
    text: '```c++ extra\n```\n``` python\n```',
    want: [['code_fence', 1, 2, 'c'], ['code_fence', 3, 4, '']],
  },
];

test('parseMarkdownToBlocks splits documents into typed line ranges', async (t) => {
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(shape(parseMarkdownToBlocks(c.text)), c.want);
    });
  }
});

test('blocks carry their content, its hash and a null language outside fences', () => {
  const blocks = parseMarkdownToBlocks('# T\r\n\r\ntext');
  assert.deepEqual(blocks.map((b) => b.content), ['# T\r', '\r', 'text']);
  for (const b of blocks) {
    assert.equal(b.hash, generateBlockHash(b.content));
    assert.equal(b.language, null);
  }
});

test('generateBlockHash is djb2 over UTF-16 code units in base 36', () => {
  const cases = [
    ['', '45h'],
    ['a', '3t3a'],
    ['hello world', 'eslcxt'],
    ['# 제목', 'yk1c19'],
    ['😀', '4lyxu'], // a surrogate pair counts as two code units
    ['paragraph two', '6ea5aj'], // wraps to a negative value
  ];
  for (const [text, want] of cases) assert.equal(generateBlockHash(text), want, JSON.stringify(text));
});

test('text fence openers and their closing line', () => {
  const openers = [
    ['```text', true], ['~~~~ Text \t', true], ['```text\r', true],
    ['```texts', false], ['```text x', false], [' ```text', false], ['``text', false],
  ];
  for (const [line, want] of openers) assert.equal(isTextFenceOpener(line), want, line);

  const lines = ['```text', '```mermaid', '```', '~~~', 'tail'];
  assert.equal(findTextFenceClose(lines, 0), 3);
  assert.equal(findTextFenceClose(['```text', '```js', 'x', '```'], 0), -1);
  assert.equal(findTextFenceClose(['```text', '``` \r', 'x'], 0), 1);
});
