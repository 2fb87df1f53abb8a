// The state language: a state machine drawn as a Mermaid flowchart.
import { bracketedNode, escapeNodeLabel, flowToMermaid } from './flow-text.js';

const START = { key: 'Start', shape: '(( ))', style: ['#fff', '#000'] };
const END = { key: 'End', shape: '(( ))', style: ['#000', '#000'] };

function classifyState(written) {
  const name = written.trim();
  const lower = name.toLowerCase();
  if (lower === '<s>' || name === '()') return START;
  if (lower === '<e>' || name === '.') return END;
  return bracketedNode(name) ?? { key: name, shape: `["${escapeNodeLabel(name)}"]`, style: null };
}

// A, B, …, Z, then AA, AB, … like spreadsheet columns, so that a large
// machine still gets IDs Mermaid accepts.
export function stateId(index) {
  let id = '';
  let n = index;
  do {
    id = String.fromCharCode(65 + (n % 26)) + id;
    n = Math.floor(n / 26) - 1;
  } while (n >= 0);
  return id;
}

export function stateToMermaid(text) {
  return flowToMermaid(text, classifyState, stateId);
}

export default stateToMermaid;
