// Grid placement for job-flow diagrams. Shapes live in cells (one per
// column and row); the marks remember where arrows already run so that later
// arrows pick rows in which they neither cross a shape nor another arrow.
//
// Input steps, in line order:
//   { kind: 'arrow', from: Item, to: Item }
//   { kind: 'lone', shape: Item }
// where Item = { key, text, type, col }.
// Output: { rowCount, shapes (placement order), edges: [{ from, to, bent }] }.
// An edge whose target has `none: true` is a position without a shape.

// No sane diagram gets near this; it keeps a hostile fence from hanging the page.
export const MAX_ROWS = 10000;

class Grid {
  constructor(columnCount) {
    this.columnCount = columnCount;
    this.rows = [];
    this.hMarks = new Set(); // "row,gap": gap g lies between columns g and g+1
    this.vMarks = new Set(); // "col,gap": gap g lies between rows g and g+1
    this.byKey = new Map();
    this.lastPos = new Map();
    this.usedSources = new Set();
    this.prevTarget = null;
    this.shapes = [];
    this.edges = [];
  }

  ensureRow(row) {
    checkRow(row);
    while (this.rows.length <= row) this.rows.push(new Array(this.columnCount).fill(null));
  }

  cell(row, col) {
    return row >= 0 && row < this.rows.length ? this.rows[row][col] : null;
  }

  // An occupied cell keeps its occupant, which is handed back instead.
  place(item, row, col) {
    this.ensureRow(row);
    const occupant = this.rows[row][col];
    if (occupant) return occupant;
    const shape = { key: item.key, text: item.text, type: item.type, col, row };
    this.rows[row][col] = shape;
    this.shapes.push(shape);
    return shape;
  }

  placeTarget(item, row) {
    if (item.type === 'none') {
      this.ensureRow(row);
      return { key: item.key, col: item.col, row, none: true };
    }
    const shape = this.place(item, row, item.col);
    this.byKey.set(item.key, shape);
    return shape;
  }

  markH(row, c1, c2) {
    for (let g = Math.min(c1, c2); g < Math.max(c1, c2); g++) this.hMarks.add(`${row},${g}`);
  }

  markV(col, r1, r2) {
    for (let g = Math.min(r1, r2); g < Math.max(r1, r2); g++) this.vMarks.add(`${col},${g}`);
  }

  hasH(row, gap) {
    return this.hMarks.has(`${row},${gap}`);
  }

  enteredFromAbove(row, col) {
    return row > 0 && this.vMarks.has(`${col},${row - 1}`);
  }

  hMarkBetween(row, c1, c2) {
    for (let g = Math.min(c1, c2); g < Math.max(c1, c2); g++) if (this.hasH(row, g)) return true;
    return false;
  }

  middleBlocked(row, c1, c2) {
    for (let c = Math.min(c1, c2) + 1; c < Math.max(c1, c2); c++) {
      if (this.cell(row, c) || this.enteredFromAbove(row, c)) return true;
    }
    return false;
  }

  shapeBelow(shape) {
    for (let r = shape.row + 1; r < this.rows.length; r++) if (this.rows[r][shape.col]) return true;
    return false;
  }

  clearForRun(row, fc, tc) {
    return !this.cell(row, tc) && !this.enteredFromAbove(row, tc) &&
      !this.middleBlocked(row, fc, tc) && !this.hMarkBetween(row, fc, tc);
  }

  // Rows past the bottom are empty, so the search always ends there.
  firstClearRow(row, fc, tc) {
    while (!this.clearForRun(row, fc, tc)) checkRow(++row);
    return row;
  }

  // The crossing test of a new source placed at `start` with its target at `targetRow`.
  crossingBlocked(start, targetRow, fc, to) {
    const tc = to.col;
    if (fc === tc) {
      for (let r = start + 1; r < targetRow; r++) if (this.cell(r, fc)) return true;
      for (let g = start; g < targetRow; g++) if (this.vMarks.has(`${fc},${g}`)) return true;
    } else if (this.middleBlocked(start, fc, tc) || this.hMarkBetween(start, fc, tc)) {
      return true;
    }
    if (to.type === 'none') return false;
    const occupant = this.cell(targetRow, tc);
    if (occupant) return occupant.key !== to.key;
    if (this.enteredFromAbove(targetRow, tc)) return true;
    return tc > 0 && tc < this.columnCount - 1 && this.hasH(targetRow, tc - 1) && this.hasH(targetRow, tc);
  }

  arrow(from, to) {
    const existing = this.byKey.get(from.key);
    let source;
    let target;
    if (existing && !this.shapeBelow(existing)) {
      source = existing;
      target = this.usedSources.has(existing) && from.col !== to.col
        ? this.fanOut(existing, to)
        : this.reuse(existing, to);
    } else {
      [source, target] = this.newSource(from, to);
    }
    this.usedSources.add(source);
    this.prevTarget = target.none ? null : { key: to.key, row: target.row, col: to.col };
    if (!target.none) this.lastPos.set(to.key, { row: target.row, col: to.col });
  }

  // A source that already sends an arrow sends the next one from below itself.
  fanOut(source, to) {
    const row = this.firstClearRow(source.row + 1, source.col, to.col);
    const target = this.placeTarget(to, row);
    this.edges.push({ from: source, to: target, bent: true });
    this.markH(row, source.col, to.col);
    this.markV(source.col, source.row, row);
    return target;
  }

  reuse(source, to) {
    const fc = source.col;
    if (fc === to.col) {
      const row = this.rows.length;
      const target = this.placeTarget(to, row);
      this.edges.push({ from: source, to: target, bent: false });
      this.markV(fc, source.row, row);
      return target;
    }
    const row = this.firstClearRow(source.row, fc, to.col);
    const target = this.placeTarget(to, row);
    this.edges.push({ from: source, to: target, bent: false });
    this.markH(row, fc, to.col);
    if (row > source.row) this.markV(fc, source.row, row);
    return target;
  }

  newSource(from, to) {
    const fc = from.col;
    const sameColumn = fc === to.col;
    let start = this.startRow(from);
    let existingRow = start < this.rows.length;
    let targetRow;
    for (;;) {
      targetRow = start + (sameColumn ? 1 : 0);
      this.ensureRow(targetRow);
      if (!this.crossingBlocked(start, targetRow, fc, to)) break;
      if (existingRow) {
        start = this.rows.length;
        existingRow = false;
      } else {
        start += 1;
      }
    }
    const source = this.place(from, start, fc);
    this.byKey.set(from.key, source);
    const target = this.placeTarget(to, targetRow);
    this.edges.push({ from: source, to: target, bent: false });
    if (sameColumn) this.markV(fc, start, targetRow);
    else this.markH(start, fc, to.col);
    return [source, target];
  }

  // Continue where the key was last drawn if that is still the bottom of the
  // drawing; otherwise open a new row.
  startRow(from) {
    const prev = this.prevTarget;
    if (prev && prev.key === from.key) return prev.row;
    const last = this.lastPos.get(from.key);
    if (last && last.row === this.rows.length - 1 && last.col === from.col) return last.row;
    return this.rows.length;
  }

  // Lone shapes stay out of the key map: a later arrow from the same key
  // picks them up as the previous target instead.
  lone(item) {
    const row = this.rows.length;
    this.place(item, row, item.col);
    this.lastPos.set(item.key, { row, col: item.col });
    this.prevTarget = { key: item.key, row, col: item.col };
  }
}

function checkRow(row) {
  if (row > MAX_ROWS) throw new Error(`job-flow layout needs more than ${MAX_ROWS} rows`);
}

export function layoutJobFlow(steps, columnCount) {
  const grid = new Grid(columnCount);
  for (const step of steps) {
    if (step.kind === 'arrow') grid.arrow(step.from, step.to);
    else grid.lone(step.shape);
  }
  return { rowCount: grid.rows.length, shapes: grid.shapes, edges: grid.edges };
}
