// Page entry: asks the server for the serving mode, lays the page out for it,
// opens files (folder mode), keeps the address bar and history in step with
// the open file, and applies live updates pushed over the WebSocket.
import mermaid from '/static/vendor/mermaid/mermaid.esm.min.mjs';
import { renderMarkdown } from './markdown-renderer.js';
import { renderCode, isMarkdownPath, isCodeViewerPath, isPdfPath } from './code-viewer.js';
import { renderPDF, cancelPdfRender } from './pdf-viewer.js';
import { initPreviewMediaViewer } from './preview-media-viewer.js';
import { initSidebar, highlightFile, revealFile } from './sidebar.js';
import { initSidebarResizer } from './sidebar-resizer.js';
import {
  anchorFromLocation,
  baseName,
  documentAddress,
  pathFromLocation,
  pdfAddress,
  resolveDocumentLink,
} from './nav-paths.js';

const WS_SCHEME = 'ws:';
const API_MODE_PATH = '/api/mode';
const API_FILE_PATH = '/api/file';
const API_SELECT_PATH = '/api/select';
const RECONNECT_DELAY_MS = 1000;
const SCROLL_RESTORE_RETRY_MS = 150;
const DEFAULT_TITLE = 'Markdown Viewer';

const preview = document.getElementById('preview');
const emptyState = document.getElementById('empty-state');
const filenameDisplay = document.getElementById('filename-display');

let modeInfo = null;
let folderMode = false;
let activeRelPath = '';
let activeFileName = '';
const contentRef = { raw: '' };
const currentBlocksRef = { current: [], transformed: '' };
let selectSeq = 0;
const scrollPositions = new Map();
let pdfCacheBust = 0;

function setFilenameDisplay(text) {
  filenameDisplay.textContent = text;
  document.title = text || DEFAULT_TITLE;
}

function clearDocumentState() {
  contentRef.raw = '';
  currentBlocksRef.current = [];
  currentBlocksRef.transformed = '';
}

function useCodeViewer(name) {
  if (isMarkdownPath(name)) return false;
  // The server lists only viewable files, so in folder mode anything that is
  // not markdown is code or configuration.
  if (folderMode) return true;
  return isCodeViewerPath(name);
}

function activePdfUrl() {
  const relPath = folderMode ? activeRelPath : baseName(activeFileName);
  return pdfAddress(relPath, pdfCacheBust);
}

// Shows `text` as the open file. For a PDF the text is only a change signal:
// the document is fetched again from a fresh address.
function renderContent(text) {
  if (isPdfPath(activeFileName)) {
    pdfCacheBust += 1;
    clearDocumentState();
    emptyState.hidden = true;
    return renderPDF(activePdfUrl(), preview);
  }
  cancelPdfRender();
  emptyState.hidden = true;
  contentRef.raw = text;
  if (useCodeViewer(activeFileName)) {
    currentBlocksRef.current = [];
    currentBlocksRef.transformed = '';
    renderCode(text, activeFileName, preview);
    return undefined;
  }
  renderMarkdown(text, preview, currentBlocksRef);
  return undefined;
}

// Renders pushed content; a renderer failure must not end the socket's
// message handling.
function applyUpdate(text) {
  try {
    Promise.resolve(renderContent(text)).catch((err) => console.error('[app] render failed:', err));
  } catch (err) {
    console.error('[app] render failed:', err);
  }
}

function showFileError(relPath) {
  const message = document.createElement('p');
  message.style.color = '#dc3545';
  message.textContent = `파일을 불러오지 못했습니다: ${relPath} (서버 연결을 확인하세요)`;
  clearDocumentState();
  preview.replaceChildren(message);
  emptyState.hidden = true;
}

function rememberScroll() {
  if (activeRelPath) scrollPositions.set(activeRelPath, window.scrollY);
}

function findAnchorTarget(anchor) {
  // Look in the document first: a heading id may repeat one of the page's own.
  const inPreview = [...preview.querySelectorAll('[id]')].find((el) => el.id === anchor)
    || [...preview.querySelectorAll('[name]')].find((el) => el.getAttribute('name') === anchor);
  return inPreview || document.getElementById(anchor) || document.getElementsByName(anchor)[0] || null;
}

function restoreScroll(relPath, anchor) {
  if (anchor) {
    requestAnimationFrame(() => {
      const target = findAnchorTarget(anchor);
      if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
    return;
  }
  const wanted = scrollPositions.get(relPath) ?? 0;
  let lastY = 0;
  // Returns true once the document is tall enough for the stored offset.
  const attempt = () => {
    window.scrollTo(0, wanted);
    lastY = window.scrollY;
    return document.documentElement.scrollHeight - window.innerHeight >= wanted;
  };
  // Retries stop when another file was opened or the user scrolled meanwhile.
  const stillWanted = () => activeRelPath === relPath && window.scrollY === lastY;
  if (attempt()) return;
  requestAnimationFrame(() => {
    if (!stillWanted() || attempt()) return;
    setTimeout(() => {
      if (stillWanted()) attempt();
    }, SCROLL_RESTORE_RETRY_MS);
  });
}

function selectUrl(relPath) {
  return `${API_SELECT_PATH}?path=${encodeURIComponent(relPath)}`;
}

// Opens a file of the served folder. Every await drops the answer when a
// newer open (or a deselect) has started, so the last click wins.
async function selectFile(relPath, { pushHistory = true, hash = '' } = {}) {
  const seq = ++selectSeq;
  rememberScroll();
  activeRelPath = relPath;
  activeFileName = relPath;
  setFilenameDisplay(relPath);
  revealFile(relPath);
  if (pushHistory) history.pushState({ path: relPath }, '', documentAddress(relPath, hash));

  try {
    // Selecting first moves the server's watcher to this file before its
    // content is read, so no change can fall between the two.
    await fetch(selectUrl(relPath));
    if (seq !== selectSeq) return;

    if (isPdfPath(relPath)) {
      // The recorder's noteFileOpen(relPath) plugs in here.
      await renderContent('');
      if (seq !== selectSeq) return;
      restoreScroll(relPath, hash);
      return;
    }

    cancelPdfRender();
    const res = await fetch(`${API_FILE_PATH}?path=${encodeURIComponent(relPath)}`);
    if (seq !== selectSeq) return;
    if (!res.ok) {
      showFileError(relPath);
      return;
    }
    const text = await res.text();
    if (seq !== selectSeq) return;
    renderContent(text);
    // The recorder's noteFileOpen(relPath) plugs in here.
    restoreScroll(relPath, hash);
  } catch (err) {
    if (seq !== selectSeq) return;
    console.error('[app] open failed:', err);
    showFileError(relPath);
  }
}

function deselectFile({ pushHistory = true } = {}) {
  if (!activeRelPath) return;
  selectSeq += 1;
  cancelPdfRender();
  rememberScroll();
  activeRelPath = '';
  activeFileName = '';
  clearDocumentState();
  setFilenameDisplay(modeInfo?.root || '');
  highlightFile('');
  preview.replaceChildren();
  emptyState.hidden = false;
  window.scrollTo(0, 0);
  if (pushHistory) history.pushState({ path: null }, '', '/');
  fetch(selectUrl('')).catch(() => {});
}

function isOpenableDocument(relPath) {
  return isMarkdownPath(relPath) || isCodeViewerPath(relPath) || isPdfPath(relPath);
}

// Links between documents open inside the page. The tree is loaded lazily,
// so the file type decides, not whether the tree has seen the file.
function installLinkInterceptor() {
  preview.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    // Modified clicks keep the browser's meaning (new tab or window); the
    // server answers such an address with this page as a deep link.
    if (event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !preview.contains(link)) return;
    const target = resolveDocumentLink(link.getAttribute('href'), activeRelPath, window.location.origin);
    if (!target || !isOpenableDocument(target.path)) return;
    event.preventDefault();
    selectFile(target.path, { hash: target.anchor });
  });
}

function installHistoryNav() {
  window.addEventListener('popstate', () => {
    const relPath = pathFromLocation(window.location);
    if (relPath) selectFile(relPath, { pushHistory: false, hash: anchorFromLocation(window.location) });
    else deselectFile({ pushHistory: false });
  });
}

function connectWebSocket(mode) {
  const socket = new WebSocket(`${WS_SCHEME}//${window.location.host}/ws`);
  socket.addEventListener('message', (event) => {
    const text = typeof event.data === 'string' ? event.data : '';
    if (mode === 'file') {
      applyUpdate(text);
      return;
    }
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      if (activeRelPath) applyUpdate(text);
      return;
    }
    if (message && typeof message.path === 'string' && message.path === activeRelPath) {
      applyUpdate(typeof message.content === 'string' ? message.content : '');
    }
  });
  // Errors are always followed by a close, which is the one place to retry.
  socket.addEventListener('close', () => {
    setTimeout(() => connectWebSocket(mode), RECONNECT_DELAY_MS);
  });
}

async function fetchModeInfo() {
  const res = await fetch(API_MODE_PATH);
  if (!res.ok) throw new Error(`mode request failed with status ${res.status}`);
  return res.json();
}

function bootFileMode() {
  activeFileName = modeInfo.filename || '';
  setFilenameDisplay(activeFileName);
  emptyState.hidden = true;
  if (isPdfPath(activeFileName)) applyUpdate('');
  connectWebSocket('file');
}

async function bootFolderMode() {
  folderMode = true;
  document.getElementById('sidebar').hidden = false;
  document.body.classList.add('has-sidebar');
  emptyState.hidden = false;
  setFilenameDisplay(modeInfo.root || '');
  initSidebarResizer();
  history.scrollRestoration = 'manual';
  await initSidebar({
    onSelect: (relPath) => (relPath === activeRelPath ? deselectFile() : selectFile(relPath)),
  });
  installLinkInterceptor();
  installHistoryNav();
  connectWebSocket('folder');

  const deepLink = pathFromLocation(window.location);
  if (deepLink) selectFile(deepLink, { pushHistory: false, hash: anchorFromLocation(window.location) });
}

async function bootstrap() {
  mermaid.initialize({ startOnLoad: false, theme: 'default' });
  try {
    modeInfo = await fetchModeInfo();
  } catch (err) {
    console.error('[app] could not read the serving mode:', err);
    return;
  }
  // The recorder (initRecorder) and the web-open controls (initWebOpen) start here.
  if (modeInfo.mode === 'folder') await bootFolderMode();
  else bootFileMode();
}

initPreviewMediaViewer(preview);
// The settings dialog (initSettings) starts here, before the boot.
bootstrap();
