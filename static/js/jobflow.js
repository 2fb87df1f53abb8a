// Job-flow diagrams: one arrow per line ("A.call --> B.handle"), drawn as
// swim lanes in SVG. Pure string building so Node can test it.
import { layoutJobFlow } from './jobflow-layout.js';
import { escapeHtml as escapeXml } from './text.js';

const OBJECT_WIDTH = 240;
const OBJECT_HEIGHT = 32;
const VERTICAL_GAP = 50;
const SHAPE_WIDTH = 180;
const SHAPE_HEIGHT = 30;
const SHAPE_MARGIN = (OBJECT_WIDTH - SHAPE_WIDTH) / 2;
const Y_BASE = OBJECT_HEIGHT + VERTICAL_GAP;
const ARROW_HEAD = 10;

const BASE_FONT_SIZE = 14;
const MIN_FONT_SIZE = 8;
const LINE_COLOR = '#999';
const TEXT_COLOR = '#333';
const SHAPE_STROKE = '#333';
const ARROW_COLOR = '#333';
const LINK_COLOR = '#555555';

const ENVELOPE = { left: 8, width: 18, height: 12, gap: 6, flap: 0.6 };
const MESSAGE_TEXT_WIDTH = SHAPE_WIDTH - 2 * (ENVELOPE.left + ENVELOPE.width + ENVELOPE.gap);
const DATA_LINE_INSET = 10;
const EVENT_RADIUS = 10;

const SHAPE_FILLS = {
  event: '#dfd',
  message: '#f3e8ff',
  data: '#fff7d6',
  rectangle: '#bbf',
  none: '#bbf',
};

const ORCHESTRATOR_HEADER_STYLE = Object.freeze({
  fill: '#0f6b53',
  stroke: '#0a4d3c',
  strokeWidth: 2,
  textColor: '#ffffff',
  fontWeight: 'bold',
});

const ARROW = '-->';
const ORCHESTRATOR_LINE = /^\s*(?:orchestrator|master)\s*:(.*)$/i;
const SCOPE_LINE = /^\s*scope\s*:/i;
const OBJECT_LINE = /^\s*object\s*:(.*)$/i;

// ---- the language --------------------------------------------------------

function stripAsterisks(text) {
  return text.replace(/\*+$/, '');
}

// Repeated words get one more asterisk each time they appear, so a second
// bare "B" becomes its own column "B*"; actions ignore the asterisks.
function addAsterisksToInput(text) {
  const seen = new Map();
  const mark = (side) => {
    const word = side.slice(side.lastIndexOf('.') + 1);
    if (word === '') return side;
    const count = (seen.get(word) ?? 0) + 1;
    seen.set(word, count);
    return side + '*'.repeat(count - 1);
  };
  return String(text ?? '')
    .split('\n')
    .map((line) => {
      if (!line.includes(ARROW)) return line;
      const [left, right] = line.split(ARROW).map((side) => side.trim());
      const marked = mark(left);
      return `${marked} ${ARROW} ${mark(right)}`;
    })
    .join('\n');
}

function parseAction(side) {
  const text = String(side ?? '').trim();
  const dot = text.indexOf('.');
  if (dot < 0) return { object: text, action: '' };
  return { object: text.slice(0, dot).trim(), action: text.slice(dot + 1).trim() };
}

function normalizeAction(action) {
  return stripAsterisks(String(action ?? ''));
}

function shapeKey(object, action) {
  return `${object}.${normalizeAction(action)}`;
}

function parentMethodKeyOf(key) {
  const parts = String(key).split('.');
  return parts.length >= 3 ? parts.slice(0, -1).join('.') : null;
}

function actionParts(action) {
  return String(action ?? '').split('.').map(stripAsterisks);
}

function getShapeType(action) {
  const text = String(action ?? '');
  const parts = actionParts(text);
  const last = parts[parts.length - 1].toLowerCase();
  if (last.startsWith('on')) return 'event';
  if (last === 'message' || (parts.length >= 2 && parts[parts.length - 2].toLowerCase() === 'message')) {
    return 'message';
  }
  if (text.includes('.')) return 'data';
  if (normalizeAction(text) !== '') return 'rectangle';
  return 'none';
}

function getDisplayText(action) {
  const parts = actionParts(action);
  const last = parts[parts.length - 1];
  switch (getShapeType(action)) {
    case 'event': return last.slice(2);
    case 'none': return '';
    default: return last;
  }
}

function malformed(lineIndex, what) {
  return new Error(`jobflow line ${lineIndex + 1}: ${what} has no object name`);
}

function parseJobFlow(text) {
  const source = addAsterisksToInput(String(text ?? '').replace(/\r\n?/g, '\n'))
    .replaceAll('.result.', '.data.');
  const model = { orchestrator: '', masterObject: '', objects: [], relationships: [], standaloneShapes: [] };
  const addObject = (name) => {
    if (name !== '' && !model.objects.includes(name)) model.objects.push(name);
  };

  source.split('\n').forEach((line, lineIndex) => {
    let match;
    if ((match = ORCHESTRATOR_LINE.exec(line))) {
      model.orchestrator = match[1].trim();
      model.masterObject = model.orchestrator;
    } else if (SCOPE_LINE.test(line)) {
      // A boundary name: documentation only.
    } else if ((match = OBJECT_LINE.exec(line))) {
      match[1].split(',').forEach((name) => addObject(name.trim()));
    } else if (line.includes(ARROW)) {
      const [left, right] = line.split(ARROW);
      const from = parseAction(left);
      const to = parseAction(right);
      if (from.object === '') throw malformed(lineIndex, 'arrow source');
      if (to.object === '') throw malformed(lineIndex, 'arrow target');
      addObject(from.object);
      addObject(to.object);
      model.relationships.push({
        from: from.object, fromAction: from.action, to: to.object, toAction: to.action, lineIndex,
      });
    } else if (line.trim() !== '' && line.includes('.')) {
      const shape = parseAction(line);
      if (shape.object === '') throw malformed(lineIndex, 'shape');
      addObject(shape.object);
      model.standaloneShapes.push({ object: shape.object, action: shape.action, lineIndex });
    }
  });
  return model;
}

// ---- drawing -------------------------------------------------------------

// A rough width estimate (0.6 em per character) keeps long names inside their box.
function calculateFontSize(text, width) {
  const estimated = [...String(text ?? '')].length * BASE_FONT_SIZE * 0.6;
  const available = width * 0.9;
  if (estimated <= available) return BASE_FONT_SIZE;
  return Math.max(MIN_FONT_SIZE, Math.floor((BASE_FONT_SIZE * available) / estimated));
}

function centredText(text, x, y, width, extra = '') {
  const size = calculateFontSize(text, width);
  return `<text x="${x}" y="${y}" text-anchor="middle" dominant-baseline="middle" ` +
    `font-family="sans-serif" font-size="${size}"${extra}>${escapeXml(text)}</text>`;
}

function drawObjectHeader(name, index, height, isOrchestrator = false) {
  const x = index * OBJECT_WIDTH;
  const style = ORCHESTRATOR_HEADER_STYLE;
  const box = isOrchestrator
    ? `fill="${style.fill}" stroke="${style.stroke}" stroke-width="${style.strokeWidth}"`
    : `fill="none" stroke="${LINE_COLOR}"`;
  const textStyle = isOrchestrator
    ? ` fill="${style.textColor}" font-weight="${style.fontWeight}"`
    : ` fill="${TEXT_COLOR}"`;
  return [
    `<rect x="${x}" y="0" width="${OBJECT_WIDTH}" height="${OBJECT_HEIGHT}" ${box}/>`,
    centredText(name, x + OBJECT_WIDTH / 2, OBJECT_HEIGHT / 2, OBJECT_WIDTH, textStyle),
    `<line x1="${x}" y1="${OBJECT_HEIGHT}" x2="${x}" y2="${height}" stroke="${LINE_COLOR}"/>`,
    `<line x1="${x + OBJECT_WIDTH}" y1="${OBJECT_HEIGHT}" x2="${x + OBJECT_WIDTH}" y2="${height}" stroke="${LINE_COLOR}"/>`,
  ].join('');
}

function shapeBox(shape) {
  const x = shape.col * OBJECT_WIDTH + SHAPE_MARGIN;
  const y = Y_BASE + shape.row * VERTICAL_GAP;
  return { x, y, cx: x + SHAPE_WIDTH / 2, mid: y + SHAPE_HEIGHT / 2, right: x + SHAPE_WIDTH, bottom: y + SHAPE_HEIGHT };
}

function drawEnvelope(box) {
  const { left, width, height, flap } = ENVELOPE;
  const x = box.x + left;
  const y = box.y + (SHAPE_HEIGHT - height) / 2;
  const flapY = y + Math.round(height * flap * 100) / 100;
  return `<rect x="${x}" y="${y}" width="${width}" height="${height}" fill="#ffffff" stroke="${SHAPE_STROKE}" stroke-width="1.5"/>` +
    `<polyline points="${x},${y} ${x + width / 2},${flapY} ${x + width},${y}" fill="none" stroke="${SHAPE_STROKE}" stroke-width="1.5"/>`;
}

function drawDataLines(box) {
  return [box.x + DATA_LINE_INSET, box.right - DATA_LINE_INSET]
    .map((x) => `<line x1="${x}" y1="${box.y}" x2="${x}" y2="${box.bottom}" stroke="${SHAPE_STROKE}"/>`)
    .join('');
}

function drawShape(shape) {
  const box = shapeBox(shape);
  const fill = SHAPE_FILLS[shape.type] ?? SHAPE_FILLS.rectangle;
  const corners = shape.type === 'event' ? ` rx="${EVENT_RADIUS}"` : '';
  let out = `<rect x="${box.x}" y="${box.y}" width="${SHAPE_WIDTH}" height="${SHAPE_HEIGHT}"${corners} ` +
    `fill="${fill}" stroke="${SHAPE_STROKE}" stroke-width="2"/>`;
  if (shape.type === 'message') out += drawEnvelope(box);
  if (shape.type === 'data') out += drawDataLines(box);
  if (shape.text) {
    const width = shape.type === 'message' ? MESSAGE_TEXT_WIDTH : SHAPE_WIDTH;
    out += centredText(shape.text, box.cx, box.mid, width, ` fill="${TEXT_COLOR}"`);
  }
  return out;
}

// Each arrow brings its own marker so any single arrow can be lifted out intact.
const ARROW_DEFS =
  '<defs><marker id="arrowhead" markerWidth="10" markerHeight="7" refX="0" refY="3.5" orient="auto">' +
  `<polygon points="0 0, 10 3.5, 0 7" fill="${ARROW_COLOR}"/></marker></defs>`;
const ARROW_STROKE = `stroke="${ARROW_COLOR}" stroke-width="1.5" marker-end="url(#arrowhead)"`;

function drawArrow(x1, y1, x2, y2) {
  return `${ARROW_DEFS}<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" ${ARROW_STROKE}/>`;
}

function drawBentArrow(points) {
  const d = points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'} ${x} ${y}`).join(' ');
  return `${ARROW_DEFS}<path d="${d}" fill="none" ${ARROW_STROKE}/>`;
}

// Arrows stop one head length short of the target so the head touches it.
function drawArrowBetweenShapes(from, to, bent = false) {
  const s = shapeBox(from);
  const t = shapeBox(to);
  const rightwards = to.col > from.col;
  const nearEdge = rightwards ? t.x - ARROW_HEAD : t.right + ARROW_HEAD;
  if (bent || (to.row > from.row && to.col !== from.col)) {
    return drawBentArrow([[s.cx, s.bottom], [s.cx, t.mid], [nearEdge, t.mid]]);
  }
  if (to.col === from.col) {
    if (to.row === from.row) return '';
    return to.row > from.row
      ? drawArrow(s.cx, s.bottom, t.cx, t.y - ARROW_HEAD)
      : drawArrow(s.cx, s.y, t.cx, t.bottom + ARROW_HEAD);
  }
  if (to.row === from.row) {
    return drawArrow(rightwards ? s.right : s.x, s.mid, nearEdge, t.mid);
  }
  return drawBentArrow([[rightwards ? s.right : s.x, s.mid], [t.cx, s.mid], [t.cx, t.bottom + ARROW_HEAD]]);
}

// A shape whose key extends the one above it (Svc.process -> Svc.process.validate)
// is a sub-step; consecutive sub-steps of one parent stay chained.
function drawSubStepLinks(shapes, columnCount) {
  let out = '';
  for (let col = 0; col < columnCount; col++) {
    const column = shapes.filter((shape) => shape.col === col).sort((a, b) => a.row - b.row);
    let previousLinked = false;
    for (let i = 1; i < column.length; i++) {
      const prev = column[i - 1];
      const shape = column[i];
      const parent = parentMethodKeyOf(shape.key);
      const linked = parent !== null &&
        (prev.key === parent || (previousLinked && parentMethodKeyOf(prev.key) === parent));
      if (linked) {
        const a = shapeBox(prev);
        const b = shapeBox(shape);
        out += `<line x1="${a.cx}" y1="${a.bottom}" x2="${b.cx}" y2="${b.y}" stroke="${LINK_COLOR}" stroke-dasharray="4 3"/>`;
      }
      previousLinked = linked;
    }
  }
  return out;
}

// ---- the whole drawing ---------------------------------------------------

function layoutItem(object, action, columns) {
  return {
    key: shapeKey(object, action),
    text: getDisplayText(action),
    type: getShapeType(action),
    col: columns.get(object),
  };
}

function layoutSteps(model) {
  const columns = new Map(model.objects.map((name, index) => [name, index]));
  const arrows = model.relationships.map((rel) => ({
    lineIndex: rel.lineIndex,
    kind: 'arrow',
    from: layoutItem(rel.from, rel.fromAction, columns),
    to: layoutItem(rel.to, rel.toAction, columns),
  }));
  const lones = model.standaloneShapes.map((lone) => ({
    lineIndex: lone.lineIndex,
    kind: 'lone',
    shape: layoutItem(lone.object, lone.action, columns),
  }));
  return [...arrows, ...lones].sort((a, b) => a.lineIndex - b.lineIndex);
}

function generateSVG(text) {
  const model = parseJobFlow(text);
  const columnCount = model.objects.length;
  const { rowCount, shapes, edges } = layoutJobFlow(layoutSteps(model), columnCount);
  const width = columnCount * OBJECT_WIDTH;
  const height = Y_BASE + rowCount * VERTICAL_GAP + VERTICAL_GAP;

  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">`];
  model.objects.forEach((name, index) => {
    parts.push(drawObjectHeader(name, index, height, model.orchestrator !== '' && name === model.orchestrator));
  });
  parts.push(drawSubStepLinks(shapes, columnCount));
  for (const shape of shapes) parts.push(drawShape(shape));
  for (const edge of edges) {
    if (!edge.to.none) parts.push(drawArrowBetweenShapes(edge.from, edge.to, edge.bent));
  }
  parts.push('</svg>');
  return parts.join('');
}

export const JobFlowToSVG = {
  OBJECT_WIDTH,
  OBJECT_HEIGHT,
  VERTICAL_GAP,
  SHAPE_WIDTH,
  SHAPE_HEIGHT,
  ORCHESTRATOR_HEADER_STYLE,
  generateSVG,
  parseJobFlow,
  addAsterisksToInput,
  parseAction,
  normalizeAction,
  parentMethodKeyOf,
  getShapeType,
  getDisplayText,
  escapeXml,
  calculateFontSize,
  drawObjectHeader,
  drawShape,
  drawArrowBetweenShapes,
  drawBentArrow,
  drawArrow,
};

export default JobFlowToSVG;
