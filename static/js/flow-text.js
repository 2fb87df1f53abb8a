// Line syntax shared by the navigation and state languages: one
// "source --> target : label" edge per line, translated into Mermaid
// flowchart text. Each language only decides how a written name becomes a
// node (its key, shape and style) and how node IDs are spelled.
import { asText } from './text.js';

const ARROW = '-->';
const LABEL_SEPARATOR = ' : ';

const LABEL_ESCAPES = { '"': '#quot;', '@': '#64;', '(': '#40;', ')': '#41;' };
const NODE_LABEL_ESCAPES = {
  ...LABEL_ESCAPES,
  '[': '#91;',
  ']': '#93;',
  '{': '#123;',
  '}': '#125;',
};

// Mermaid reads these characters as syntax even inside quotes; its entity
// codes keep them as text.
export function escapeLabel(text) {
  return text.replace(/["@()]/g, (ch) => LABEL_ESCAPES[ch]);
}

export function escapeNodeLabel(text) {
  return text.replace(/["@()[\]{}]/g, (ch) => NODE_LABEL_ESCAPES[ch]);
}

// Whether a written name is wrapped in the given marker pair.
export function enclosed(name, open, close) {
  return name.length >= 2 && name.startsWith(open) && name.endsWith(close);
}

const EVENT_STYLE = ['#dfd', '#333'];

// The markers both languages share: an event in angle brackets (a green
// hexagon) and a rounded box in parentheses; null for any other name.
export function bracketedNode(name) {
  if (!enclosed(name, '<', '>') && !enclosed(name, '(', ')')) return null;
  const inner = name.slice(1, -1);
  return name.startsWith('<')
    ? { key: inner, shape: `{{"${escapeNodeLabel(inner)}"}}`, style: EVENT_STYLE }
    : { key: inner, shape: `("${escapeNodeLabel(inner)}")`, style: null };
}

// One edge of a line, or null when the line holds no arrow. The label
// separator is searched from the end so that a target name may hold " : ".
export function parseEdgeLine(line) {
  const trimmed = line.trim();
  const arrow = trimmed.indexOf(ARROW);
  if (trimmed === '' || arrow < 0) return null;
  const source = trimmed.slice(0, arrow).trim();
  const rest = trimmed.slice(arrow + ARROW.length).trim();
  const sep = rest.lastIndexOf(LABEL_SEPARATOR);
  if (sep < 0) return { source, target: rest, label: null };
  return {
    source,
    target: rest.slice(0, sep).trim(),
    label: rest.slice(sep + LABEL_SEPARATOR.length).trim(),
  };
}

export function styleLine(id, fill, stroke) {
  return `    style ${id} fill:${fill},stroke:${stroke},stroke-width:2px`;
}

export function edgeLine(sourceId, targetId, label) {
  if (label === null) return `    ${sourceId} --> ${targetId}`;
  return `    ${sourceId} -->|"${escapeLabel(label)}"| ${targetId}`;
}

export function assembleFlowchart(nodeLines, edgeLines, styleLines) {
  let out = `graph LR\n${nodeLines.join('\n')}\n\n${edgeLines.join('\n')}\n`;
  if (styleLines.length > 0) out += `\n${styleLines.join('\n')}`;
  return out;
}

// Translates diagram text. `classify(name)` returns the node a written name
// stands for: { key, shape(id) → node line body, style: [fill, stroke] | null };
// `makeId(index)` spells the ID of the index-th distinct node.
export function flowToMermaid(text, classify, makeId) {
  const nodes = new Map();
  const nodeLines = [];
  const styleLines = [];
  const edgeLines = [];

  const resolve = (name) => {
    const node = classify(name);
    const known = nodes.get(node.key);
    if (known !== undefined) return known;
    const id = makeId(nodes.size);
    nodes.set(node.key, id);
    nodeLines.push(`    ${id}${node.shape}`);
    if (node.style) styleLines.push(styleLine(id, node.style[0], node.style[1]));
    return id;
  };

  for (const line of asText(text).split('\n')) {
    const edge = parseEdgeLine(line);
    if (edge === null) continue;
    const sourceId = resolve(edge.source);
    const targetId = resolve(edge.target);
    edgeLines.push(edgeLine(sourceId, targetId, edge.label));
  }
  return assembleFlowchart(nodeLines, edgeLines, styleLines);
}
