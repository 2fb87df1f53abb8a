// The layout language: named boxes in nested rows ("Name > a, b") and
// columns ("Name V a, b"), turned into nested flex-box HTML.
import { asText } from './text.js';

const COMPONENT_HEIGHT = 48;
const GAP = 8;
const PADDING = 8;

const COLUMN_MARK = ' V ';
const ROW_MARK = ' > ';

// Containers may be shared by several parents, so a chain of shared
// containers doubles the output at every level; past this many boxes the
// remaining containers are drawn as plain boxes instead of expanding.
const MAX_BOXES = 2000;

// "Nav:20" → { name: "Nav", size: 20 }; a size that is not a number is none.
function parseChild(text) {
  const colon = text.indexOf(':');
  if (colon < 0) return { name: text.trim(), size: null };
  const size = Number.parseInt(text.slice(colon + 1).trim(), 10);
  return { name: text.slice(0, colon).trim(), size: Number.isNaN(size) ? null : size };
}

function parseLine(line, mark, direction) {
  const parts = line.split(mark);
  const children = (parts[1] ?? '')
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '')
    .map(parseChild);
  return { name: parts[0].trim(), container: { direction, children } };
}

// → { containers: Map(name → { direction: "column" | "row", children: [{ name, size }] }),
//     root: the first container defined, or null }
function parseLayoutDSL(text) {
  const containers = new Map();
  let root = null;
  for (const raw of asText(text).trim().split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    let parsed;
    if (line.includes(COLUMN_MARK)) parsed = parseLine(line, COLUMN_MARK, 'column');
    else if (line.includes(ROW_MARK)) parsed = parseLine(line, ROW_MARK, 'row');
    else continue;
    containers.set(parsed.name, parsed.container);
    if (root === null) root = parsed.name;
  }
  return { containers, root };
}

// Sizes of a row's children: the unsized ones share what the sized ones
// leave of 100.
function shareSizes(children) {
  let given = 0;
  let unsized = 0;
  for (const child of children) {
    if (child.size === null) unsized += 1;
    else given += child.size;
  }
  const share = unsized > 0 ? Math.max(0, 100 - given) / unsized : 0;
  return children.map((child) => (child.size === null ? share : child.size));
}

// Resolves names into a tree of boxes. A container met again inside itself
// becomes a plain box there, which keeps self-reference from recursing.
function expand(name, layout) {
  let budget = MAX_BOXES;
  const onPath = new Set();
  const visit = (boxName) => {
    budget -= 1;
    const container = layout.containers.get(boxName);
    if (container === undefined || onPath.has(boxName) || budget < 0) {
      return { name: boxName, direction: null, children: [], sizes: [] };
    }
    onPath.add(boxName);
    const children = container.children.map((child) => visit(child.name));
    onPath.delete(boxName);
    return {
      name: boxName,
      direction: container.direction,
      children,
      sizes: shareSizes(container.children),
    };
  };
  return visit(name);
}

function weightOf(box) {
  if (box.weight === undefined) {
    const weights = box.children.map(weightOf);
    if (weights.length === 0) box.weight = 1;
    else if (box.direction === 'column') box.weight = weights.reduce((a, b) => a + b, 0);
    else box.weight = weights.reduce((a, b) => Math.max(a, b), 0);
  }
  return box.weight;
}

// Rows of boxes beside each other need as much height as their tallest
// child; columns stack their children's heights.
function getVerticalWeight(name, layout) {
  return weightOf(expand(name, layout));
}

// "Main Content" → "lyt-mainContent".
function toId(name) {
  const words = asText(name).split(/\s+/).filter((word) => word !== '');
  const camel = words.map((word, index) =>
    index === 0
      ? word.toLowerCase()
      : word.charAt(0).toUpperCase() + word.slice(1).toLowerCase(),
  );
  return `lyt-${camel.join('')}`;
}

// Names are HTML on purpose; only the id attribute has to stay well formed.
function idAttribute(name) {
  const id = toId(name).replace(/&/g, '&amp;').replace(/"/g, '&quot;');
  return `id="${id}"`;
}

function renderBox(box, level, flex, lines) {
  const indent = '  '.repeat(level);
  const style = flex === null ? '' : ` style="flex: ${flex}"`;
  if (box.direction === null) {
    lines.push(`${indent}<div ${idAttribute(box.name)} class="layout-component"${style}>${box.name}</div>`);
    return;
  }
  const kind = box.direction === 'column' ? 'layout-vertical' : 'layout-horizontal';
  lines.push(`${indent}<div ${idAttribute(box.name)} class="layout-container ${kind}"${style}>`);
  box.children.forEach((child, index) => {
    let childFlex;
    if (box.direction === 'row') childFlex = `${box.sizes[index]} 0 0%`;
    else if (child.direction === null) childFlex = '1 0 auto';
    else childFlex = `${weightOf(child)} 0 auto`;
    renderBox(child, level + 1, childFlex, lines);
  });
  lines.push(`${indent}</div>`);
}

// The HTML of one box and everything inside it, starting at the given
// indentation level; the box itself gets no flex style, as the root does.
function buildHTML(name, layout, level = 0) {
  const lines = [];
  renderBox(expand(name, layout), level, null, lines);
  return lines.join('\n');
}

function generateHTML(text) {
  const layout = parseLayoutDSL(text);
  if (layout.root === null) {
    return '<div class="layout-error">Invalid layout definition</div>';
  }
  return `<div class="layout-preview">\n${buildHTML(layout.root, layout, 1)}\n</div>`;
}

function generateStyle() {
  return `.layout-preview {
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  font-size: 12px;
  background: #f8f9fa;
  padding: 16px;
  border-radius: 8px;
}
.layout-container {
  display: flex;
  gap: ${GAP}px;
  padding: ${PADDING}px;
  border: 1px solid #dee2e6;
  border-radius: 4px;
  background: #fff;
  box-sizing: border-box;
  overflow: hidden;
}
.layout-vertical {
  flex-direction: column;
}
.layout-horizontal {
  flex-direction: row;
  align-items: stretch;
}
.layout-component {
  display: flex;
  align-items: center;
  justify-content: center;
  min-height: ${COMPONENT_HEIGHT}px;
  padding: 8px 12px;
  border: 1px dashed #adb5bd;
  border-radius: 4px;
  background: #e9ecef;
  color: #495057;
  text-align: center;
  white-space: nowrap;
  box-sizing: border-box;
}
.layout-horizontal > .layout-container,
.layout-horizontal > .layout-component {
  flex: 1 0 0%;
}
.layout-error {
  color: #dc3545;
  padding: 16px;
  text-align: center;
}
`;
}

export const LayoutToHTML = {
  COMPONENT_HEIGHT,
  GAP,
  PADDING,
  generateHTML,
  generateStyle,
  parseLayoutDSL,
  toId,
  buildHTML,
  parseChild,
  getVerticalWeight,
};

export default LayoutToHTML;
