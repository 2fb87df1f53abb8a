// preprocessQuillo(raw) -> markdown with embedded HTML (front matter banner, captions,
// table markers, ::: callouts and figures); fenced code passes through untouched.
import { marked } from '/static/vendor/marked/marked.esm.js';
import { isTextFenceOpener, findTextFenceClose } from './block-parser.js';
import { fixCjkEmphasis } from './cjk-emphasis.js';
import { escapeHtml } from './text.js';

const FENCE_LINE = /^(?:`{3,}|~{3,})/;
const TEXT_FENCE_MARK = /\u0001TEXTFENCE_(\d+)\u0001/g;
const PLACEHOLDER = /\{\{!?[\w.-]+\}\}/g;
const PLACEHOLDER_MARK = /\u0002PLACEHOLDER_(\d+)\u0002/g;
const FRONT_MATTER = /^---\r?\n(?:[\s\S]*?\n)?---\r?(?:\n|$)/;
const FRONT_MATTER_KEYS = ['title', 'subtitle', 'author', 'date', 'locale', 'style'];
const SCALAR = /^([A-Za-z_][\w-]*)[ \t]*:(.*)$/;
const IMAGE_ATTRIBUTES = /(!\[[^\]\n]*\]\([^)\n]*\))\{[^}\n]*\}/g;
const DIRECTIVE = /^:::[ \t]*(\w+)([^\n]*)\n([\s\S]*?)^:::[ \t]*\r?$/gm;
const CALLOUTS = { success: 'success', warning: 'warning', danger: 'danger', info: 'info', note: 'info', tip: 'info' };

export { escapeHtml };

function quoted(attrs, name) {
  const m = new RegExp(`(?<![\\w-])${name}=\\s*"((?:[^"\\\\]|\\\\.)*)"`).exec(attrs);
  return m ? m[1].replace(/\\(.)/g, '$1') : null;
}

// Replaces every fenced region (opening line to closing line, or to the last
// line when unterminated) by one placeholder line, so the steps after it
// cannot change what a fence shows. `closeOf(lines, i)` gives the closing
// index of a region opened at line i, -1 for none, or null for no opener.
function maskRegions(text, closeOf) {
  const lines = text.split('\n');
  const regions = [];
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const close = closeOf(lines, i);
    if (close === null) {
      out.push(lines[i]);
      continue;
    }
    const last = close < 0 ? lines.length - 1 : close;
    out.push(`\u0001TEXTFENCE_${regions.length}\u0001`);
    regions.push(lines.slice(i, last + 1).join('\n'));
    i = last;
  }
  return { text: out.join('\n'), regions };
}

const textFenceClose = (lines, i) => (isTextFenceOpener(lines[i]) ? findTextFenceClose(lines, i) : null);

export function maskTextFences(text) {
  return maskRegions(text, textFenceClose);
}

// Ordinary code fences are masked as well: a JSON sample's "{" line is not an
// attribute block, and a ":::" or "{{name}}" in a code sample is code. The
// fence ends where the block splitter ends it, at the next fence line.
function codeFenceClose(lines, i) {
  const text = textFenceClose(lines, i);
  if (text !== null || !FENCE_LINE.test(lines[i])) return text;
  for (let j = i + 1; j < lines.length; j++) if (FENCE_LINE.test(lines[j])) return j;
  return -1;
}

export function maskFences(text) {
  return maskRegions(text, codeFenceClose);
}

export function restoreTextFences(text, regions) {
  return text.replace(TEXT_FENCE_MARK, (m, n) => regions[Number(n)] ?? m);
}

export function parseFrontMatterScalars(block) {
  const values = {};
  for (const rawLine of block.split('\n')) {
    const line = rawLine.replace(/\s+$/, '');
    if (!line || /^\s/.test(line)) continue;
    const m = SCALAR.exec(line);
    if (!m) continue;
    let value = m[2].trim();
    if (!value) continue;
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0]) {
      value = value.slice(1, -1);
    }
    values[m[1]] = value;
  }
  return values;
}

export function renderFrontMatterBanner(values) {
  const rows = FRONT_MATTER_KEYS.filter((k) => k in values)
    .map((k) => `<div><strong>${k}</strong>: ${escapeHtml(values[k])}</div>`);
  return `<div class="smart-frontmatter">${rows.length ? rows.join('') : '<em>front matter</em>'}</div>`;
}

// The banner takes line 1 and blank lines pad the rest, so the text after
// the front matter keeps its line numbers.
function replaceFrontMatter(text) {
  const m = FRONT_MATTER.exec(text);
  if (!m) return text;
  const feeds = (m[0].match(/\n/g) || []).length;
  const banner = renderFrontMatterBanner(parseFrontMatterScalars(m[0]));
  return banner + '\n'.repeat(feeds) + text.slice(m[0].length);
}

// Index just past the brace that closes the one at `start`, or -1. Braces
// inside double-quoted strings do not count.
function matchingBrace(text, start, open = '{', close = '}') {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === open) depth++;
    else if (c === close && --depth === 0) return i + 1;
  }
  return -1;
}

export function parseColumnsSpec(block) {
  const m = /columns\s*=\s*\[/.exec(block);
  if (!m) return [];
  const open = m.index + m[0].length - 1;
  const end = matchingBrace(block, open, '[', ']');
  if (end < 0) return [];
  const inner = block.slice(open + 1, end - 1);
  const columns = [];
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] === '"') {
      const str = matchingQuote(inner, i);
      i = str < 0 ? inner.length : str;
      continue;
    }
    if (inner[i] !== '{') continue;
    const close = matchingBrace(inner, i);
    if (close < 0) break;
    const group = inner.slice(i, close);
    columns.push({
      align: (/align=\s*"?(left|right|center)\b/.exec(group) || [])[1] || '',
      width: (/width=\s*"?([\d.]+%?)/.exec(group) || [])[1] || '',
      title: quoted(group, 'title') ?? '',
    });
    i = close - 1;
  }
  return columns;
}

function matchingQuote(text, start) {
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') return i;
  }
  return -1;
}

function attributeBlockReplacement(block) {
  let out = '';
  const caption = quoted(block, 'caption');
  if (caption !== null) {
    const text = caption.replace(/\{n\}\.?\s*/g, '').trim();
    out += `\n\n<div class="smart-caption">${escapeHtml(text)}</div>\n\n`;
  }
  if (/^\{table(?![\w-])/.test(block)) {
    const columns = parseColumnsSpec(block);
    if (columns.length) {
      out += `\n\n<!--SMART_TABLE_SPEC:${encodeURIComponent(JSON.stringify(columns))}-->\n\n`;
    }
  } else {
    const align = /^\{align=\s*"?(left|right|center)\b/.exec(block);
    if (align) out += `\n\n<!--SMART_TABLE_ALIGN:${align[1]}-->\n\n`;
  }
  return out;
}

export function stripAttributeBlocks(text) {
  const kept = [];
  const masked = text.replace(PLACEHOLDER, (m) => `\u0002PLACEHOLDER_${kept.push(m) - 1}\u0002`);
  let out = '';
  let i = 0;
  while (i < masked.length) {
    let lineEnd = masked.indexOf('\n', i);
    if (lineEnd < 0) lineEnd = masked.length;
    if (masked[i] === '{') {
      const end = matchingBrace(masked, i);
      if (end > 0) {
        out += attributeBlockReplacement(masked.slice(i, end));
        i = end;
        if (masked.startsWith('\r\n', i)) i += 2;
        else if (masked[i] === '\n') i += 1;
        else {
          // Text after the block on its line stays; it starts no new block.
          lineEnd = masked.indexOf('\n', i);
          if (lineEnd < 0) lineEnd = masked.length;
          out += masked.slice(i, lineEnd + 1);
          i = lineEnd + 1;
        }
        continue;
      }
    }
    out += masked.slice(i, lineEnd + 1);
    i = lineEnd + 1;
  }
  return out.replace(PLACEHOLDER_MARK, (m, n) => kept[Number(n)]);
}

// Directive HTML is kept on one line: a blank line or a line that looks like
// markdown (a "# " comment in a code sample, say) would otherwise cut the
// block apart. Line feeds in text become character references, which the
// HTML parser turns back into the same line feeds.
function singleLine(html) {
  return html
    .split(/(<[^>]*>)/)
    .map((part, i) => (i % 2 ? part.replace(/\r?\n/g, ' ') : part.replace(/\r?\n/g, '&#10;')))
    .join('');
}

export function renderDirective(name, attrs, inner) {
  const title = quoted(attrs, 'title');
  const caption = quoted(attrs, 'caption');
  const body = marked.parse(fixCjkEmphasis(inner.trim()));
  let html;
  if (name === 'figure') {
    html = `<div class="smart-figure">${body}` +
      (caption !== null ? `<div class="smart-figure-caption">${escapeHtml(caption)}</div>` : '') +
      '</div>';
  } else if (Object.hasOwn(CALLOUTS, name)) {
    html = `<div class="smart-callout ${CALLOUTS[name]}">` +
      (title !== null ? `<div class="smart-callout-title">${escapeHtml(title)}</div>` : '') +
      `${body}</div>`;
  } else {
    const heading = escapeHtml(name) + (title !== null ? ` — ${escapeHtml(title)}` : '');
    html = `<div class="smart-callout info"><div class="smart-callout-title">${heading}</div>${body}</div>`;
  }
  return singleLine(html);
}

export function preprocessQuillo(raw) {
  if (!raw) return '';
  const { text: masked, regions } = maskFences(raw);
  let text = replaceFrontMatter(masked);
  text = text.replace(IMAGE_ATTRIBUTES, '$1');
  text = stripAttributeBlocks(text);
  text = text.replace(PLACEHOLDER, (m) => `<code>${m}</code>`);
  // A fence inside a directive is part of the directive's markdown, so it is
  // put back before that markdown is converted.
  text = text.replace(DIRECTIVE, (m, name, attrs, inner) =>
    `\n\n${renderDirective(name, attrs, restoreTextFences(inner, regions))}\n\n`);
  return restoreTextFences(text, regions);
}
