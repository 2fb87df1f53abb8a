import './support/vendor-loader.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { fixCjkEmphasis } = await import('/static/js/cjk-emphasis.js');
const { marked } = await import('/static/vendor/marked/marked.esm.js');

const Z = '\u200B';

test('fixCjkEmphasis inserts zero-width spaces where punctuation meets CJK text', () => {
  const cases = [
    ['**(중요)**는 필수', `**(중요)${Z}**는 필수`],
    ['이것은**(a)**', `이것은**${Z}(a)**`],
    ['「_강조_」です', `「${Z}_강조_${Z}」です`],
    ['값은 *"따옴표"*입니다', `값은 *"따옴표"${Z}*입니다`],
    ['__(漢字)__가', `__(漢字)${Z}__가`],
    ['plain text', 'plain text'],
    ['**(bold)** word', '**(bold)** word'],
    ['`**(a)**는` **(b)**는', `\`**(a)**는\` **(b)${Z}**는`],
  ];
  for (const [input, want] of cases) assert.equal(fixCjkEmphasis(input), want, input);
});

test('a bold parenthesised word followed by a Korean particle renders bold', () => {
  const source = '**(주의)**는 꼭 읽으세요';
  assert.doesNotMatch(marked.parseInline(source), /<strong>/);
  assert.match(marked.parseInline(fixCjkEmphasis(source)), /<strong>\(주의\)\u200B<\/strong>는/);
});
