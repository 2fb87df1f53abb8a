import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LayoutToHTML } from '../../static/js/layout.js';

const { generateHTML, generateStyle, parseLayoutDSL, toId, getVerticalWeight } = LayoutToHTML;

// id → inline style ('' when the element has none), in document order.
function stylesById(html) {
  const styles = {};
  for (const m of html.matchAll(/<div id="([^"]*)"[^>]*?(?: style="([^"]*)")?>/g)) {
    styles[m[1]] = m[2] ?? '';
  }
  return styles;
}

test('a column lays out its components top to bottom and ignores their sizes', () => {
  assert.equal(
    generateHTML('Page V Header:10, Body, Footer:10'),
    [
      '<div class="layout-preview">',
      '  <div id="lyt-page" class="layout-container layout-vertical">',
      '    <div id="lyt-header" class="layout-component" style="flex: 1 0 auto">Header</div>',
      '    <div id="lyt-body" class="layout-component" style="flex: 1 0 auto">Body</div>',
      '    <div id="lyt-footer" class="layout-component" style="flex: 1 0 auto">Footer</div>',
      '  </div>',
      '</div>',
    ].join('\n'),
  );
});

test('children of a row without a size share what is left of 100', () => {
  const cases = [
    ['Body > Nav:20, Main', { 'lyt-nav': '20 0 0%', 'lyt-main': '80 0 0%' }],
    ['R > A, B, C', { 'lyt-a': '33.333333333333336 0 0%', 'lyt-b': '33.333333333333336 0 0%', 'lyt-c': '33.333333333333336 0 0%' }],
    ['R > A:70, B:50, C', { 'lyt-a': '70 0 0%', 'lyt-b': '50 0 0%', 'lyt-c': '0 0 0%' }],
    ['R > A:wide, B', { 'lyt-a': '50 0 0%', 'lyt-b': '50 0 0%' }],
    ['R > A: 30 , , B', { 'lyt-a': '30 0 0%', 'lyt-b': '70 0 0%' }],
  ];
  for (const [text, want] of cases) {
    const styles = stylesById(generateHTML(text));
    assert.equal(styles['lyt-r'] ?? styles['lyt-body'], '', `${text}: the root has no style`);
    for (const [id, flex] of Object.entries(want)) {
      assert.equal(styles[id], `flex: ${flex}`, `${text}: ${id}`);
    }
  }
});

const NESTED = `
App V Header, Body, Footer

Body > Nav:25, Content
Content V Title, Text, Comments
`;

test('nested containers: rows take their size, columns weigh their children', () => {
  assert.equal(
    generateHTML(NESTED),
    [
      '<div class="layout-preview">',
      '  <div id="lyt-app" class="layout-container layout-vertical">',
      '    <div id="lyt-header" class="layout-component" style="flex: 1 0 auto">Header</div>',
      '    <div id="lyt-body" class="layout-container layout-horizontal" style="flex: 3 0 auto">',
      '      <div id="lyt-nav" class="layout-component" style="flex: 25 0 0%">Nav</div>',
      '      <div id="lyt-content" class="layout-container layout-vertical" style="flex: 75 0 0%">',
      '        <div id="lyt-title" class="layout-component" style="flex: 1 0 auto">Title</div>',
      '        <div id="lyt-text" class="layout-component" style="flex: 1 0 auto">Text</div>',
      '        <div id="lyt-comments" class="layout-component" style="flex: 1 0 auto">Comments</div>',
      '      </div>',
      '    </div>',
      '    <div id="lyt-footer" class="layout-component" style="flex: 1 0 auto">Footer</div>',
      '  </div>',
      '</div>',
    ].join('\n'),
  );
});

test('vertical weight: columns add up, rows take their tallest child', () => {
  const layout = parseLayoutDSL(`${NESTED}\nEmpty V ,\nTall > Body, Content, App`);
  const cases = [
    ['App', 5],
    ['Body', 3],
    ['Content', 3],
    ['Nav', 1],
    ['Unknown', 1],
    ['Empty', 1],
    ['Tall', 5],
  ];
  for (const [name, want] of cases) {
    assert.equal(getVerticalWeight(name, layout), want, name);
  }
});

test('parsing: first container is the root, a redefinition replaces, other lines are ignored', () => {
  const layout = parseLayoutDSL(
    ['Screen note', 'Root V A, B', 'Side > X:30 , , Y:abc', 'Root V C V D', 'Both > P V Q', 'A>B'].join('\n'),
  );
  assert.equal(layout.root, 'Root');
  assert.deepEqual([...layout.containers.keys()], ['Root', 'Side', 'Both > P']);
  assert.deepEqual(layout.containers.get('Root'), {
    direction: 'column',
    children: [{ name: 'C', size: null }],
  });
  assert.deepEqual(layout.containers.get('Side'), {
    direction: 'row',
    children: [
      { name: 'X', size: 30 },
      { name: 'Y', size: null },
    ],
  });
  assert.equal(layout.containers.get('Both > P').direction, 'column');
});

test('text without a container definition gives the error box', () => {
  for (const text of ['', '  \n\n ', 'Header, Body', 'A>B', 'AVB', 'A v B', null, undefined, 42]) {
    assert.equal(
      generateHTML(text),
      '<div class="layout-error">Invalid layout definition</div>',
      String(text),
    );
  }
});

test('toId camel-cases the words of a name behind the lyt- prefix', () => {
  const cases = [
    ['Main Content', 'lyt-mainContent'],
    ['Header', 'lyt-header'],
    ['SIDE  bar MENU', 'lyt-sideBarMenu'],
    ['사이드 메뉴', 'lyt-사이드메뉴'],
    ['', 'lyt-'],
  ];
  for (const [name, want] of cases) assert.equal(toId(name), want, name);
});

test('names go in as HTML, but a quote cannot break out of the id attribute', () => {
  const html = generateHTML('Top > <b>Bold</b>, Say "hi" & bye');
  assert.match(html, /<div id="lyt-<b>bold<\/b>" class="layout-component" style="flex: 50 0 0%"><b>Bold<\/b><\/div>/);
  assert.match(
    html,
    /<div id="lyt-say&quot;hi&quot;&amp;Bye" class="layout-component" style="flex: 50 0 0%">Say "hi" & bye<\/div>/,
  );
});

test('a container inside itself is drawn once more as a plain box', () => {
  assert.equal(
    generateHTML('A > A, B\nB V A, C'),
    [
      '<div class="layout-preview">',
      '  <div id="lyt-a" class="layout-container layout-horizontal">',
      '    <div id="lyt-a" class="layout-component" style="flex: 50 0 0%">A</div>',
      '    <div id="lyt-b" class="layout-container layout-vertical" style="flex: 50 0 0%">',
      '      <div id="lyt-a" class="layout-component" style="flex: 1 0 auto">A</div>',
      '      <div id="lyt-c" class="layout-component" style="flex: 1 0 auto">C</div>',
      '    </div>',
      '  </div>',
      '</div>',
    ].join('\n'),
  );
  const layout = parseLayoutDSL('A V B, B\nB V A, C');
  assert.equal(getVerticalWeight('A', layout), 4);
  assert.equal(getVerticalWeight('B', layout), 3);
});

test('containers shared down a long chain do not blow up the output', () => {
  // Fully expanded, 16 levels of doubling would be 131071 boxes.
  const lines = [];
  for (let i = 0; i < 16; i += 1) lines.push(`L${i} V L${i + 1}, L${i + 1}`);
  const layout = parseLayoutDSL(lines.join('\n'));
  const html = generateHTML(lines.join('\n'));
  const boxes = html.split('<div id=').length - 1;
  assert.ok(boxes > 1000 && boxes < 10000, `${boxes} boxes`);
  assert.ok(getVerticalWeight('L0', layout) < 10000);
});

test('the style rules cover every layout class with the box constants', () => {
  const css = generateStyle();
  const rule = (selector) => {
    const start = css.indexOf(`${selector} {`);
    assert.ok(start >= 0, selector);
    return css.slice(start, css.indexOf('}', start));
  };
  assert.match(rule('.layout-preview'), /font-size: 12px;[\s\S]*background: #f8f9fa;[\s\S]*padding: 16px;[\s\S]*border-radius: 8px;/);
  assert.match(rule('.layout-container'), /display: flex;[\s\S]*gap: 8px;[\s\S]*padding: 8px;[\s\S]*border: 1px solid #dee2e6;/);
  assert.match(rule('.layout-container'), /box-sizing: border-box;[\s\S]*overflow: hidden;/);
  assert.match(rule('.layout-vertical'), /flex-direction: column;/);
  assert.match(rule('.layout-horizontal'), /flex-direction: row;[\s\S]*align-items: stretch;/);
  assert.match(rule('.layout-component'), /min-height: 48px;[\s\S]*padding: 8px 12px;[\s\S]*border: 1px dashed #adb5bd;/);
  assert.match(rule('.layout-component'), /background: #e9ecef;[\s\S]*color: #495057;[\s\S]*white-space: nowrap;/);
  assert.match(rule('.layout-horizontal > .layout-component'), /flex: 1 0 0%;/);
  assert.match(css, /\.layout-horizontal > \.layout-container,\n\.layout-horizontal > \.layout-component \{/);
  assert.match(rule('.layout-error'), /color: #dc3545;[\s\S]*padding: 16px;[\s\S]*text-align: center;/);
  assert.deepEqual(
    [LayoutToHTML.COMPONENT_HEIGHT, LayoutToHTML.GAP, LayoutToHTML.PADDING],
    [48, 8, 8],
  );
});
