import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseEdgeLine } from '../../static/js/flow-text.js';
import { navigationToMermaid } from '../../static/js/navigation.js';
import { stateId, stateToMermaid } from '../../static/js/state.js';

test('edge lines: source, target and the label after the last " : "', () => {
  const cases = [
    ['Home --> Detail', { source: 'Home', target: 'Detail', label: null }],
    ['  Home-->Detail : open  ', { source: 'Home', target: 'Detail', label: 'open' }],
    ['A --> B : x : y', { source: 'A', target: 'B : x', label: 'y' }],
    ['A --> B:x', { source: 'A', target: 'B:x', label: null }],
    ['A --> B :', { source: 'A', target: 'B :', label: null }],
    ['A --> B -->  C', { source: 'A', target: 'B -->  C', label: null }],
    ['A --> B :  ', { source: 'A', target: 'B :', label: null }],
    ['A -->  : y', { source: 'A', target: ': y', label: null }],
    ['', null],
    ['   ', null],
    ['A -> B', null],
    ['%% note', null],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseEdgeLine(line), want, line);
});

test('navigation: a screen opening a detail view', () => {
  assert.equal(
    navigationToMermaid('Home --> (Detail) : open'),
    'graph LR\n' +
      '    N0["Home"]\n' +
      '    N1("Detail")\n' +
      '\n' +
      '    N0 -->|"open"| N1\n' +
      '\n' +
      '    style N0 fill:#bbf,stroke:#333,stroke-width:2px',
  );
});

test('navigation: the markers choose the shape and the style', () => {
  // Each name points at itself, so the diagram has exactly one node.
  const cases = [
    ['`Saved`', '@{ shape: fr-rect, label: "Saved" }', 'fill:#fff7d6,stroke:#333'],
    ['`', '["`"]', 'fill:#bbf,stroke:#333'],
    ['<Tap>', '{{"Tap"}}', 'fill:#dfd,stroke:#333'],
    ['(Detail)', '("Detail")', null],
    ['/Detail', '("Detail")', null],
    ['/(x)', '("#40;x#41;")', null],
    ['Home', '["Home"]', 'fill:#bbf,stroke:#333'],
    ['List [all] {v2}', '["List #91;all#93; #123;v2#125;"]', 'fill:#bbf,stroke:#333'],
    ['Say "hi" @me', '["Say #quot;hi#quot; #64;me"]', 'fill:#bbf,stroke:#333'],
  ];
  for (const [written, shape, style] of cases) {
    let want = `graph LR\n    N0${shape}\n\n    N0 --> N0\n`;
    if (style) want += `\n    style N0 ${style},stroke-width:2px`;
    assert.equal(navigationToMermaid(`${written} --> ${written}`), want, written);
  }
});

test('navigation: a node is its name without markers, shaped by its first mention', () => {
  const text = [
    'Home --> (Detail)',
    'not an edge',
    '',
    'Detail --> `Home` : back',
    '/Detail --> <Share> : share (long press) "x" @y [z]',
  ].join('\n');
  assert.equal(
    navigationToMermaid(text),
    'graph LR\n' +
      '    N0["Home"]\n' +
      '    N1("Detail")\n' +
      '    N2{{"Share"}}\n' +
      '\n' +
      '    N0 --> N1\n' +
      '    N1 -->|"back"| N0\n' +
      '    N1 -->|"share #40;long press#41; #quot;x#quot; #64;y [z]"| N2\n' +
      '\n' +
      '    style N0 fill:#bbf,stroke:#333,stroke-width:2px\n' +
      '    style N2 fill:#dfd,stroke:#333,stroke-width:2px',
  );
});

test('without style lines the text ends after the edges', () => {
  assert.equal(
    navigationToMermaid('(A) --> /B\r\nB --> (A)'),
    'graph LR\n    N0("A")\n    N1("B")\n\n    N0 --> N1\n    N1 --> N0\n',
  );
  assert.equal(stateToMermaid('Idle --> Busy'), 'graph LR\n    A["Idle"]\n    B["Busy"]\n\n    A --> B\n');
});

test('state: start, states and end', () => {
  assert.equal(
    stateToMermaid('<s> --> Idle\nIdle --> Busy : start\nBusy --> <e>'),
    'graph LR\n' +
      '    A(( ))\n' +
      '    B["Idle"]\n' +
      '    C["Busy"]\n' +
      '    D(( ))\n' +
      '\n' +
      '    A --> B\n' +
      '    B -->|"start"| C\n' +
      '    C --> D\n' +
      '\n' +
      '    style A fill:#fff,stroke:#000,stroke-width:2px\n' +
      '    style D fill:#000,stroke:#000,stroke-width:2px',
  );
});

test('state: both start markers name one node, both end markers another', () => {
  const text = '<S> --> Idle\n() --> <Wake>\nIdle --> (Done) : finish\n(Done) --> .\n<Wake> --> <E>';
  assert.equal(
    stateToMermaid(text),
    'graph LR\n' +
      '    A(( ))\n' +
      '    B["Idle"]\n' +
      '    C{{"Wake"}}\n' +
      '    D("Done")\n' +
      '    E(( ))\n' +
      '\n' +
      '    A --> B\n' +
      '    A --> C\n' +
      '    B -->|"finish"| D\n' +
      '    D --> E\n' +
      '    C --> E\n' +
      '\n' +
      '    style A fill:#fff,stroke:#000,stroke-width:2px\n' +
      '    style C fill:#dfd,stroke:#333,stroke-width:2px\n' +
      '    style E fill:#000,stroke:#000,stroke-width:2px',
  );
});

test('state: node labels escape Mermaid syntax', () => {
  assert.equal(
    stateToMermaid('Wait [x] {y} --> (a "b" @c)'),
    'graph LR\n    A["Wait #91;x#93; #123;y#125;"]\n    B("a #quot;b#quot; #64;c")\n\n    A --> B\n',
  );
});

test('state IDs go on after Z with two and three letters', () => {
  const cases = [[0, 'A'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [51, 'AZ'], [52, 'BA'], [701, 'ZZ'], [702, 'AAA']];
  for (const [index, want] of cases) assert.equal(stateId(index), want, String(index));

  const lines = [];
  for (let i = 0; i < 26; i += 1) lines.push(`S${i} --> S${i + 1}`);
  const out = stateToMermaid(lines.join('\n'));
  assert.match(out, /\n {4}Z\["S25"\]\n {4}AA\["S26"\]\n\n/);
  assert.match(out, /\n {4}Z --> AA\n$/);
});

test('the translators return text for any input', () => {
  for (const input of [undefined, null, 42, {}, '', '-->', ' --> : ', '-->-->']) {
    for (const translate of [navigationToMermaid, stateToMermaid]) {
      const out = translate(input);
      assert.equal(typeof out, 'string');
      assert.ok(out.startsWith('graph LR\n'), String(input));
    }
  }
  assert.equal(navigationToMermaid(''), 'graph LR\n\n\n\n');
});
