// Drag handle between sidebar and content. The chosen width is kept in local
// storage; the helpers at the top need no DOM so Node can test them.

export const STORAGE_KEY = 'folian:sidebar-width';
export const DEFAULT_WIDTH = 260;
export const MIN_WIDTH = 160;
export const MAX_WIDTH_RATIO = 0.7;

// A stored width, or null when nothing usable is stored.
export function parseStoredWidth(text) {
  if (typeof text !== 'string' || !/^\s*[+-]?\d+\s*$/.test(text)) return null;
  return Number.parseInt(text, 10);
}

export function clampWidth(width, viewportWidth) {
  const max = Math.max(MIN_WIDTH, Math.floor(viewportWidth * MAX_WIDTH_RATIO));
  return Math.min(max, Math.max(MIN_WIDTH, Math.round(width)));
}

function readStoredWidth() {
  try {
    return parseStoredWidth(window.localStorage.getItem(STORAGE_KEY));
  } catch {
    return null;
  }
}

function storeWidth(width) {
  try {
    window.localStorage.setItem(STORAGE_KEY, String(width));
  } catch {
    // Storage may be unavailable; the width then lasts for this page only.
  }
}

function applyWidth(width) {
  document.documentElement.style.setProperty('--sidebar-width', `${width}px`);
}

export function initSidebarResizer() {
  const resizer = document.getElementById('sidebar-resizer');
  if (!resizer) return;

  let width = DEFAULT_WIDTH;
  const stored = readStoredWidth();
  if (stored !== null) {
    width = clampWidth(stored, window.innerWidth);
    applyWidth(width);
  }
  resizer.hidden = false;

  const onMove = (event) => {
    width = clampWidth(event.clientX, window.innerWidth);
    applyWidth(width);
  };
  const onEnd = () => {
    resizer.classList.remove('dragging');
    document.body.classList.remove('resizing-sidebar');
    document.removeEventListener('pointermove', onMove);
    document.removeEventListener('pointerup', onEnd);
    document.removeEventListener('pointercancel', onEnd);
    storeWidth(width);
  };

  resizer.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    resizer.classList.add('dragging');
    document.body.classList.add('resizing-sidebar');
    document.addEventListener('pointermove', onMove);
    document.addEventListener('pointerup', onEnd);
    document.addEventListener('pointercancel', onEnd);
  });

  resizer.addEventListener('dblclick', () => {
    width = DEFAULT_WIDTH;
    applyWidth(width);
    storeWidth(width);
  });

  window.addEventListener('resize', () => {
    const clamped = clampWidth(width, window.innerWidth);
    if (clamped !== width) {
      width = clamped;
      applyWidth(width);
    }
  });
}
