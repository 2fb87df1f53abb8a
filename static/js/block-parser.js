// parseMarkdownToBlocks(text) -> [{type, content, hash, startLine, endLine, language}],
// generateBlockHash(text) -> string, isTextFenceOpener(line), findTextFenceClose(lines, openIndex).

export const BlockType = Object.freeze({
  HEADING: 'heading',
  PARAGRAPH: 'paragraph',
  CODE_FENCE: 'code_fence',
  LIST: 'list',
  BLOCKQUOTE: 'blockquote',
  HR: 'hr',
  TABLE: 'table',
  EMPTY: 'empty',
});

const FENCE_LINE = /^(?:`{3,}|~{3,})/;
const FENCE_LANGUAGE = /^(?:`{3,}|~{3,})(\w*)/;
const FENCE_INFO = /^(?:`{3,}|~{3,})\s*(\S*)/;
// A carriage return is tolerated so that CRLF documents keep their text fences.
const TEXT_FENCE_OPENER = /^(?:`{3,}|~{3,})[ \t]*text[ \t]*\r?$/i;
const BLANK = /^\s*$/;
const HEADING = /^#{1,6}\s/;
const RULE = /^(?:\*{3,}|-{3,}|_{3,})$/;
const TABLE_ROW = /^\|.*\|/;
const TABLE_DELIMITER = /^[-:|]+$/;
const LIST_ITEM = /^\s*(?:[-*+]|\d+\.)\s/;
const INDENTED = /^\s/;

export function generateBlockHash(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  }
  return Math.abs(h).toString(36);
}

export function isTextFenceOpener(line) {
  return TEXT_FENCE_OPENER.test(line);
}

// Nested fences with an info string are counted so that a text fence can hold
// whole fenced examples; backticks and tildes are deliberately not told apart.
export function findTextFenceClose(lines, openIndex) {
  let depth = 0;
  for (let i = openIndex + 1; i < lines.length; i++) {
    if (!FENCE_LINE.test(lines[i])) continue;
    const info = FENCE_INFO.exec(lines[i])[1];
    if (info) {
      depth++;
    } else if (depth > 0) {
      depth--;
    } else {
      return i;
    }
  }
  return -1;
}

export function parseMarkdownToBlocks(text) {
  const lines = text.split('\n');
  const blocks = [];
  let current = null;
  let inFence = false;
  let inList = false;
  let inBlockquote = false;
  let inTable = false;

  const finalize = () => {
    if (current && current.lines.length > 0) {
      const content = current.lines.join('\n');
      blocks.push({
        type: current.type,
        content,
        hash: generateBlockHash(content),
        startLine: current.startLine,
        endLine: current.startLine + current.lines.length - 1,
        language: current.type === BlockType.CODE_FENCE ? current.language : null,
      });
    }
    current = null;
  };
  const start = (type, lineNo, language = null) => {
    finalize();
    current = { type, lines: [], startLine: lineNo, language };
  };
  const clearFlags = () => {
    inList = false;
    inBlockquote = false;
    inTable = false;
  };
  const single = (type, line, lineNo) => {
    clearFlags();
    start(type, lineNo);
    current.lines.push(line);
    finalize();
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const lineNo = i + 1;

    if (FENCE_LINE.test(line)) {
      if (inFence) {
        current.lines.push(line);
        inFence = false;
        finalize();
        continue;
      }
      start(BlockType.CODE_FENCE, lineNo, FENCE_LANGUAGE.exec(line)[1]);
      clearFlags();
      current.lines.push(line);
      if (isTextFenceOpener(line)) {
        const close = findTextFenceClose(lines, i);
        const last = close < 0 ? lines.length - 1 : close;
        for (let j = i + 1; j <= last; j++) current.lines.push(lines[j]);
        finalize();
        i = last;
      } else {
        inFence = true;
      }
      continue;
    }
    if (inFence) {
      current.lines.push(line);
      continue;
    }

    if (BLANK.test(line)) {
      if (inList || inBlockquote || inTable) {
        finalize();
        clearFlags();
      } else if (current && current.type === BlockType.PARAGRAPH) {
        finalize();
      }
      if (!current) start(BlockType.EMPTY, lineNo);
      current.lines.push(line);
      continue;
    }

    if (HEADING.test(line)) {
      single(BlockType.HEADING, line, lineNo);
      continue;
    }
    const trimmed = line.trim();
    if (RULE.test(trimmed)) {
      single(BlockType.HR, line, lineNo);
      continue;
    }

    if (TABLE_ROW.test(line) || TABLE_DELIMITER.test(trimmed)) {
      if (!inTable) {
        clearFlags();
        start(BlockType.TABLE, lineNo);
        inTable = true;
      }
      current.lines.push(line);
      continue;
    }
    if (inTable) {
      finalize();
      inTable = false;
    }

    if (LIST_ITEM.test(line)) {
      if (!inList) {
        clearFlags();
        start(BlockType.LIST, lineNo);
        inList = true;
      }
      current.lines.push(line);
      continue;
    }
    if (inList) {
      if (INDENTED.test(line)) {
        current.lines.push(line);
        continue;
      }
      finalize();
      inList = false;
    }

    if (line.startsWith('>')) {
      if (!inBlockquote) {
        clearFlags();
        start(BlockType.BLOCKQUOTE, lineNo);
        inBlockquote = true;
      }
      current.lines.push(line);
      continue;
    }
    if (inBlockquote) {
      finalize();
      inBlockquote = false;
    }

    if (!current || current.type !== BlockType.PARAGRAPH) start(BlockType.PARAGRAPH, lineNo);
    current.lines.push(line);
  }
  finalize();
  return blocks;
}
