// PDF viewer: each page on a canvas with a transparent text layer above it
// for selection. Only the first page is drawn at once; the others start as
// placeholders of page 1's size so the document has its full height at once,
// and are drawn when they come near the viewport.

export { isPdfPath } from './code-viewer.js';

export const PDFJS_VERSION = '4.8.69';
export const LAZY_RENDER_MARGIN = 1200;
export const MAX_RENDER_SCALE = 2;

const PDFJS_BASE = '/static/vendor/pdfjs/';
const PDFJS_URL = `${PDFJS_BASE}build/pdf.min.mjs`;
const WORKER_URL = `${PDFJS_BASE}build/pdf.worker.min.mjs`;
const FALLBACK_WIDTH = 800;

const TEXT_LOADING = 'PDF 불러오는 중…';
const TEXT_LOAD_FAILED = 'PDF를 불러오지 못했습니다: ';
const TEXT_PAGE_FAILED = 'PDF 페이지 렌더링 중 오류가 발생했습니다.';

let pdfjsPromise = null;
let renderSeq = 0;
let activeLoadingTask = null;
let activeObserver = null;
let endActive = null;

// PDF.js leaves the promises of a destroyed document unsettled, so every wait
// of a render also ends when the render is superseded; `null` then.
function session() {
  const seq = renderSeq;
  const ended = new Promise((resolve) => { endActive = resolve; });
  return {
    isCurrent: () => seq === renderSeq,
    until: (promise) => Promise.race([promise, ended.then(() => null)]),
  };
}

// One shared load; a failed one is forgotten so the next PDF tries again.
export function loadPdfjs() {
  if (!pdfjsPromise) {
    pdfjsPromise = import(PDFJS_URL).then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = new URL(WORKER_URL, window.location.href).href;
      return lib;
    }, (err) => {
      pdfjsPromise = null;
      throw err;
    });
  }
  return pdfjsPromise;
}

export function cancelPdfRender() {
  renderSeq += 1;
  endActive?.();
  endActive = null;
  if (activeObserver) {
    activeObserver.disconnect();
    activeObserver = null;
  }
  const task = activeLoadingTask;
  activeLoadingTask = null;
  if (task) destroyLoadingTask(task);
}

// Terminating the worker while it is still opening the document makes the
// worker reject a promise nobody handles (an uncaught error on the console),
// so a task that has not opened yet is destroyed as soon as it has, or failed.
function destroyLoadingTask(task) {
  const destroy = () => {
    try {
      Promise.resolve(task.destroy()).catch(() => {});
    } catch {
      // already gone
    }
  };
  task.promise.then(destroy, destroy);
}

function notice(className, text) {
  const viewer = document.createElement('div');
  viewer.className = 'pdf-viewer';
  const box = document.createElement('div');
  box.className = className;
  box.textContent = text;
  viewer.appendChild(box);
  return viewer;
}

export function fitViewport(page, viewer) {
  const natural = page.getViewport({ scale: 1 });
  const available = viewer.clientWidth || FALLBACK_WIDTH;
  return page.getViewport({ scale: Math.min(available / natural.width, MAX_RENDER_SCALE) });
}

function sizePageElement(el, viewport) {
  el.style.width = `${Math.floor(viewport.width)}px`;
  el.style.height = `${Math.floor(viewport.height)}px`;
  el.style.setProperty('--scale-factor', String(viewport.scale));
}

function pageElement(number, viewport) {
  const el = document.createElement('div');
  el.className = 'pdf-page';
  el.dataset.pageNumber = String(number);
  sizePageElement(el, viewport);
  return el;
}

async function drawCanvas(page, viewport, until) {
  const outputScale = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width * outputScale);
  canvas.height = Math.floor(viewport.height * outputScale);
  canvas.style.width = `${Math.floor(viewport.width)}px`;
  canvas.style.height = `${Math.floor(viewport.height)}px`;
  await until(page.render({
    canvasContext: canvas.getContext('2d'),
    viewport,
    transform: outputScale !== 1 ? [outputScale, 0, 0, outputScale, 0, 0] : null,
  }).promise);
  return canvas;
}

// Losing the text layer costs only selection, so its failures are swallowed.
async function fillTextLayer(lib, page, container, viewport, until) {
  try {
    if (typeof lib.TextLayer === 'function') {
      const layer = new lib.TextLayer({ textContentSource: page.streamTextContent(), container, viewport });
      await until(layer.render());
    } else if (typeof lib.renderTextLayer === 'function') {
      await until(lib.renderTextLayer({
        textContentSource: page.streamTextContent(), container, viewport,
      }).promise);
    }
  } catch {
    // page stays visible without selectable text
  }
}

// Draws the page off-document first, so a failed draw leaves the element as
// it was; `beforeAttach` runs only once the canvas is ready.
export async function renderPageInto(lib, page, el, viewport, { isCurrent, until }, beforeAttach) {
  const canvas = await drawCanvas(page, viewport, until);
  if (!isCurrent()) return false;
  beforeAttach?.();
  const textLayer = document.createElement('div');
  textLayer.className = 'pdf-text-layer';
  el.replaceChildren(canvas, textLayer);
  await fillTextLayer(lib, page, textLayer, viewport, until);
  return true;
}

function observePlaceholders(lib, pdf, viewer, placeholders, run) {
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      observer.unobserve(entry.target);
      drawPlaceholder(lib, pdf, viewer, entry.target, run);
    }
  }, { rootMargin: `${LAZY_RENDER_MARGIN}px` });
  for (const el of placeholders) observer.observe(el);
  return observer;
}

async function drawPlaceholder(lib, pdf, viewer, el, run) {
  try {
    const page = await run.until(pdf.getPage(Number(el.dataset.pageNumber)));
    if (!run.isCurrent()) return;
    const viewport = fitViewport(page, viewer);
    await renderPageInto(lib, page, el, viewport, run, () => {
      sizePageElement(el, viewport);
      el.classList.remove('pdf-page-pending');
    });
  } catch {
    // stays a placeholder
  }
}

export async function renderPDF(url, container) {
  cancelPdfRender();
  const run = session();
  const { isCurrent, until } = run;

  container.replaceChildren(notice('pdf-loading', TEXT_LOADING));

  let lib;
  let pdf;
  try {
    lib = await until(loadPdfjs());
    if (!isCurrent()) return;
    const task = lib.getDocument({
      url,
      isEvalSupported: false,
      cMapUrl: `${PDFJS_BASE}cmaps/`,
      cMapPacked: true,
      standardFontDataUrl: `${PDFJS_BASE}standard_fonts/`,
    });
    activeLoadingTask = task;
    pdf = await until(task.promise);
    if (!isCurrent()) return;
  } catch (err) {
    if (!isCurrent()) return;
    container.replaceChildren(notice('pdf-error', TEXT_LOAD_FAILED + (err?.message || String(err))));
    return;
  }

  const viewer = document.createElement('div');
  viewer.className = 'pdf-viewer';
  container.replaceChildren(viewer);

  try {
    const first = await until(pdf.getPage(1));
    if (!isCurrent()) return;
    const viewport = fitViewport(first, viewer);
    const firstEl = pageElement(1, viewport);
    viewer.appendChild(firstEl);
    await renderPageInto(lib, first, firstEl, viewport, run);
    if (!isCurrent()) return;

    const placeholders = [];
    for (let n = 2; n <= pdf.numPages; n += 1) {
      const el = pageElement(n, viewport);
      el.classList.add('pdf-page-pending');
      placeholders.push(el);
    }
    viewer.append(...placeholders);
    if (placeholders.length > 0) {
      activeObserver = observePlaceholders(lib, pdf, viewer, placeholders, run);
    }
  } catch {
    if (!isCurrent()) return;
    const box = document.createElement('div');
    box.className = 'pdf-error';
    box.textContent = TEXT_PAGE_FAILED;
    viewer.appendChild(box);
  }
}
