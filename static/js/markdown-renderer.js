// renderMarkdown(text, preview, blocksRef) renders a document block by block and,
// on later calls, re-renders only the blocks whose hash changed.
// Also: initMarkdownRenderer(), ensureTextFenceTokenizer(), renderSingleBlock(block, index),
// patchPreviewDOM(preview, blocks), applySmartTableSpecs(root).
import { marked } from '/static/vendor/marked/marked.esm.js';
import { parseMarkdownToBlocks, findTextFenceClose, BlockType } from './block-parser.js';
import { preprocessQuillo } from './quillo.js';
import { fixCjkEmphasis } from './cjk-emphasis.js';
import { renderCodeFence, processDiagramsInBlock } from './diagram.js';

const MERMAID_URL = '/static/vendor/mermaid/mermaid.esm.min.mjs';
const SPEC_MARKER = 'SMART_TABLE_SPEC:';
const ALIGN_MARKER = 'SMART_TABLE_ALIGN:';
const TEXT_FENCE_START = /^(?:`{3,}|~{3,})[ \t]*text[ \t]*(?:\n|$)/i;

let tokenizerInstalled = false;
let blockRenderer = null;

export function ensureTextFenceTokenizer() {
  if (tokenizerInstalled) return;
  tokenizerInstalled = true;
  marked.use({
    tokenizer: {
      fences(src) {
        if (!TEXT_FENCE_START.test(src)) return false;
        const lines = src.split('\n');
        const close = findTextFenceClose(lines, 0);
        if (close < 0) return false;
        return {
          type: 'code',
          raw: lines.slice(0, close + 1).join('\n'),
          lang: 'text',
          text: lines.slice(1, close).join('\n'),
        };
      },
    },
  });
}

export function initMarkdownRenderer() {
  ensureTextFenceTokenizer();
  const renderer = new marked.Renderer();
  const plainCode = renderer.code.bind(renderer);
  renderer.code = (code, infostring, escaped) => {
    const language = (infostring || '').match(/\S*/)[0];
    return renderCodeFence(code, language, () => plainCode(code, infostring, escaped));
  };
  return renderer;
}

export function renderSingleBlock(block, index) {
  const wrapper = document.createElement('div');
  wrapper.setAttribute('data-block-index', String(index));
  wrapper.setAttribute('data-block-hash', block.hash);
  wrapper.setAttribute('data-block-line', String(block.startLine));
  wrapper.setAttribute('data-block-type', block.type);
  if (block.type === BlockType.EMPTY) return wrapper;
  blockRenderer ??= initMarkdownRenderer();
  const source = block.type === BlockType.CODE_FENCE ? block.content : fixCjkEmphasis(block.content);
  wrapper.innerHTML = marked.parse(source, { renderer: blockRenderer });
  return wrapper;
}

function setIfChanged(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function patchPreviewDOM(preview, blocks) {
  // Every element is indexed, not only the first of a hash: the blank-line
  // blocks of a document all share one hash, and they too must be reused.
  const byHash = new Map();
  for (const el of preview.querySelectorAll(':scope > [data-block-hash]')) {
    const hash = el.getAttribute('data-block-hash');
    if (byHash.has(hash)) byHash.get(hash).push(el);
    else byHash.set(hash, [el]);
  }

  const elements = [];
  const fresh = [];
  blocks.forEach((block, i) => {
    let el = byHash.get(block.hash)?.shift();
    if (el) {
      // Attribute writes are mutations even when the value is the same:
      // touch only what moved, so an edit costs what it changed.
      setIfChanged(el, 'data-block-index', String(i));
      setIfChanged(el, 'data-block-line', String(block.startLine));
    } else {
      el = renderSingleBlock(block, i);
      fresh.push(el);
    }
    elements.push(el);
  });

  // Reused elements are moved only when their position changed: detaching
  // them would reload frames and cost a full re-layout on every keystroke.
  const keep = new Set(elements);
  for (const node of [...preview.childNodes]) {
    if (!keep.has(node)) node.remove();
  }
  let cursor = preview.firstChild;
  for (const el of elements) {
    if (el === cursor) cursor = cursor.nextSibling;
    else preview.insertBefore(el, cursor);
  }

  applySmartTableSpecs(preview);
  for (const el of fresh) processDiagramsInBlock(el);
  runMermaid(preview);
}

// A node handed to the library stays queued until the library marks it, so
// a patch that lands while an earlier run is still drawing does not submit
// the same diagram twice.
const mermaidQueued = new WeakSet();

function runMermaid(root) {
  const nodes = [...root.querySelectorAll('.mermaid')]
    .filter((n) => !n.hasAttribute('data-processed') && !mermaidQueued.has(n));
  if (nodes.length === 0) return;
  for (const n of nodes) mermaidQueued.add(n);
  import(MERMAID_URL)
    .then(({ default: mermaid }) => mermaid.run({ nodes }))
    .catch(() => {});
}

export function renderMarkdown(text, preview, blocksRef) {
  if (!text || !text.trim()) {
    preview.replaceChildren();
    blocksRef.current = [];
    blocksRef.transformed = '';
    return;
  }
  // Directives are converted during preprocessing, so text fences inside
  // them need the tokenizer before the first conversion too.
  blockRenderer ??= initMarkdownRenderer();
  const transformed = preprocessQuillo(text);
  const blocks = parseMarkdownToBlocks(transformed);
  blocksRef.current = blocks;
  blocksRef.transformed = transformed;
  patchPreviewDOM(preview, blocks);
}

function tableCells(table) {
  const headRow = table.tHead?.rows[0];
  const header = headRow ? [...headRow.cells] : [];
  const body = [];
  for (const section of table.tBodies) body.push(...section.rows);
  return { header, body };
}

function applyColumns(table, columns) {
  const { header, body } = tableCells(table);
  columns.forEach((col, i) => {
    if (!col || typeof col !== 'object') return;
    if (col.align) {
      if (header[i]) header[i].style.textAlign = col.align;
      for (const row of body) if (row.cells[i]) row.cells[i].style.textAlign = col.align;
    }
    if (col.width && header[i]) {
      header[i].style.width = /%$/.test(col.width) ? col.width : `${col.width}px`;
    }
    if (col.title && header[i]) header[i].textContent = col.title;
  });
}

function applyAlign(table, align) {
  const { header, body } = tableCells(table);
  for (const cell of header) cell.style.textAlign = align;
  for (const row of body) for (const cell of row.cells) cell.style.textAlign = align;
}

function parseSpec(payload) {
  try {
    const columns = JSON.parse(decodeURIComponent(payload));
    return Array.isArray(columns) ? columns : null;
  } catch {
    return null;
  }
}

// Markers stay in the DOM (comments are invisible) and are applied again on
// every patch: applying one is idempotent, and a table whose block changed
// while its marker's block did not gets its spec back.
export function applySmartTableSpecs(root) {
  const markers = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_COMMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    if (text.startsWith(SPEC_MARKER) || text.startsWith(ALIGN_MARKER)) markers.push({ node, text });
  }
  if (markers.length === 0) return;
  const tables = [...root.querySelectorAll('table')];
  for (const { node, text } of markers) {
    const table = tables.find((t) => node.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (!table) continue;
    if (text.startsWith(SPEC_MARKER)) {
      const columns = parseSpec(text.slice(SPEC_MARKER.length));
      if (columns) applyColumns(table, columns);
      else node.remove();
    } else {
      const align = text.slice(ALIGN_MARKER.length).trim();
      if (/^(left|right|center)$/.test(align)) applyAlign(table, align);
    }
  }
}
