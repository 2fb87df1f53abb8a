// Code viewer: source and configuration files with line numbers, plus the
// path tests the shell uses to pick a viewer. The path and text helpers are
// pure so Node can test them; highlighting is used only when the library
// could be loaded (it cannot be under Node without the vendor resolve hook).

import { hljs } from './highlighter.js';
import { escapeText as escapeHtml } from './text.js';

export { escapeHtml };

export const MAX_HIGHLIGHT_CHARS = 500000;

export const EXT_LANGUAGES = Object.freeze(buildExtTable({
  go: ['go'],
  javascript: ['js', 'mjs', 'cjs', 'jsx'],
  typescript: ['ts', 'tsx'],
  python: ['py'],
  java: ['java'],
  kotlin: ['kt', 'kts'],
  c: ['c', 'h'],
  cpp: ['cc', 'cpp', 'hpp'],
  csharp: ['cs'],
  rust: ['rs'],
  ruby: ['rb'],
  php: ['php'],
  swift: ['swift'],
  bash: ['sh', 'bash', 'zsh', 'fish'],
  sql: ['sql'],
  lua: ['lua'],
  r: ['r'],
  perl: ['pl'],
  scala: ['scala'],
  dart: ['dart'],
  xml: ['vue', 'svelte', 'html', 'htm', 'xml'],
  css: ['css'],
  scss: ['scss'],
  less: ['less'],
  json: ['json'],
  yaml: ['yaml', 'yml'],
  ini: ['toml', 'ini', 'env', 'conf', 'cfg', 'properties'],
  gradle: ['gradle'],
  plaintext: ['mod', 'sum', 'lock', 'txt'],
}));

export const NAME_LANGUAGES = Object.freeze({
  dockerfile: 'dockerfile',
  makefile: 'makefile',
  '.gitignore': 'ini',
  '.dockerignore': 'ini',
  '.gitattributes': 'ini',
  '.editorconfig': 'ini',
});

function buildExtTable(byLanguage) {
  const table = Object.create(null);
  for (const [language, exts] of Object.entries(byLanguage)) {
    for (const ext of exts) table[ext] = language;
  }
  return table;
}

function baseName(lowerPath) {
  return lowerPath.slice(Math.max(lowerPath.lastIndexOf('/'), lowerPath.lastIndexOf('\\')) + 1);
}

function isEnvName(name) {
  return name === '.env' || name.startsWith('.env.');
}

// The extension counts only when the dot is not the name's first character,
// so dot files such as .bashrc have none.
function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}

export function isMarkdownPath(path) {
  return /\.(md|markdown|mdown|mkd)$/.test(String(path).toLowerCase());
}

export function isPdfPath(path) {
  return String(path).toLowerCase().endsWith('.pdf');
}

export function isCodeViewerPath(path) {
  const name = baseName(String(path).toLowerCase());
  if (Object.hasOwn(NAME_LANGUAGES, name) || isEnvName(name)) return true;
  const ext = extensionOf(name);
  return ext !== '' && Object.hasOwn(EXT_LANGUAGES, ext);
}

export function detectLanguage(path) {
  const name = baseName(String(path).toLowerCase());
  if (Object.hasOwn(NAME_LANGUAGES, name)) return NAME_LANGUAGES[name];
  if (isEnvName(name)) return 'ini';
  const ext = extensionOf(name);
  if (ext === '') return 'plaintext';
  return Object.hasOwn(EXT_LANGUAGES, ext) ? EXT_LANGUAGES[ext] : 'plaintext';
}

// CRLF and lone CR become LF; one final line feed is dropped so that a file
// ending in a newline shows no empty last line.
export function normalizeContent(text) {
  const unified = String(text ?? '').replace(/\r\n?/g, '\n');
  return unified.endsWith('\n') ? unified.slice(0, -1) : unified;
}

export function countLines(text) {
  return text === '' ? 1 : text.split('\n').length;
}

// Returns { html, language }: the language actually used, plaintext whenever
// the text is shown escaped rather than highlighted.
export function highlightCode(text, language) {
  if (hljs && language !== 'plaintext' && hljs.getLanguage(language)
      && text.length <= MAX_HIGHLIGHT_CHARS) {
    try {
      return { html: hljs.highlight(text, { language, ignoreIllegals: true }).value, language };
    } catch {
      // fall through to plain text
    }
  }
  return { html: escapeHtml(text), language: 'plaintext' };
}

export function renderCode(content, path, container) {
  const text = normalizeContent(content);
  const { html, language } = highlightCode(text, detectLanguage(path));
  const lineCount = countLines(text);

  const viewer = document.createElement('div');
  viewer.className = 'code-viewer';
  viewer.dataset.lineCount = String(lineCount);

  const gutter = document.createElement('pre');
  gutter.className = 'code-gutter';
  gutter.setAttribute('aria-hidden', 'true');
  gutter.textContent = Array.from({ length: lineCount }, (_, i) => i + 1).join('\n');

  const pre = document.createElement('pre');
  pre.className = 'code-content';
  const code = document.createElement('code');
  code.className = `hljs language-${language}`;
  code.innerHTML = html;
  pre.appendChild(code);

  viewer.append(gutter, pre);
  container.replaceChildren(viewer);
}
