// The folder tree. Each directory level is fetched when the directory is
// opened, and fetched again whenever it is reopened, so files created since
// show up; directories that were expanded inside it are expanded again.

const API_TREE_PATH = '/api/tree';
const ROOT_LOAD_ERROR = '트리를 불러오지 못했습니다.';
const DIR_LOAD_ERROR = '목록을 불러오지 못했습니다.';

let selectHandler = null;
let activePath = '';
let rootDir = null;

// Per directory element: the listing being loaded, and whether the next
// toggle event comes from code that has already loaded it.
const pendingLoads = new WeakMap();
const suppressToggle = new WeakSet();

function treeContainer() {
  return document.getElementById('tree');
}

async function fetchLevel(relPath) {
  const res = await fetch(`${API_TREE_PATH}?path=${encodeURIComponent(relPath)}`);
  if (!res.ok) throw new Error(`tree listing failed with status ${res.status}`);
  return res.json();
}

function errorElement(text) {
  const div = document.createElement('div');
  div.className = 'tree-error';
  div.textContent = text;
  return div;
}

function ownList(dir) {
  return dir.querySelector(':scope > ul.tree-list');
}

// Lookups compare data-path directly, so no path needs selector escaping.
function findByPath(selector, relPath) {
  const container = treeContainer();
  if (!container) return null;
  for (const el of container.querySelectorAll(selector)) {
    if (el.dataset.path === relPath) return el;
  }
  return null;
}

function makeDirElement(name, relPath) {
  const dir = document.createElement('details');
  dir.className = 'tree-dir';
  dir.dataset.path = relPath;
  const label = document.createElement('summary');
  label.className = 'tree-dir-label';
  label.textContent = `${name}/`;
  const list = document.createElement('ul');
  list.className = 'tree-list';
  dir.append(label, list);
  dir.addEventListener('toggle', () => {
    if (suppressToggle.has(dir)) {
      suppressToggle.delete(dir);
      return;
    }
    if (dir.open) loadChildren(dir);
  });
  return dir;
}

function makeFileButton(node) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'tree-file';
  button.dataset.path = node.path;
  button.textContent = node.name;
  button.title = node.path;
  if (node.path === activePath) button.classList.add('active');
  button.addEventListener('click', () => {
    if (selectHandler) selectHandler(node.path);
  });
  return button;
}

function openDirPathsBelow(dir) {
  const paths = new Set();
  for (const sub of dir.querySelectorAll('details.tree-dir[open]')) paths.add(sub.dataset.path);
  return paths;
}

// Opens a directory whose listing is already in place without the toggle
// handler fetching it again.
function openLoaded(dir) {
  if (dir.open) return;
  suppressToggle.add(dir);
  dir.open = true;
}

function populate(dir, listing, keepOpen) {
  const list = ownList(dir);
  list.replaceChildren();
  for (const child of listing.children || []) {
    const item = document.createElement('li');
    if (child.isDir) {
      const sub = makeDirElement(child.name, child.path);
      item.append(sub);
      if (keepOpen.has(child.path)) {
        loadChildren(sub, keepOpen).then((ok) => {
          if (ok) openLoaded(sub);
        });
      }
    } else {
      item.append(makeFileButton(child));
    }
    list.append(item);
  }
}

// Loads a directory's level; resolves to whether it succeeded. Concurrent
// calls for one directory share one fetch.
function loadChildren(dir, keepOpen) {
  const pending = pendingLoads.get(dir);
  if (pending) return pending;
  const keep = keepOpen || openDirPathsBelow(dir);
  const load = (async () => {
    try {
      const listing = await fetchLevel(dir.dataset.path);
      populate(dir, listing, keep);
      return true;
    } catch {
      const item = document.createElement('li');
      item.append(errorElement(DIR_LOAD_ERROR));
      ownList(dir).replaceChildren(item);
      return false;
    } finally {
      if (pendingLoads.get(dir) === load) pendingLoads.delete(dir);
    }
  })();
  pendingLoads.set(dir, load);
  return load;
}

async function ensureOpen(dir) {
  if (dir.open) return pendingLoads.get(dir) || true;
  const ok = await loadChildren(dir);
  if (ok) openLoaded(dir);
  return ok;
}

function applyActiveHighlight() {
  const container = treeContainer();
  if (!container) return;
  for (const el of container.querySelectorAll('.tree-file.active')) el.classList.remove('active');
  if (!activePath) return;
  const button = findByPath('.tree-file', activePath);
  if (!button) return;
  button.classList.add('active');
  button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

export async function initSidebar({ onSelect } = {}) {
  selectHandler = onSelect || null;
  const container = treeContainer();
  if (!container) return;
  let listing;
  try {
    listing = await fetchLevel('');
  } catch {
    container.replaceChildren(errorElement(ROOT_LOAD_ERROR));
    return;
  }
  const root = makeDirElement(listing.name || '', '');
  populate(root, listing, new Set());
  container.replaceChildren(root);
  openLoaded(root);
  rootDir = root;
  applyActiveHighlight();
}

export function highlightFile(relPath) {
  activePath = relPath || '';
  applyActiveHighlight();
}

// Marks the file and opens its ancestors one level after another, so a file
// opened from a deep link or a document link becomes visible.
export async function revealFile(relPath) {
  activePath = relPath || '';
  applyActiveHighlight();
  if (!activePath || !rootDir) return;
  if (!(await ensureOpen(rootDir))) return;
  const parts = activePath.split('/');
  for (let i = 1; i < parts.length; i += 1) {
    const dir = findByPath('details.tree-dir', parts.slice(0, i).join('/'));
    if (!dir) return;
    if (!(await ensureOpen(dir))) return;
  }
  applyActiveHighlight();
}
