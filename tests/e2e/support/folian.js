// Starts the real folian binary for end-to-end tests: a temporary HOME and
// XDG_CONFIG_HOME, stand-ins for the desktop tools first on PATH, port 0, and
// the URL read from the "Serving ... at URL" line.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const folianBinary =
  process.env.FOLIAN_BIN || path.join(repo, 'build-test', 'folian');

export function tempDir(prefix = 'folian-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Writes files given as { 'a/b.md': 'text' | Buffer } below dir.
export function writeTree(dir, files) {
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return dir;
}

// A directory of stand-in programs that record their arguments.
function standIns(home) {
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const name of ['xdg-open', 'open', 'notify-send']) {
    const script = `#!/bin/sh\necho "$@" >> "${path.join(home, name + '.log')}"\n`;
    fs.writeFileSync(path.join(bin, name), script, { mode: 0o755 });
  }
  return bin;
}

// Starts folian in `cwd` with `args`; resolves once it serves.
// Returns { url, port, proc, home, stdout(), stderr(), stop(signal) }.
export async function startFolian({ cwd, args = [], env = {}, timeoutMs = 15000 } = {}) {
  const home = tempDir('folian-home-');
  const bin = standIns(home);
  const proc = spawn(folianBinary, ['-port', '0', ...args], {
    cwd,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      PATH: `${bin}:${process.env.PATH}`,
      DEBUG_MODE: '',
      LOG_TO_FILE: '',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`folian did not start:\n${out}\n${err}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/Serving .* at (http:\/\/localhost:(\d+))\n/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`folian exited with ${code}:\n${out}\n${err}`));
    });
  });

  return {
    url,
    port: Number(new URL(url).port),
    proc,
    home,
    exited,
    stdout: () => out,
    stderr: () => err,
    async stop(signal = 'SIGINT') {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      return exited;
    },
  };
}
