// A 1 GiB recording upload streamed to POST /api/recording: upload time,
// throughput and the server's peak resident memory (VmRSS sampled every
// 50 ms), which must stay far below the size of the upload.
//
//   node bench/upload.js [path/to/folian]   (default: build/folian)
//   UPLOAD_MIB=256 node bench/upload.js      (a smaller upload)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const binary = process.argv[2] || path.resolve('build/folian');
process.env.FOLIAN_BIN = path.resolve(binary);
// Imported after FOLIAN_BIN is set: the support module reads it once.
const { startFolian, tempDir } = await import('../tests/e2e/support/folian.js');

const MIB = 1024 * 1024;
const SIZE = Number(process.env.UPLOAD_MIB || 1024) * MIB;
const RSS_LIMIT = 100e6; // 100 MB

function rssBytes(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// Sends the multipart body chunk by chunk, following the socket's backpressure;
// only one 1 MiB chunk of audio exists at any time.
function upload(url, size) {
  const boundary = '----folian-bench-' + Date.now().toString(16);
  const meta = JSON.stringify({ version: 1, tool: 'folian', mode: 'folder', startedAt: new Date().toISOString(),
    durationMs: 60000, events: [] });
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="meta"\r\n\r\n${meta}\r\n` +
    `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="bench.webm"\r\n` +
    'Content-Type: audio/webm;codecs=opus\r\n\r\n');
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const chunk = Buffer.alloc(MIB, 0x42);
  Buffer.from([0x1a, 0x45, 0xdf, 0xa3]).copy(chunk);

  return new Promise((resolve, reject) => {
    const req = http.request(`${url}/api/recording`, {
      method: 'POST',
      headers: {
        'Content-Type': `multipart/form-data; boundary=${boundary}`,
        'Content-Length': head.length + size + tail.length,
      },
    }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        const n = Math.min(chunk.length, size - sent);
        sent += n;
        if (!req.write(n === chunk.length ? chunk : chunk.subarray(0, n))) {
          req.once('drain', pump);
          return;
        }
      }
      req.end(tail);
    };
    req.write(head);
    pump();
  });
}

const cwd = tempDir('folian-bench-');
const app = await startFolian({ cwd });
const pid = app.proc.pid;
const idle = rssBytes(pid);
let peak = idle;
const sampler = setInterval(() => { peak = Math.max(peak, rssBytes(pid)); }, 50);

let failed = false;
try {
  const start = performance.now();
  const res = await upload(app.url, SIZE);
  const seconds = (performance.now() - start) / 1000;
  clearInterval(sampler);
  peak = Math.max(peak, rssBytes(pid));
  if (res.status !== 200) throw new Error(`upload answered ${res.status}: ${res.body}`);
  const result = JSON.parse(res.body);
  const stored = fs.statSync(path.join(result.dir, result.audio)).size;
  if (stored !== SIZE) throw new Error(`stored ${stored} bytes, sent ${SIZE}`);

  console.log(`upload ${SIZE / MIB} MiB: ${seconds.toFixed(2)} s, ${(SIZE / MIB / seconds).toFixed(0)} MiB/s`);
  console.log(`server RSS: idle ${(idle / MIB).toFixed(1)} MiB, peak ${(peak / MIB).toFixed(1)} MiB ` +
    `(limit 100 MB)`);
  if (peak >= RSS_LIMIT) {
    console.log('FAIL: peak RSS over the limit');
    failed = true;
  }
} finally {
  clearInterval(sampler);
  await app.stop();
  fs.rmSync(app.home, { recursive: true, force: true });
  fs.rmSync(cwd, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
