// A plain viewer: the tree on the left, the open file as text, live updates
// over the WebSocket.
const tree = document.getElementById('file-tree');
const content = document.getElementById('file-content');
let openPath = '';

async function listDir(path, parent) {
  const res = await fetch(`/api/tree?path=${encodeURIComponent(path)}`);
  if (!res.ok) return;
  const node = await res.json();
  for (const child of node.children || []) {
    const li = document.createElement('li');
    li.textContent = child.name;
    li.className = child.isDir ? 'dir' : 'file';
    li.addEventListener('click', async (e) => {
      e.stopPropagation();
      if (child.isDir) {
        if (li.querySelector('ul')) { li.querySelector('ul').remove(); return; }
        const ul = document.createElement('ul');
        li.appendChild(ul);
        await listDir(child.path, ul);
      } else {
        await openFile(child.path);
      }
    });
    parent.appendChild(li);
  }
}

async function openFile(path) {
  openPath = path;
  const res = await fetch(`/api/file?path=${encodeURIComponent(path)}`);
  content.textContent = res.ok ? await res.text() : `${res.status} ${await res.text()}`;
  await fetch(`/api/select?path=${encodeURIComponent(path)}`, { method: 'POST' });
}

function connect(mode) {
  const ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onmessage = (ev) => {
    if (mode === 'file') {
      content.textContent = ev.data;
      return;
    }
    const msg = JSON.parse(ev.data);
    if (msg.path === openPath) content.textContent = msg.content;
  };
  ws.onclose = () => setTimeout(() => connect(mode), 1000);
}

const info = await (await fetch('/api/mode')).json();
if (info.mode === 'folder') {
  await listDir('', tree);
} else {
  document.getElementById('sidebar').hidden = true;
  document.title = info.filename.split('/').pop();
}
connect(info.mode);
