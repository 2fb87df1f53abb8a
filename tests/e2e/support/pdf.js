// A minimal PDF writer for test fixtures: one line of Helvetica text per page
// and a correct cross-reference table, so PDF.js opens it without repair.

function pdfString(text) {
  return `(${String(text).replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

// pages: number of pages; size(n) → [width, height] in points; text(n) → the
// page's line of text (ASCII).
export function makePdf({
  pages = 1,
  size = () => [612, 792],
  text = (n) => `Page ${n} of the fixture`,
} = {}) {
  const bodies = new Map();
  bodies.set(1, '<< /Type /Catalog /Pages 2 0 R >>');
  bodies.set(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  let id = 4;
  for (let n = 1; n <= pages; n += 1) {
    const [w, h] = size(n);
    const pageId = id++;
    const contentId = id++;
    const stream = `BT /F1 18 Tf 36 ${h - 60} Td ${pdfString(text(n))} Tj ET`;
    bodies.set(contentId, `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`);
    bodies.set(pageId, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] `
      + `/Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`);
    kids.push(`${pageId} 0 R`);
  }
  bodies.set(2, `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`);

  let out = '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  for (let n = 1; n < id; n += 1) {
    offsets[n] = Buffer.byteLength(out, 'latin1');
    out += `${n} 0 obj\n${bodies.get(n)}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${id}\n0000000000 65535 f \n`;
  for (let n = 1; n < id; n += 1) out += `${String(offsets[n]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${id} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
