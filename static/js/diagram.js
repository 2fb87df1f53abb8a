// Fenced code in rendered markdown. Five languages are diagrams; every other
// fence is a code block with a copy button, highlighted when the highlighter
// knows its language (never by guessing).
//
// Two stages: `renderCodeFence` runs while a block is converted and turns
// diagram fences straight into their drawing; `processDiagramsInBlock` runs
// on each new block in the page and handles what reached the DOM as plain
// code: ordinary code blocks, fences inside ":::" directives (converted
// without the hook) and job flows whose drawing failed in the hook.
import { hljs } from './highlighter.js';
import { JobFlowToSVG } from './jobflow.js';
import { LayoutToHTML } from './layout.js';
import { navigationToMermaid } from './navigation.js';
import { stateToMermaid } from './state.js';
import { escapeText } from './text.js';

export const COPY_RESET_DELAY_MS = 2000;
export const MANUAL_COPY_EVENT = 'folian:manualcopy';
const LAYOUT_STYLES_ID = 'layout-styles';

function normalizeLanguage(language) {
  return String(language ?? '').trim().toLowerCase();
}

// The drawing keeps only its viewBox, so it scales with the page width
// instead of keeping the generator's fixed size.
function scalableSvg(svg) {
  return svg.replace(/^(\s*)<svg\b[^>]*>/, (root, lead) => {
    const viewBox = /\sviewBox\s*=\s*"([^"]*)"/.exec(root);
    return viewBox ? `${lead}<svg viewBox="${viewBox[1]}" class="w-full">` : root;
  });
}

function jobFlowSvg(source) {
  return scalableSvg(JobFlowToSVG.generateSVG(source));
}

function mermaidSource(language, source) {
  if (language === 'state') return stateToMermaid(source);
  if (language === 'navigation') return navigationToMermaid(source);
  return source;
}

const MERMAID_CLASSES = {
  mermaid: 'mermaid my-6',
  state: 'state-diagram mermaid my-6',
  navigation: 'navigation-diagram mermaid my-6',
};

// The markdown renderer's code-fence hook: HTML for a fence, or `plain()`,
// the library's own code block, for every language that is not a diagram.
export function renderCodeFence(code, language, plain) {
  const lang = normalizeLanguage(language);
  switch (lang) {
    case 'jobflow': {
      let svg;
      try {
        svg = jobFlowSvg(code);
      } catch {
        return plain();
      }
      return `<div class="jobflow-diagram my-6">${svg}</div>`;
    }
    case 'layout':
      return `<div class="layout-diagram my-6">${LayoutToHTML.generateHTML(code)}</div>`;
    case 'state':
    case 'navigation':
    case 'mermaid':
      return `<div class="${MERMAID_CLASSES[lang]}">${escapeText(mermaidSource(lang, code))}</div>`;
    default:
      return plain();
  }
}

export function createCopyButton(text) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'copy-button';
  button.textContent = 'Copy';
  let resetTimer = null;
  button.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    button.textContent = 'Copied!';
    clearTimeout(resetTimer);
    resetTimer = setTimeout(() => { button.textContent = 'Copy'; }, COPY_RESET_DELAY_MS);
    document.dispatchEvent(new CustomEvent(MANUAL_COPY_EVENT, { detail: { text, el: button } }));
  });
  return button;
}

function container(...children) {
  const box = document.createElement('div');
  box.className = 'relative w-full';
  box.append(...children);
  return box;
}

function diagramDivision(className) {
  const div = document.createElement('div');
  div.className = className;
  return div;
}

// A diagram built from a code element takes the code element's place inside
// its pre element, together with a copy button for the diagram's source.
function replaceWithDiagram(code, diagram) {
  code.replaceWith(container(diagram, createCopyButton(code.textContent)));
}

export function processMermaidDiagram(code) {
  const div = diagramDivision(MERMAID_CLASSES.mermaid);
  div.textContent = code.textContent;
  replaceWithDiagram(code, div);
}

export function processStateDiagram(code) {
  const div = diagramDivision(MERMAID_CLASSES.state);
  div.textContent = stateToMermaid(code.textContent);
  replaceWithDiagram(code, div);
}

export function processNavigationDiagram(code) {
  const div = diagramDivision(MERMAID_CLASSES.navigation);
  div.textContent = navigationToMermaid(code.textContent);
  replaceWithDiagram(code, div);
}

export function processJobFlowDiagram(code) {
  let svg;
  try {
    svg = jobFlowSvg(code.textContent);
  } catch {
    processCodeBlock(code, 'jobflow');
    return;
  }
  const div = diagramDivision('jobflow-diagram my-6');
  div.innerHTML = svg;
  replaceWithDiagram(code, div);
}

export function processLayoutDiagram(code) {
  if (!document.head.querySelector(`#${LAYOUT_STYLES_ID}`)) {
    const style = document.createElement('style');
    style.id = LAYOUT_STYLES_ID;
    style.textContent = LayoutToHTML.generateStyle();
    document.head.appendChild(style);
  }
  const div = diagramDivision('layout-diagram my-6');
  div.innerHTML = LayoutToHTML.generateHTML(code.textContent);
  replaceWithDiagram(code, div);
}

export function processCodeBlock(code, language) {
  const pre = code.closest('pre');
  if (!pre) return;
  const box = container();
  pre.replaceWith(box);
  box.append(pre, createCopyButton(code.textContent));
  if (!language || !hljs?.getLanguage(language)) return;
  try {
    hljs.highlightElement(code);
  } catch {
    // The code stays plain.
  }
}

function codeLanguage(code) {
  const cls = [...code.classList].find((c) => c.startsWith('language-'));
  return cls ? normalizeLanguage(cls.slice('language-'.length)) : '';
}

const DIAGRAM_BRANCHES = {
  mermaid: processMermaidDiagram,
  jobflow: processJobFlowDiagram,
  navigation: processNavigationDiagram,
  state: processStateDiagram,
  layout: processLayoutDiagram,
};

export function processDiagramsInBlock(element) {
  for (const code of [...element.querySelectorAll('pre code')]) {
    const language = codeLanguage(code);
    const branch = Object.hasOwn(DIAGRAM_BRANCHES, language) ? DIAGRAM_BRANCHES[language] : null;
    if (branch) branch(code);
    else processCodeBlock(code, language);
  }
}
