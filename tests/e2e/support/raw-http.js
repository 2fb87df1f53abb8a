// HTTP/1.1 over a plain socket, for requests fetch() will not send as
// written: a chosen Host header, an uncleaned request-target, a raw upgrade.
import net from 'node:net';
import { once } from 'node:events';

// Splits one HTTP response (head and body) out of `buf`; null when incomplete.
export function parseResponse(buf, { head = false } = {}) {
  const end = buf.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const lines = buf.subarray(0, end).toString('latin1').split('\r\n');
  const [, status, reason = ''] = lines[0].match(/^HTTP\/1\.[01] (\d{3}) ?(.*)$/) || [];
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const code = Number(status);
  let length = 0;
  if (!head && code !== 204 && code !== 304 && !(code >= 100 && code < 200)) {
    length = headers['content-length'] === undefined ? null : Number(headers['content-length']);
  }
  const rest = buf.subarray(end + 4);
  if (length === null) return { status: code, reason, headers, body: rest, complete: false, size: buf.length };
  if (rest.length < length) return null;
  return { status: code, reason, headers, body: rest.subarray(0, length), complete: true, size: end + 4 + length };
}

// Sends `target` with `headers` (an object; `Host` defaults to the server's)
// and resolves with { status, reason, headers, body } once the answer is
// complete. `Connection: close` is added, so the server ends the connection.
export async function rawRequest(port, target, { method = 'GET', headers = {}, timeoutMs = 10000 } = {}) {
  const all = { Host: `localhost:${port}`, Connection: 'close', ...headers };
  let head = `${method} ${target} HTTP/1.1\r\n`;
  for (const [name, value] of Object.entries(all)) {
    if (value !== undefined) head += `${name}: ${value}\r\n`;
  }
  head += '\r\n';
  const socket = net.connect(port, '127.0.0.1');
  socket.setTimeout(timeoutMs, () => socket.destroy(new Error(`no answer to ${method} ${target}`)));
  const chunks = [];
  socket.on('data', (d) => chunks.push(d));
  await once(socket, 'connect');
  socket.write(head, 'latin1');
  await once(socket, 'close');
  const res = parseResponse(Buffer.concat(chunks), { head: method === 'HEAD' });
  if (!res) throw new Error(`incomplete answer to ${method} ${target}: ${Buffer.concat(chunks)}`);
  return { status: res.status, reason: res.reason, headers: res.headers, body: res.body.toString('utf8') };
}
