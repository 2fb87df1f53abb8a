// Save → WebSocket message latency for a 1 MB markdown file, in file mode and
// in folder mode: 200 saves each, median and 99th percentile. The floor is the
// 100 ms debounce.
//
//   node bench/live-update.js [path/to/folian]   (default: build/folian)
import fs from 'node:fs';
import path from 'node:path';
import { WebSocket } from 'ws';

const binary = process.argv[2] || path.resolve('build/folian');
process.env.FOLIAN_BIN = path.resolve(binary);
// Imported after FOLIAN_BIN is set: the support module reads it once.
const { startFolian, tempDir } = await import('../tests/e2e/support/folian.js');
const SAVES = Number(process.env.SAVES || 200);

function document(n) {
  const para = `Paragraph ${n} with some text to make it long enough. `.repeat(8) + '\n\n';
  let text = `# Benchmark ${n}\n\n`;
  while (text.length < 1024 * 1024) text += para;
  return text;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(mode) {
  const dir = tempDir('folian-bench-');
  const file = path.join(dir, 'doc.md');
  fs.writeFileSync(file, document(0));
  const app = await startFolian({ cwd: dir, args: mode === 'file' ? [file] : [] });
  // The probe's own costs stay out of the figure: no UTF-8 check of the
  // megabyte, and the marker is looked for near the start only.
  const ws = new WebSocket(`${app.url.replace('http', 'ws')}/ws`, { skipUTF8Validation: true });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let waiting = null;
  ws.on('message', (data) => {
    const head = data.subarray(0, 256).toString();
    if (waiting && head.includes(waiting.marker)) {
      const w = waiting;
      waiting = null;
      w.resolve(performance.now());
    }
  });
  if (mode === 'folder') {
    await fetch(`${app.url}/api/select?path=doc.md`);
  }
  await new Promise((r) => setTimeout(r, 300)); // let the first message pass

  const latencies = [];
  const writes = [];
  for (let i = 1; i <= SAVES; i++) {
    const marker = `Benchmark ${i}`;
    const got = new Promise((resolve) => { waiting = { marker, resolve }; });
    // The clock starts when the save is complete: the write of 1 MB itself
    // (several ms here) is the editor's time, not folian's.
    const text = document(i);
    const before = performance.now();
    fs.writeFileSync(file, text);
    const start = performance.now();
    writes.push(start - before);
    latencies.push((await got) - start);
  }
  ws.close();
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  latencies.sort((a, b) => a - b);
  writes.sort((a, b) => a - b);
  return { median: percentile(latencies, 50), p99: percentile(latencies, 99), write: percentile(writes, 50) };
}

for (const mode of ['file', 'folder']) {
  const { median, p99, write } = await measure(mode);
  console.log(`${mode.padEnd(6)} saves=${SAVES} median=${median.toFixed(1)} ms p99=${p99.toFixed(1)} ms` +
    ` (the write itself: median ${write.toFixed(1)} ms, not counted)`);
}
