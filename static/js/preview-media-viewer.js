// Full-screen view for images and drawn diagrams in the preview. The element
// itself is moved into the dialog and back (not copied), so the ids inside a
// diagram's SVG stay unique in the document.

export const DIAGRAM_SELECTOR = '.mermaid, .jobflow-diagram, .layout-diagram';

const LABEL_EXPAND_IMAGE = '이미지 전체 화면 보기';
const LABEL_EXPAND_DIAGRAM = '다이어그램 전체 화면 보기';
const LABEL_DIALOG_IMAGE = '이미지 전체 화면';
const LABEL_DIALOG_DIAGRAM = '다이어그램 전체 화면';
const LABEL_CLOSE = '전체 화면 닫기';
const TITLE_CLOSE = '닫기 (Esc)';

const SVG_NS = 'http://www.w3.org/2000/svg';
const ICON_EXPAND = 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5';
const ICON_CLOSE = 'M6 6l12 12M18 6L6 18';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

let preview = null;
let current = null; // { element, wrapper, button, dialog }

function icon(pathData) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', pathData);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '2');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  svg.appendChild(path);
  return svg;
}

function iconButton(className, label, title, pathData) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.title = title;
  button.setAttribute('aria-label', label);
  button.appendChild(icon(pathData));
  return button;
}

function shouldDecorate(el, isImage) {
  if (el.parentElement?.closest('.preview-media')) return false;
  if (isImage) return !el.closest(DIAGRAM_SELECTOR);
  // A diagram still waiting for its renderer is picked up once it is drawn.
  return el.querySelector('svg, .layout-preview') !== null;
}

function fitImageWrapper(img, wrapper) {
  if (img.naturalWidth > 0 && wrapper.getBoundingClientRect().width === 0) {
    wrapper.style.width = `${img.naturalWidth}px`;
  }
}

function decorate(el, isImage) {
  const wrapper = document.createElement(isImage ? 'span' : 'div');
  wrapper.className = isImage ? 'preview-media preview-media-image' : 'preview-media';
  const label = isImage ? LABEL_EXPAND_IMAGE : LABEL_EXPAND_DIAGRAM;
  const button = iconButton('preview-media-expand', label, label, ICON_EXPAND);
  button.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (preview?.contains(button)) openView(wrapper, button);
  });
  el.parentNode.insertBefore(wrapper, el);
  wrapper.append(el, button);
  if (isImage) {
    fitImageWrapper(el, wrapper);
    if (!el.complete) el.addEventListener('load', () => fitImageWrapper(el, wrapper), { once: true });
  }
}

function decorateAll() {
  if (!preview) return;
  if (current && !preview.contains(current.wrapper)) closeView();
  for (const el of preview.querySelectorAll(DIAGRAM_SELECTOR)) {
    if (shouldDecorate(el, false)) decorate(el, false);
  }
  for (const img of preview.querySelectorAll('img')) {
    if (shouldDecorate(img, true)) decorate(img, true);
  }
}

function visibleFocusables(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)]
    .filter((el) => !el.disabled && el.getClientRects().length > 0);
}

function onDialogKeydown(event) {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    closeView();
    return;
  }
  if (event.key !== 'Tab') return;
  event.preventDefault();
  const controls = visibleFocusables(event.currentTarget);
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0)
    : (at + step + controls.length) % controls.length;
  controls[next].focus();
}

function openView(wrapper, button) {
  closeView();
  const element = wrapper.firstElementChild;
  if (!element || element === button) return;
  const isImage = wrapper.classList.contains('preview-media-image');

  const dialog = document.createElement('dialog');
  dialog.className = 'preview-media-dialog';
  dialog.setAttribute('aria-label', isImage ? LABEL_DIALOG_IMAGE : LABEL_DIALOG_DIAGRAM);
  const close = iconButton('preview-media-close', LABEL_CLOSE, TITLE_CLOSE, ICON_CLOSE);
  const stage = document.createElement('div');
  stage.className = 'preview-media-stage';
  dialog.append(close, stage);

  // Hold the wrapper's place so the document does not shift while it is empty.
  const box = wrapper.getBoundingClientRect();
  wrapper.style.minWidth = `${box.width}px`;
  wrapper.style.minHeight = `${box.height}px`;
  stage.appendChild(element);

  current = { element, wrapper, button, dialog };
  close.addEventListener('click', () => closeView());
  dialog.addEventListener('keydown', onDialogKeydown);
  dialog.addEventListener('keyup', (event) => event.stopPropagation());
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    closeView();
  });
  dialog.addEventListener('close', () => {
    if (current?.dialog === dialog) closeView();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
  close.focus();
}

function closeView() {
  const view = current;
  if (!view) return;
  current = null;
  const { element, wrapper, button, dialog } = view;
  if (dialog.open) dialog.close();
  dialog.remove();
  wrapper.insertBefore(element, wrapper.firstChild);
  wrapper.style.minWidth = '';
  wrapper.style.minHeight = '';
  if (button.isConnected) button.focus({ preventScroll: true });
}

export function initPreviewMediaViewer(previewEl) {
  if (!previewEl || preview) return;
  preview = previewEl;
  decorateAll();
  new MutationObserver(decorateAll).observe(previewEl, { childList: true, subtree: true });
}
