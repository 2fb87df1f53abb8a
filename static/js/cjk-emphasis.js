// fixCjkEmphasis(text) -> text: lets emphasis delimiters that touch both
// punctuation and CJK text (**(word)**는) open and close.

const PUNCT =
  '!-)+-/:-@\\[-^{-~' +
  '\u00A1\u00BF\u2018\u2019\u201C\u201D\u201E\u2013\u2014\u2026\u3001\u3002\u3008-\u3011' +
  '\uFF01\uFF09\uFF0E\uFF1A\uFF1B\uFF1F\uFF5B-\uFF65';
const CJK = '\uAC00-\uD7A3\u3131-\u3163\u3040-\u30FF\u3400-\u9FFF\uF900-\uFAFF';
const DELIM = '(\\*\\*|\\*|__|_)';
const ZWSP = '\u200B';

// A zero-width space next to the delimiter is neither punctuation nor white
// space, so a CommonMark parser accepts the run as flanking.
const CLOSING = new RegExp(`([${PUNCT}])${DELIM}(?=[${CJK}])`, 'g');
const OPENING = new RegExp(`([${CJK}])${DELIM}(?=[${PUNCT}])`, 'g');
const CODE_SPAN = /(`+[^`]*`+)/;

export function fixCjkEmphasis(text) {
  if (!text.includes('*') && !text.includes('_')) return text;
  const parts = text.split(CODE_SPAN);
  for (let i = 0; i < parts.length; i += 2) {
    parts[i] = parts[i]
      .replace(CLOSING, `$1${ZWSP}$2`)
      .replace(OPENING, `$1$2${ZWSP}`);
  }
  return parts.join('');
}
