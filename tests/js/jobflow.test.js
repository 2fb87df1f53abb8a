import { test } from 'node:test';
import assert from 'node:assert/strict';

import JobFlowToSVG, { JobFlowToSVG as named } from '../../static/js/jobflow.js';

const J = JobFlowToSVG;

// ---- a tiny SVG reader -----------------------------------------------------

function attrsOf(text) {
  const out = {};
  for (const m of text.matchAll(/([\w:-]+)="([^"]*)"/g)) out[m[1]] = m[2];
  return out;
}

// Elements whose tag matches `tag` (a regex alternation), in document order,
// with their attributes and, for leaf elements, their text.
function elements(svg, tag) {
  const re = new RegExp(`<(${tag})\\b([^>]*?)/?>(?:([^<]*)</\\1>)?`, 'g');
  return [...svg.matchAll(re)].map((m) => ({ ...attrsOf(m[2]), tag: m[1], text: m[3] }));
}

const rootOf = (svg) => attrsOf(/^<svg\b[^>]*>/.exec(svg)[0]);

// Placed shapes as grid positions, with their fill and centred text.
function shapes(svg) {
  const texts = elements(svg, 'text');
  return elements(svg, 'rect')
    .filter((r) => r.width === '180')
    .map((r) => {
      const x = Number(r.x);
      const y = Number(r.y);
      const label = texts.find((t) => Number(t.x) === x + 90 && Number(t.y) === y + 15);
      return {
        col: (x - 30) / 240,
        row: (y - 82) / 50,
        fill: r.fill,
        rx: r.rx,
        text: label?.text ?? '',
        fontSize: label ? Number(label['font-size']) : undefined,
      };
    });
}

const grid = (svg) => shapes(svg).map((s) => `${s.text}@${s.col},${s.row}`);

// Arrows: straight lines and paths that end in the arrow head.
function arrows(svg) {
  return elements(svg, 'line|path')
    .filter((e) => e['marker-end'] === 'url(#arrowhead)')
    .map((e) => e.d ?? `${e.x1},${e.y1} -> ${e.x2},${e.y2}`);
}

const lines = (...rows) => rows.join('\n');

// ---- tests -----------------------------------------------------------------

test('exports one object under both names with the layout constants', () => {
  assert.equal(named, JobFlowToSVG);
  assert.deepEqual(
    [J.OBJECT_WIDTH, J.OBJECT_HEIGHT, J.VERTICAL_GAP, J.SHAPE_WIDTH, J.SHAPE_HEIGHT],
    [240, 32, 50, 180, 30],
  );
});

test('two declared objects and one arrow: two columns, one row, a straight arrow', () => {
  const svg = J.generateSVG(lines('Object: A, B', 'A.request --> B.handle'));
  assert.deepEqual(rootOf(svg), {
    xmlns: 'http://www.w3.org/2000/svg', width: '480', height: '182', viewBox: '0 0 480 182',
  });
  const headers = elements(svg, 'rect').filter((r) => r.height === '32');
  assert.deepEqual(headers.map((h) => [h.x, h.y, h.width, h.fill]), [['0', '0', '240', 'none'], ['240', '0', '240', 'none']]);
  assert.deepEqual(elements(svg, 'text').slice(0, 2).map((t) => [t.text, t.x, t.y, t['text-anchor'], t['dominant-baseline']]),
    [['A', '120', '16', 'middle', 'middle'], ['B', '360', '16', 'middle', 'middle']]);
  // Column edges run from under the headers to the bottom.
  assert.ok(elements(svg, 'line').some((l) => l.x1 === '480' && l.y1 === '32' && l.y2 === '182'));

  assert.deepEqual(shapes(svg).map(({ col, row, fill, text }) => ({ col, row, fill, text })), [
    { col: 0, row: 0, fill: '#bbf', text: 'request' },
    { col: 1, row: 0, fill: '#bbf', text: 'handle' },
  ]);
  const rect = elements(svg, 'rect').find((r) => r.width === '180');
  assert.deepEqual([rect.x, rect.y, rect.height, rect.stroke, rect['stroke-width']], ['30', '82', '30', '#333', '2']);
  assert.deepEqual(arrows(svg), ['210,97 -> 260,97']);
  assert.deepEqual(elements(svg, 'marker').map((m) => [m.id, m.markerWidth, m.markerHeight, m.orient]),
    [['arrowhead', '10', '7', 'auto']]);
  assert.equal(elements(svg, 'polygon')[0].points, '0 0, 10 3.5, 0 7');
});

test('a second arrow from a used source fans out as a bent arrow to the row below', () => {
  const svg = J.generateSVG(lines('Object: A, B', 'A.request --> B.handle', 'A.request --> B.onDone'));
  const done = shapes(svg).find((s) => s.text === 'Done');
  assert.deepEqual([done.col, done.row, done.fill, done.rx], [1, 1, '#dfd', '10']);
  assert.equal(shapes(svg).length, 3, 'the A shape is reused, not drawn again');
  assert.deepEqual(arrows(svg), ['210,97 -> 260,97', 'M 120 112 L 120 147 L 260 147']);
  assert.equal(rootOf(svg).height, '232');
});

test('the orchestrator header is drawn dark green with bold white text', () => {
  const headerOf = (svg, name) => {
    const text = elements(svg, 'text').find((t) => t.text === name);
    const box = elements(svg, 'rect').find((r) => r.height === '32' && Number(r.x) + 120 === Number(text.x));
    return { fill: box.fill, stroke: box.stroke, width: box['stroke-width'], color: text.fill, weight: text['font-weight'] };
  };
  const green = { fill: '#0f6b53', stroke: '#0a4d3c', width: '2', color: '#ffffff', weight: 'bold' };
  const cases = [
    [lines('orchestrator: B', 'A.x --> B.y'), 'B'],
    [lines('Object: A, B, C', 'A.x --> B.y', '  ORCHESTRATOR :  C  '), 'C'],
    [lines('orchestrator: A', 'Master: B', 'A.x --> B.y'), 'B'],
  ];
  for (const [text, name] of cases) {
    const svg = J.generateSVG(text);
    assert.deepEqual(headerOf(svg, name), green, text);
    for (const other of ['A', 'B', 'C'].filter((n) => n !== name && svg.includes(`>${n}<`))) {
      assert.equal(headerOf(svg, other).fill, 'none', `${text}: ${other}`);
    }
  }
  assert.deepEqual(J.ORCHESTRATOR_HEADER_STYLE, { fill: '#0f6b53', stroke: '#0a4d3c', strokeWidth: 2, textColor: '#ffffff', fontWeight: 'bold' });
});

test('parseJobFlow reads declarations, arrows and lone shapes by line', () => {
  const model = J.parseJobFlow(lines(
    'Object: B, , A ',
    'scope: Billing.area',
    '',
    'C.call --> A.handle --> D.dropped',
    'Svc.process',
    'no dot here',
    'master: Svc',
  ));
  assert.deepEqual(model.objects, ['B', 'A', 'C', 'Svc']);
  assert.equal(model.orchestrator, 'Svc');
  assert.equal(model.masterObject, 'Svc');
  assert.deepEqual(model.relationships, [{ from: 'C', fromAction: 'call', to: 'A', toAction: 'handle', lineIndex: 3 }]);
  assert.deepEqual(model.standaloneShapes, [{ object: 'Svc', action: 'process', lineIndex: 4 }]);
});

test('the input rewriting: repeated words get asterisks and .result. reads as .data.', () => {
  assert.equal(
    J.addAsterisksToInput(lines('A.a --> B', ' C.c-->B ', 'A.a --> B.x --> C', 'A.a')),
    lines('A.a --> B', 'C.c --> B*', 'A.a* --> B.x', 'A.a'),
  );
  const model = J.parseJobFlow(lines('A.a --> B', 'C.c --> B'));
  assert.deepEqual(model.objects, ['A', 'B', 'C', 'B*']);
  assert.deepEqual(J.parseJobFlow('A.x.result.y --> B.z').relationships[0].fromAction, 'x.data.y');
  // The asterisks change columns for bare names only; keys and texts ignore them.
  const svg = J.generateSVG(lines('A.call --> B.run', 'A.call --> C.run'));
  assert.deepEqual(grid(svg), ['call@0,0', 'run@1,0', 'run@2,1']);
});

test('shape types, display texts and keys', () => {
  const cases = [
    // action, type, text
    ['onDone', 'event', 'Done'],
    ['ONLOAD**', 'event', 'LOAD'],
    ['data.onLoaded', 'event', 'Loaded'],
    ['message', 'message', 'message'],
    ['Message.orderCreated', 'message', 'orderCreated'],
    ['queue.message*', 'message', 'message'],
    ['data.user', 'data', 'user'],
    ['x.data.y', 'data', 'y'],
    ['handle*', 'rectangle', 'handle'],
    ['', 'none', ''],
    ['**', 'none', ''],
  ];
  for (const [action, type, text] of cases) {
    assert.equal(J.getShapeType(action), type, action);
    assert.equal(J.getDisplayText(action), text, action);
  }
  assert.deepEqual(J.parseAction(' A.b.c* '), { object: 'A', action: 'b.c*' });
  assert.deepEqual(J.parseAction('B**'), { object: 'B**', action: '' });
  assert.equal(J.normalizeAction('b.c***'), 'b.c');
  assert.equal(J.parentMethodKeyOf('Svc.process.validate'), 'Svc.process');
  assert.equal(J.parentMethodKeyOf('Svc.process'), null);
});

test('lone shapes take a new row each; a data shape has two inner lines', () => {
  const svg = J.generateSVG(lines('A.x --> B.y', 'A.data.user'));
  const user = shapes(svg).find((s) => s.text === 'user');
  assert.deepEqual([user.col, user.row, user.fill], [0, 1, '#fff7d6']);
  const inner = elements(svg, 'line').filter((l) => l.y1 === '132' && l.y2 === '162').map((l) => l.x1);
  assert.deepEqual(inner, ['40', '200']);
});

test('sub-steps in one column are joined by dashed links while the chain holds', () => {
  const dashed = (svg) => elements(svg, 'line')
    .filter((l) => l['stroke-dasharray'] === '4 3')
    .map((l) => { assert.equal(l.stroke, '#555555'); return `${l.x1},${l.y1} -> ${l.x2},${l.y2}`; });
  assert.deepEqual(dashed(J.generateSVG(lines('Svc.process', 'Svc.process.validate'))), ['120,112 -> 120,132']);
  assert.deepEqual(
    dashed(J.generateSVG(lines('Svc.process', 'Svc.process.validate', 'Svc.process.save', 'Svc.other', 'Svc.process.late'))),
    ['120,112 -> 120,132', '120,162 -> 120,182'],
  );
  assert.deepEqual(dashed(J.generateSVG(lines('Svc.a.b', 'Svc.a.c'))), [], 'siblings need a linked parent first');
});

test('message shapes carry an envelope and fit their text into 116 units', () => {
  const svg = J.generateSVG('A.send --> B.message.orderCreatedEvt');
  const [target] = shapes(svg).filter((s) => s.text === 'orderCreatedEvt');
  assert.deepEqual([target.fill, target.fontSize], ['#f3e8ff', 11]);
  const envelope = elements(svg, 'rect').find((r) => r.width === '18');
  assert.deepEqual([envelope.x, envelope.y, envelope.height, envelope.fill, envelope['stroke-width']], ['278', '91', '12', '#ffffff', '1.5']);
  assert.equal(elements(svg, 'polyline')[0].points, '278,91 287,98.2 296,91');
  // The same text in a plain shape keeps the full size.
  assert.equal(shapes(J.generateSVG('A.send --> B.orderCreatedEvt'))[1].fontSize, 14);
});

test('calculateFontSize shrinks long texts down to a floor of 8', () => {
  const cases = [
    ['x'.repeat(25), 240, 14],
    ['x'.repeat(26), 240, 13],
    ['x'.repeat(200), 240, 8],
    ['', 180, 14],
    ['가'.repeat(26), 240, 13],
  ];
  for (const [text, width, size] of cases) assert.equal(J.calculateFontSize(text, width), size, `${text.length}/${width}`);
  const svg = J.generateSVG(`Object: ${'H'.repeat(26)}, ${'K'.repeat(25)}`);
  assert.deepEqual(elements(svg, 'text').map((t) => t['font-size']), ['13', '14']);
});

test('texts are escaped in headers and shapes', () => {
  assert.equal(J.escapeXml(`<b>&"'`), '&lt;b&gt;&amp;&quot;&#39;');
  const svg = J.generateSVG(`<b>&"'.<i>'s --> Q.a&b`);
  assert.deepEqual(elements(svg, 'text').map((t) => t.text),
    ['&lt;b&gt;&amp;&quot;&#39;', 'Q', '&lt;i&gt;&#39;s', 'a&amp;b']);
  assert.doesNotMatch(svg, /<(b|i)>/);
});

test('placement: reuse, going down past marks, previous targets and new rows', () => {
  const cases = [
    {
      name: 'a chain continues from each target in the same row',
      text: lines('A.a --> B.b', 'B.b --> C.c'),
      grid: ['a@0,0', 'b@1,0', 'c@2,0'],
      arrows: ['210,97 -> 260,97', '450,97 -> 500,97'],
    },
    {
      name: 'a reused source goes down past a vertical run and arrives from above',
      text: lines('Object: A, B, C', 'A.a --> B.b', 'A.a --> C.c', 'C.c --> A.d'),
      grid: ['a@0,0', 'b@1,0', 'c@2,1', 'd@0,2'],
      arrows: ['210,97 -> 260,97', 'M 120 112 L 120 147 L 500 147', 'M 600 162 L 600 197 L 220 197'],
    },
    {
      name: 'a reused source goes down past an occupied middle cell',
      text: lines('Object: A, B, C', 'B.m --> C.t', 'C.t --> A.u'),
      grid: ['m@1,0', 't@2,0', 'u@0,1'],
    },
    {
      name: 'a lone shape is continued from, not drawn again',
      text: lines('Svc.run', 'Svc.run --> Db.save'),
      grid: ['run@0,0', 'save@1,0'],
      arrows: ['210,97 -> 260,97'],
    },
    {
      name: 'an arrow within one object goes one row down',
      text: 'A.x --> A.y',
      grid: ['x@0,0', 'y@0,1'],
      arrows: ['120,112 -> 120,122'],
    },
    {
      name: 'a reused source calling its own object opens a new bottom row',
      text: lines('A.x --> B.y', 'B.z', 'A.x --> A.w'),
      grid: ['x@0,0', 'y@1,0', 'z@1,1', 'w@0,2'],
      arrows: ['210,97 -> 260,97', '120,112 -> 120,172'],
    },
    {
      // C.z's own row is crossed by B's vertical run, so it is drawn again below.
      name: 'a blocked start in an existing row jumps to a new row',
      text: lines('Object: A, B, C', 'B.s --> A.x', 'C.z', 'B.s --> A.y', 'C.z --> A.w'),
      grid: ['s@1,0', 'x@0,0', 'z@2,1', 'y@0,1', 'z@2,2', 'w@0,2'],
      arrows: ['270,97 -> 220,97', 'M 360 112 L 360 147 L 220 147', '510,197 -> 220,197'],
    },
    {
      name: 'a source with a shape below it is drawn again in a new row',
      text: lines('A.a --> A.b', 'A.a --> B.c'),
      grid: ['a@0,0', 'b@0,1', 'a@0,2', 'c@1,2'],
    },
  ];
  for (const c of cases) {
    const svg = J.generateSVG(c.text);
    assert.deepEqual(grid(svg), c.grid, c.name);
    if (c.arrows) assert.deepEqual(arrows(svg), c.arrows, c.name);
  }
});

test('drawArrowBetweenShapes picks the route by relative position', () => {
  const at = (col, row) => ({ col, row });
  const cases = [
    [at(1, 0), at(0, 0), false, ['<line x1="270" y1="97" x2="220" y2="97"']],
    [at(0, 2), at(0, 0), false, ['<line x1="120" y1="182" x2="120" y2="122"']],
    [at(0, 2), at(1, 0), false, ['d="M 210 197 L 360 197 L 360 122"']],
    [at(2, 2), at(0, 0), false, ['d="M 510 197 L 120 197 L 120 122"']],
    [at(1, 0), at(0, 3), true, ['d="M 360 112 L 360 247 L 220 247"']],
  ];
  for (const [from, to, bent, wanted] of cases) {
    const out = J.drawArrowBetweenShapes(from, to, bent);
    for (const w of wanted) assert.ok(out.includes(w), `${JSON.stringify([from, to])}: ${out}`);
    assert.match(out, /^<defs><marker id="arrowhead"/);
  }
});

test('empty targets place nothing and draw no arrow; empty sources are blank boxes', () => {
  const svg = J.generateSVG('A.a --> B');
  assert.deepEqual(grid(svg), ['a@0,0']);
  assert.deepEqual(arrows(svg), []);
  assert.equal(rootOf(svg).width, '480');
  const blank = J.generateSVG('A --> B.x');
  assert.deepEqual(shapes(blank).map((s) => [s.col, s.row, s.fill, s.text]), [[0, 0, '#bbf', ''], [1, 0, '#bbf', 'x']]);
  assert.equal(arrows(blank).length, 1);
});

test('empty text gives an empty drawing', () => {
  for (const text of ['', '\n\n', 'just words', 'scope: x.y']) {
    const svg = J.generateSVG(text);
    assert.deepEqual(rootOf(svg), { xmlns: 'http://www.w3.org/2000/svg', width: '0', height: '132', viewBox: '0 0 0 132' });
    assert.match(svg, /<\/svg>$/);
  }
});

test('CRLF input reads like LF input', () => {
  const text = lines('Object: A, B', 'orchestrator: B', 'A.request --> B.handle');
  assert.equal(J.generateSVG(text.replace(/\n/g, '\r\n')), J.generateSVG(text));
});

test('malformed lines throw with their line number', () => {
  const cases = [
    ['.x --> B.y', /line 1\b/],
    ['Object: A\nA.x -->', /line 2\b/],
    ['\n\n--> B.y', /line 3\b/],
    ['A.x --> .y', /line 1\b/],
    [' .lonely', /line 1\b/],
  ];
  for (const [text, message] of cases) assert.throws(() => J.generateSVG(text), message, text);
});

test('large inputs finish; a runaway layout is cut off', () => {
  const fanOut = Array.from({ length: 300 }, (_, i) => `Hub.send --> S${i}.take`).join('\n');
  assert.equal(shapes(J.generateSVG(fanOut)).length, 301);
  const repeated = Array.from({ length: 300 }, () => 'A.ping --> B.pong').join('\n');
  assert.equal(arrows(J.generateSVG(repeated)).length, 300);
  const chain = Array.from({ length: 300 }, (_, i) => `N${i % 7}.s${i} --> N${(i * 3 + 1) % 7}.s${i + 1}`).join('\n');
  assert.equal(arrows(J.generateSVG(chain)).length, 300);

  const tooTall = Array.from({ length: 10002 }, (_, i) => `A.s${i}`).join('\n');
  assert.throws(() => J.generateSVG(tooTall), /rows/);
});
