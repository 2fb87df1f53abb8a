// The navigation language: screens and the transitions between them, drawn
// as a Mermaid flowchart.
import { bracketedNode, enclosed, escapeNodeLabel, flowToMermaid } from './flow-text.js';

const MESSAGE_STYLE = ['#fff7d6', '#333'];
const SCREEN_STYLE = ['#bbf', '#333'];

function classifyScreen(name) {
  if (enclosed(name, '`', '`')) {
    const inner = name.slice(1, -1);
    return {
      key: inner,
      shape: `@{ shape: fr-rect, label: "${escapeNodeLabel(inner)}" }`,
      style: MESSAGE_STYLE,
    };
  }
  const bracketed = bracketedNode(name);
  if (bracketed) return bracketed;
  if (name.startsWith('/')) {
    const inner = name.slice(1);
    return { key: inner, shape: `("${escapeNodeLabel(inner)}")`, style: null };
  }
  return { key: name, shape: `["${escapeNodeLabel(name)}"]`, style: SCREEN_STYLE };
}

export function navigationToMermaid(text) {
  return flowToMermaid(text, classifyScreen, (index) => `N${index}`);
}

export default navigationToMermaid;
